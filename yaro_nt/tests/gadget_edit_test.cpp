// Text fields, scroll bars, the frame gadgets and draw lists on the headless back end: events
// posted as the window system would send them, results from the standard procedures.
#include <cstdlib>
#include <cstring>
#include <string>

#include "window_fixture.h"
#include "yaro/gadget.h"

using namespace window_test;

namespace {

const bool kHeadless = [] { return setenv("YARO_WINDOWS", "headless", 1) == 0; }();

class Widgets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHeadless);
    window_ = WindowCreate(nullptr, nullptr, WA_WIDTH, 300, WA_HEIGHT, 200, WA_IMAGE, 1);
    ASSERT_NE(window_, nullptr);
    DrainEvents();
  }
  void TearDown() override {
    WindowDelete(window_);
    DrainEvents();
  }
  // Posts an event and runs the standard procedure on every gadget event it gives, as a task
  // loop does. Returns the results or'ed together (−1 when no gadget event came).
  intptr_t Post(SystemEvent event) {
    WindowPostSystemEvent(&event);
    intptr_t result = -1;
    for (_MESSAGE message : DrainEvents())
      if (message.code == MSG_GADGET) result = (result < 0 ? 0 : result) | GadgetDefaultProc(nullptr, &message);
    return result;
  }
  intptr_t Mouse(uint32_t message, int x, int y, uintptr_t keys = 0) {
    SystemEvent event = Event(window_, message);
    event.x = x;
    event.y = window_->height - 1 - y;
    event.wparam = keys;
    return Post(event);
  }
  intptr_t Key(uint32_t message, uint32_t virtual_key, uint32_t character = 0, uint32_t keys = 0) {
    SystemEvent event = Event(window_, message);
    event.virtual_key = virtual_key;
    event.character = character;
    event.keys = keys;
    return Post(event);
  }
  // A key pressed and released; the result of the press.
  intptr_t Press(uint32_t virtual_key, uint32_t character = 0, uint32_t keys = 0) {
    const intptr_t down = Key(SYSMSG_KEYDOWN, virtual_key, character, keys);
    Key(SYSMSG_KEYUP, virtual_key, 0, keys);
    return down;
  }
  void Type(const char* text) {
    for (const char* c = text; *c; ++c) Press(static_cast<uint32_t>(std::toupper(*c)), static_cast<uint8_t>(*c));
  }
  void Click(int x, int y) {
    Mouse(SYSMSG_LBUTTONDOWN, x, y, SYSKEYS_LBUTTON);
    Mouse(SYSMSG_LBUTTONUP, x, y);
  }
  _GADGET* Field(int capacity, const char* text = "", uint32_t options = 0) {
    return GadgetCreate(window_, nullptr, GA_X, 10, GA_Y, 10, GA_WIDTH, 200, GA_HEIGHT, 22, GA_KIND, GKIND_TEXT,
                        GT_CAPACITY, capacity, GT_TEXT_COPY, text, GT_OPTIONS, options);
  }
  _WINDOW* window_ = nullptr;
};

int g_edit_calls[3];
void CountEdit(_GADGET*, int what) { ++g_edit_calls[what]; }

TEST_F(Widgets, TextFieldTypingEditingAndEnding) {
  _GADGET* gadget = Field(8);
  ASSERT_NE(gadget, nullptr);
  GadgetSetUpTags(gadget, yaro_detail::TagArray(GA_EDIT_CALLBACK, CountEdit).data());
  std::memset(g_edit_calls, 0, sizeof g_edit_calls);
  GadgetTextField* field = GadgetTextFieldGet(gadget);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(Mouse(SYSMSG_LBUTTONDOWN, 20, 20, SYSKEYS_LBUTTON), 0x8000) << "the press makes it the active gadget";
  Mouse(SYSMSG_LBUTTONUP, 20, 20);
  EXPECT_TRUE(gadget->flags & GFLAG_LOCKED);
  EXPECT_EQ(g_edit_calls[1], 1);
  EXPECT_EQ(Press('A', 'a'), 0x400000);
  Type("bcdefghij");
  EXPECT_STREQ(field->buffer, "abcdefg") << "capacity 8 takes 7 characters";

  struct Step {
    uint32_t key;
    uint32_t keys;
    const char* expected;
    int cursor;
  };
  // From "abcdefg" with the cursor at the end.
  const Step steps[] = {
      {VKEY_BACK, 0, "abcdef", 6},
      {VKEY_HOME, 0, "abcdef", 0},
      {VKEY_DELETE, 0, "bcdef", 0},
      {VKEY_RIGHT, 0, "bcdef", 1},
      {VKEY_RIGHT, SYSKEYS_SHIFT, "bcdef", 2},  // selects "c"
      {VKEY_RIGHT, SYSKEYS_SHIFT, "bcdef", 3},  // and "d"
      {VKEY_BACK, 0, "bef", 1},                 // the selection goes
      {VKEY_END, 0, "bef", 3},
      {VKEY_LEFT, 0, "bef", 2},
      {VKEY_LEFT, 0, "bef", 1},
      {VKEY_LEFT, 0, "bef", 0},
      {VKEY_LEFT, 0, "bef", 0},  // stays at the start
  };
  for (const Step& step : steps) {
    Press(step.key, 0, step.keys);
    EXPECT_STREQ(field->buffer, step.expected) << step.key;
    EXPECT_EQ(field->cursor, step.cursor) << step.key;
  }
  // Insert toggles overwrite; a typed character then replaces.
  Press(VKEY_INSERT);
  Type("x");
  EXPECT_STREQ(field->buffer, "xef");
  Press(VKEY_INSERT);
  Type("y");
  EXPECT_STREQ(field->buffer, "xyef");

  // Escape: pressing alone keeps editing; the release ends it, the text kept.
  EXPECT_EQ(Key(SYSMSG_KEYDOWN, VKEY_ESCAPE), 0x400000);
  EXPECT_TRUE(gadget->flags & GFLAG_LOCKED);
  EXPECT_EQ(Key(SYSMSG_KEYUP, VKEY_ESCAPE), 0x10000 | 0x800000);
  EXPECT_FALSE(gadget->flags & GFLAG_LOCKED);
  EXPECT_STREQ(field->buffer, "xyef");
  EXPECT_EQ(g_edit_calls[2], 1);
  // Keys no longer reach it.
  EXPECT_EQ(Press('Z', 'z'), -1);
  EXPECT_STREQ(field->buffer, "xyef");

  // A press elsewhere ends editing too.
  Click(20, 20);
  EXPECT_TRUE(gadget->flags & GFLAG_LOCKED);
  EXPECT_EQ(Mouse(SYSMSG_LBUTTONDOWN, 280, 180, SYSKEYS_LBUTTON), 0x10000);
  Mouse(SYSMSG_LBUTTONUP, 280, 180);
  EXPECT_FALSE(gadget->flags & GFLAG_LOCKED);
  EXPECT_EQ(g_edit_calls[2], 2);
}

TEST_F(Widgets, ReturnEndsASingleLineFieldAndBreaksAMultiLineOne) {
  struct Case {
    uint32_t options;
    uint32_t keys;
    const char* expected;
    bool ends;
  };
  const Case cases[] = {
      {0, 0, "ab", true},
      {TEXTO_MULTILINE, 0, "ab\n", false},
      {TEXTO_MULTILINE, SYSKEYS_SHIFT, "ab", true},
  };
  for (const Case& c : cases) {
    _GADGET* gadget = Field(32, "ab", c.options);
    Click(20, 20);
    Press(VKEY_END);
    Key(SYSMSG_KEYDOWN, VKEY_RETURN, '\r', c.keys);
    const intptr_t up = Key(SYSMSG_KEYUP, VKEY_RETURN, 0, c.keys);
    EXPECT_STREQ(GadgetTextFieldGet(gadget)->buffer, c.expected) << c.options;
    EXPECT_EQ(up, c.ends ? 0x810000 : 0x800000) << c.options << " " << c.keys;
    GadgetDelete(gadget);
  }
}

TEST_F(Widgets, CopyAndPasteThroughTheClipboard) {
  _GADGET* gadget = Field(16, "on air");
  GadgetTextField* field = GadgetTextFieldGet(gadget);
  Click(20, 20);
  // Ctrl+C without a selection copies the whole text.
  Press('C', 0, SYSKEYS_CONTROL);
  char copied[32] = {};
  EXPECT_EQ(ClipboardGet(copied, sizeof copied), 6);
  EXPECT_STREQ(copied, "on air");
  // With a selection only that; Ctrl+V inserts what the clipboard holds, control characters
  // dropped, up to the capacity.
  Press(VKEY_HOME);
  Press(VKEY_RIGHT, 0, SYSKEYS_SHIFT);
  Press(VKEY_RIGHT, 0, SYSKEYS_SHIFT);
  Press('C', 0, SYSKEYS_CONTROL);
  EXPECT_EQ(ClipboardGet(copied, sizeof copied), 2);
  EXPECT_STREQ(copied, "on");
  ASSERT_EQ(ClipboardSet("A\tB\nC", -1), 0);
  Press(VKEY_END);
  Press('V', 0, SYSKEYS_CONTROL);
  EXPECT_STREQ(field->buffer, "on airABC");
  const std::string huge(100000, 'x');
  ASSERT_EQ(ClipboardSet(huge.c_str(), -1), 0);
  Press('V', 0, SYSKEYS_CONTROL);
  EXPECT_EQ(std::strlen(field->buffer), 15u) << "a long paste stops at the capacity";
  // A buffer of 3 takes 2 characters and the NUL.
  EXPECT_EQ(ClipboardGet(copied, 3), 2);
  EXPECT_STREQ(copied, "xx");
}

TEST_F(Widgets, HostileTextFieldTagsStayBounded) {
  char own[6] = {'a', 'b', 'c', 'd', 'e', 'f'};  // no NUL: the capacity given cuts it
  struct Case {
    int capacity;
    const char* text;
    char* buffer;
    int expected_capacity;
  };
  const std::string long_text(200000, 'q');
  const Case cases[] = {
      {0x7FFFFFFF, "x", nullptr, kTextFieldCapacityMax},
      {-5, "abc", nullptr, 4},
      {0, long_text.c_str(), nullptr, kTextFieldCapacityMax},
      {6, nullptr, own, 6},
  };
  for (const Case& c : cases) {
    _GADGET* gadget = c.buffer ? GadgetCreate(window_, nullptr, GA_KIND, GKIND_TEXT, GT_CAPACITY, c.capacity, GT_TEXT_BUFFER, c.buffer)
                               : GadgetCreate(window_, nullptr, GA_KIND, GKIND_TEXT, GT_CAPACITY, c.capacity, GT_TEXT_COPY, c.text);
    ASSERT_NE(gadget, nullptr);
    GadgetTextField* field = GadgetTextFieldGet(gadget);
    EXPECT_EQ(field->capacity, c.expected_capacity) << c.capacity;
    EXPECT_LT(std::strlen(field->buffer), static_cast<size_t>(field->capacity));
    GadgetDraw(gadget, 0, 0);
    GadgetDelete(gadget);
  }
  EXPECT_STREQ(own, "abcde");
  // A field without a buffer answers 1 and edits nothing.
  _GADGET* empty = GadgetCreate(window_, nullptr, GA_KIND, GKIND_TEXT, GA_X, 0, GA_Y, 0, GA_WIDTH, 50, GA_HEIGHT, 20);
  _MESSAGE event{};
  event.code = MSG_GADGET;
  event.command = GEV_KEY_DOWN;
  event.cart_list = reinterpret_cast<intptr_t>(empty);
  EXPECT_EQ(GadgetDefaultProc(nullptr, &event), 1);
}

TEST_F(Widgets, ScrollBarArrowsPagesAndKnob) {
  _GADGET* bar = GadgetScrollCreate(window_, nullptr, GA_X, 280, GA_Y, 0, GA_WIDTH, 20, GA_HEIGHT, 200, GS_TOTAL, 100,
                                    GS_VISIBLE, 10, GS_POSITION, 90);
  ASSERT_NE(bar, nullptr);
  GadgetScrollBar* state = GadgetScrollGet(bar);
  ASSERT_NE(state, nullptr);
  // The track lies between two 20-pixel arrows: 160 pixels, the knob a tenth of it.
  EXPECT_EQ(state->knob->height, 16);
  EXPECT_EQ(state->knob->y, 20) << "at position 90 the knob sits at the bottom of the track";
  struct Step {
    int x, y;
    int expected;
    const char* what;
  };
  const Step steps[] = {
      {290, 5, 90, "the down arrow at the end does not move further"},
      {290, 195, 89, "the up arrow moves by one"},
      {290, 150, 79, "the page area above the knob moves by the visible amount"},
      {290, 25, 89, "the page area below moves back"},
  };
  for (const Step& step : steps) {
    Click(step.x, step.y);
    EXPECT_EQ(state->position, step.expected) << step.what;
  }
  // Dragging the knob to the top sets the minimum, halfway about the middle.
  const int knob_y = state->knob->y + 8;
  Mouse(SYSMSG_LBUTTONDOWN, 290, knob_y, SYSKEYS_LBUTTON);
  Mouse(SYSMSG_MOUSEMOVE, 290, 300, SYSKEYS_LBUTTON);
  EXPECT_EQ(state->position, 0);
  Mouse(SYSMSG_MOUSEMOVE, 290, 100, SYSKEYS_LBUTTON);
  EXPECT_NEAR(state->position, 45, 2);
  Mouse(SYSMSG_LBUTTONUP, 290, 100);
  // Absurd settings keep the position in range and the knob at least 5 pixels.
  state->total = 2000000000;
  state->visible = 1;
  state->position = -7;
  GadgetScrollSetup(bar, 1);
  EXPECT_EQ(state->position, 0);
  EXPECT_EQ(state->knob->height, 5);
}

TEST_F(Widgets, ArrowRepeatsOnTheGadgetTimerWhileHeld) {
  _GADGET* bar = GadgetScrollCreate(window_, nullptr, GA_X, 280, GA_Y, 0, GA_WIDTH, 20, GA_HEIGHT, 200, GS_TOTAL, 100,
                                    GS_VISIBLE, 10);
  GadgetScrollBar* state = GadgetScrollGet(bar);
  Mouse(SYSMSG_LBUTTONDOWN, 290, 5, SYSKEYS_LBUTTON);
  EXPECT_EQ(state->position, 1);
  SystemEvent tick = Event(window_, SYSMSG_TIMER);
  tick.wparam = GADGET_TIMER_ID;
  Post(tick);
  Post(tick);
  EXPECT_EQ(state->position, 3);
  Mouse(SYSMSG_LBUTTONUP, 290, 5);
  EXPECT_EQ(Post(tick), -1) << "released: the timer reaches no gadget";
  EXPECT_EQ(state->position, 3);
}

TEST_F(Widgets, FrameGadgetsTitleAndDragging) {
  WindowSetTags(window_, WA_BORDER, 0, WA_TITLE_TEXT, "Marvane Supervisor", WA_CLOSE, 0, WA_MINIMISE, 0, WA_ORDER, 0);
  auto* title = static_cast<_GADGET*>(window_->title_gadget);
  ASSERT_NE(title, nullptr);
  ASSERT_NE(window_->border_gadget, nullptr);
  ASSERT_NE(window_->close_gadget, nullptr);
  EXPECT_STREQ(title->text, "Marvane Supervisor");
  EXPECT_EQ(WindowSetTitle(window_, "Checking"), 0);
  EXPECT_STREQ(title->text, "Checking");
  const std::string long_title(5000, 'T');
  EXPECT_EQ(WindowSetTitle(window_, long_title.c_str()), 0);
  EXPECT_EQ(std::strlen(title->text), 255u);
  // The title bar lies at the top inside the border; the buttons in it, close rightmost.
  EXPECT_EQ(GadgetCoords(title, 4), 200 - 1 - 4);
  auto* close = static_cast<_GADGET*>(window_->close_gadget);
  EXPECT_GT(GadgetCoords(close, 0), GadgetCoords(GadgetFind(window_, GID_WMIN) ? GadgetFind(window_, GID_WMIN) : close, 0) - 1);
  EXPECT_EQ(GadgetCoords(close, 5), 300 - 1 - 4 - 2);
  // A double-click on the close button gives 1.
  const int cx = static_cast<int>(GadgetCoords(close, 0)) + 8, cy = static_cast<int>(GadgetCoords(close, 1)) + 8;
  Mouse(SYSMSG_LBUTTONDBLCLK, cx, cy, SYSKEYS_LBUTTON);
  EXPECT_EQ(Mouse(SYSMSG_LBUTTONUP, cx, cy), 1);

  // Dragging the title moves the window; dragging the right edge of the border widens it.
  int x0, y0;
  WindowGetSize(window_, &x0, &y0, nullptr, nullptr);
  Mouse(SYSMSG_LBUTTONDOWN, 100, 190, SYSKEYS_LBUTTON);
  Mouse(SYSMSG_MOUSEMOVE, 130, 170, SYSKEYS_LBUTTON);
  Mouse(SYSMSG_LBUTTONUP, 130, 170);
  int x1, y1;
  WindowGetSize(window_, &x1, &y1, nullptr, nullptr);
  EXPECT_EQ(x1 - x0, 30);
  EXPECT_EQ(y1 - y0, -20);
  Mouse(SYSMSG_LBUTTONDOWN, 298, 100, SYSKEYS_LBUTTON);
  Mouse(SYSMSG_MOUSEMOVE, 338, 100, SYSKEYS_LBUTTON);
  Mouse(SYSMSG_LBUTTONUP, 338, 100);
  EXPECT_EQ(window_->width, 340);
  EXPECT_EQ(GadgetCoords(close, 5), 340 - 1 - 4 - 2) << "the buttons follow the right edge";
  // Dragging the left edge past the right one leaves the least window.
  Mouse(SYSMSG_LBUTTONDOWN, 1, 100, SYSKEYS_LBUTTON);
  Mouse(SYSMSG_MOUSEMOVE, 5000, 100, SYSKEYS_LBUTTON);
  Mouse(SYSMSG_LBUTTONUP, 5000, 100);
  EXPECT_EQ(window_->width, kWindowMinSize);
  WindowDelete(window_);
  window_ = WindowCreate(nullptr, nullptr, WA_WIDTH, 300, WA_HEIGHT, 200, WA_IMAGE, 1);
  EXPECT_EQ(WindowSetTitle(window_, "x"), 2) << "no title gadget";
}

TEST_F(Widgets, DrawListsFollowTheGadgetsState) {
  constexpr uint32_t kGrow = (GPLACE_GROW_WIDTH | GPLACE_GROW_HEIGHT) << 8;
  static const GadgetDrawElement box{nullptr, DRAWS_SELECTED | DrawElementType(DRAW_RECT) | DRAWF_FILL | kGrow, 2, 2, -4, -4,
                                     RgbColour(255, 0, 0), 0, 0, nullptr, 0};
  static const GadgetDrawElement outline{&box, DrawElementType(DRAW_RECT) | kGrow, 0, 0, 0, 0, RgbColour(0, 0, 255), 0, 0,
                                         nullptr, 0};
  _GADGET* gadget = GadgetCreate(window_, nullptr, GA_X, 10, GA_Y, 10, GA_WIDTH, 20, GA_HEIGHT, 10, GA_FLAGS, GFLAG_ACTIVE,
                                 GA_DRAW1, &outline);
  EXPECT_EQ(GDIDraw(gadget, &outline, nullptr), 1) << "normal state: the frame only";
  EXPECT_EQ(ImgGetPixel(window_, 10, 10), 0x0000FF);
  EXPECT_EQ(ImgGetPixel(window_, 29, 19), 0x0000FF);
  EXPECT_EQ(ImgGetPixel(window_, 15, 15), 0xD0D0D0);
  gadget->state |= GSTATE_SELECTED;
  EXPECT_EQ(GadgetDraw(gadget, 0, 0), 1);
  EXPECT_EQ(ImgGetPixel(window_, 12, 12), 0xFF0000);
  EXPECT_EQ(ImgGetPixel(window_, 27, 17), 0xFF0000);
  EXPECT_EQ(ImgGetPixel(window_, 28, 18), 0xD0D0D0);
  // A list that loops on itself ends.
  static GadgetDrawElement loop = outline;
  loop.next = &loop;
  EXPECT_GT(GDIDraw(gadget, &loop, nullptr), 0);
}

// Ticks the tip's timer as its window would receive them.
void TipTicks(int count) {
  for (int i = 0; i < count && QHelpWindow(); ++i) {
    _MESSAGE tick{};
    tick.code = MSG_TIMER;
    tick.command = 1;
    tick.object = reinterpret_cast<intptr_t>(QHelpWindow());
    QHelpTextProc(QHelpWindow(), &tick);
  }
}

TEST_F(Widgets, QuickHelpTipShowsLateAndGoes) {
  _GADGET* gadget = GadgetCreate(window_, nullptr, GA_X, 10, GA_Y, 100, GA_WIDTH, 40, GA_HEIGHT, 20, GA_FLAGS, GFLAG_ACTIVE,
                                 GA_HELP, "Start the next cart");
  EXPECT_EQ(QHelpWindowGadgetShow(gadget, nullptr), 0);
  _WINDOW* tip = QHelpWindow();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->parent, window_);
  EXPECT_EQ(tip->height, 18);
  EXPECT_EQ(tip->width, ImgTextWidth(window_, "Start the next cart", -1) + 5);
  EXPECT_EQ(tip->x, 10);
  EXPECT_EQ(tip->y, 70) << "30 pixels below the gadget";
  EXPECT_TRUE(tip->mode & WMODE_HIDDEN);
  TipTicks(1);
  EXPECT_EQ(ImgGetPixel(tip, tip->width / 2, 1), 0xD0D0D0) << "not painted on the first tick";
  TipTicks(1);
  EXPECT_EQ(ImgGetPixel(tip, tip->width - 3, 2), 0xFFFFC8) << "pale yellow from the second";
  TipTicks(12);
  EXPECT_EQ(QHelpWindow(), tip);
  TipTicks(1);
  EXPECT_EQ(QHelpWindow(), nullptr) << "gone on the fifteenth tick";

  // Wide text is cut to 400 pixels; near the screen's right edge the tip moves left.
  const std::string wide(300, 'W');
  int screen_width = 0;
  WindowGetSize(nullptr, nullptr, nullptr, &screen_width, nullptr);
  _WINDOW* edge = WindowCreate(nullptr, nullptr, WA_X, screen_width - 60, WA_Y, 300, WA_WIDTH, 60, WA_HEIGHT, 100, WA_IMAGE, 1);
  _GADGET* right = GadgetCreate(edge, nullptr, GA_X, 40, GA_Y, 50, GA_WIDTH, 20, GA_HEIGHT, 20, GA_FLAGS, GFLAG_ACTIVE);
  QHelpWindowGadgetShow(right, wide.c_str());
  ASSERT_NE(QHelpWindow(), nullptr);
  EXPECT_EQ(QHelpWindow()->width, 400);
  EXPECT_EQ(edge->x + QHelpWindow()->x + 400, screen_width) << "its right edge on the screen";
  // A new tip replaces the old; no text removes it.
  QHelpWindowGadgetShow(gadget, "other");
  EXPECT_EQ(QHelpWindow()->parent, window_);
  QHelpWindowGadgetShow(gadget, "");
  EXPECT_EQ(QHelpWindow(), nullptr);
  WindowDelete(edge);
}

}  // namespace
