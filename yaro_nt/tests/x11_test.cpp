// The X11 back end end to end: a private Xvfb server, input sent through XTest, and the
// messages and pixels the task sees.
// gtest first: Xlib's macros (None, Bool) would spoil its templates.
#include "testsupport/temp_dir.h"
#include "window_fixture.h"
#include "yaro/gadget.h"
#include "xvfb_environment.h"
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

using namespace window_test;

namespace {

// The Xvfb environment is registered during static initialisation, so the server is running before
// any test's SetUp opens its display.
const auto* const kServer = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// The test's own connection: it sends input through XTest and reads the screen.
class X11 : public ::testing::Test {
 protected:
  void SetUp() override {
    // input_ is a connection separate from the runtime's own; SetUp also requires the XTest
    // extension and the x11 back end.
    input_ = XOpenDisplay(nullptr);
    ASSERT_NE(input_, nullptr);
    int event_base, error_base, major, minor;
    ASSERT_TRUE(XTestQueryExtension(input_, &event_base, &error_base, &major, &minor));
    ASSERT_STREQ(WindowBackendName(), "x11");
    DrainEvents();
  }
  void TearDown() override {
    for (_WINDOW* window : windows_) WindowDelete(window);
    DrainEvents();
    XCloseDisplay(input_);
  }

  _WINDOW* Make(int x, int y, int width, int height, _WINDOW* parent = nullptr) {
    _WINDOW* window = WindowCreate(parent, nullptr, WA_X, x, WA_Y, y, WA_WIDTH, width, WA_HEIGHT, height, WA_PARENT,
                                   parent, WA_IMAGE, 1, WA_TITLE, "x11 test");
    if (window && !parent) windows_.push_back(window);
    return window;
  }

  // Waits (up to 5 s) for an event of the code (and command, unless 0); the others are dropped.
  std::optional<_MESSAGE> WaitFor(uint32_t code, uint32_t command = 0) {
    // XSync waits until the server has handled the input sent on input_ before the queue is
    // polled. Every message is replied to, matched or not, so any non-matching one is lost.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      XSync(input_, False);
      while (_MESSAGE* message = MsgGet(nullptr, nullptr, 0, nullptr, 0)) {
        const _MESSAGE copy = *message;
        MsgReply(nullptr, message);
        if (copy.code == code && (command == 0 || copy.command == command)) return copy;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
  }

  // Screen position of a point of the window given from its bottom-left corner.
  void MovePointer(_WINDOW* window, int x, int y) {
    Window child;
    int root_x, root_y;
    // y is given upwards from the bottom, so it is turned into X's downward row with height - 1 -
    // y and then into root coordinates, because XTest motion takes screen positions.
    XTranslateCoordinates(input_, reinterpret_cast<Window>(window->system_window), DefaultRootWindow(input_), x,
                          window->height - 1 - y, &root_x, &root_y, &child);
    XTestFakeMotionEvent(input_, DefaultScreen(input_), root_x, root_y, CurrentTime);
    XSync(input_, False);
  }

  // Takes events for a while as a task loop does: gadget events get their standard procedure.
  // Returns the gadget events taken, each with the procedure's result in its status word.
  std::vector<_MESSAGE> Serve(int milliseconds = 300) {
    std::vector<_MESSAGE> gadget_events;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
      XSync(input_, False);
      while (_MESSAGE* message = MsgGet(nullptr, nullptr, 0, nullptr, 0)) {
        _MESSAGE copy = *message;
        if (copy.code == MSG_GADGET) {
          // GadgetDefaultProc runs before the reply, and its result is kept in the copy's status
          // so that callers can check how the gadget handled each event.
          copy.status = static_cast<int32_t>(GadgetDefaultProc(nullptr, message));
          gadget_events.push_back(copy);
        }
        MsgReply(nullptr, message);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return gadget_events;
  }

  void Button(bool down) {
    XTestFakeButtonEvent(input_, 1, down, CurrentTime);
    XSync(input_, False);
  }

  // Types lower-case letters and spaces.
  void Type(const char* text) {
    for (const char* c = text; *c; ++c) {
      // Lower-case Latin letters have keysyms equal to their character codes, so only the space
      // needs its own keysym.
      const KeySym sym = *c == ' ' ? XK_space : static_cast<KeySym>(*c);
      Key(sym, true);
      Key(sym, false);
    }
  }

  void Key(KeySym sym, bool down) {
    // The keysym is turned into this server's keycode, because XTest sends keycodes.
    XTestFakeKeyEvent(input_, XKeysymToKeycode(input_, sym), down, CurrentTime);
    XSync(input_, False);
  }

  Display* input_ = nullptr;
  std::vector<_WINDOW*> windows_;
};

TEST_F(X11, ChildPositionIsMeasuredFromTheParentsBottom) {
  _WINDOW* parent = Make(0, 0, 800, 600);
  ASSERT_NE(parent, nullptr);
  _WINDOW* child = Make(10, 20, 50, 100, parent);
  ASSERT_NE(child, nullptr);
  XWindowAttributes attributes;
  // X keeps the child's top edge measured down from the parent's top, so y 20 from the bottom of a
  // 600-high parent, with height 100, becomes 480.
  ASSERT_TRUE(XGetWindowAttributes(input_, reinterpret_cast<Window>(child->system_window), &attributes));
  EXPECT_EQ(attributes.x, 10);
  EXPECT_EQ(attributes.y, 480) << "600 - 20 - 100";
  EXPECT_EQ(attributes.height, 100);
  ASSERT_TRUE(WaitFor(MSG_REPAINT).has_value());
}

TEST_F(X11, ClicksAndDoubleClicksArriveAsMouseMessages) {
  _WINDOW* window = Make(100, 100, 300, 200);
  ASSERT_TRUE(WaitFor(MSG_REPAINT).has_value());
  // The point (40, 30) from the bottom-left comes back unchanged in the move message, since both
  // directions apply the same flip.
  MovePointer(window, 40, 30);
  auto move = WaitFor(MSG_MOUSE, MOUSE_MOVE);
  ASSERT_TRUE(move.has_value());
  EXPECT_EQ(move->object, reinterpret_cast<intptr_t>(window));
  EXPECT_EQ(move->argument[0], 40);
  EXPECT_EQ(move->argument[1], 30);

  // A press and a release are sent without a sync between them: the down carries QUAL_LBUTTON, and
  // the up has it cleared.
  XTestFakeButtonEvent(input_, 1, True, CurrentTime);
  XTestFakeButtonEvent(input_, 1, False, CurrentTime);
  XSync(input_, False);
  auto down = WaitFor(MSG_MOUSE, MOUSE_LEFT_DOWN);
  ASSERT_TRUE(down.has_value());
  EXPECT_EQ(static_cast<uint32_t>(down->argument[2]), QUAL_LBUTTON);
  auto up = WaitFor(MSG_MOUSE, MOUSE_LEFT_UP);
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->argument[2] & QUAL_LBUTTON, 0);

  // A second click soon after the first gives a down with QUAL_DOUBLECLICK, and its release does
  // not carry that flag.
  XTestFakeButtonEvent(input_, 1, True, CurrentTime);
  XTestFakeButtonEvent(input_, 1, False, CurrentTime);
  XSync(input_, False);
  auto second = WaitFor(MSG_MOUSE, MOUSE_LEFT_DOWN);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(static_cast<uint32_t>(second->argument[2]), QUAL_LBUTTON | QUAL_DOUBLECLICK);
  auto release = WaitFor(MSG_MOUSE, MOUSE_LEFT_UP);
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->argument[2] & QUAL_DOUBLECLICK, 0);
}

TEST_F(X11, KeysCarryTheirVirtualKeyCharacterAndShift) {
  _WINDOW* window = Make(50, 50, 200, 100);
  ASSERT_TRUE(WaitFor(MSG_REPAINT).has_value());
  MovePointer(window, 10, 10);
  Key(XK_a, true);
  Key(XK_a, false);
  auto plain = WaitFor(MSG_KEY, KEY_DOWN);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->object, reinterpret_cast<intptr_t>(window));
  // The key a gives virtual key 'A' in the low bits and character 'a' from bit 16 upwards.
  EXPECT_EQ(plain->argument[3], 'A' | 'a' << 16);
  ASSERT_TRUE(WaitFor(MSG_KEY, KEY_UP).has_value());

  Key(XK_Shift_L, true);
  // Pressing shift is itself reported as a KEY_DOWN with VKEY_SHIFT and the shift qualifier.
  auto shift = WaitFor(MSG_KEY, KEY_DOWN);
  ASSERT_TRUE(shift.has_value());
  EXPECT_EQ(shift->argument[3] & 0xFFFF, static_cast<intptr_t>(VKEY_SHIFT));
  EXPECT_EQ(static_cast<uint32_t>(shift->argument[2]) & QUAL_SHIFT, QUAL_SHIFT);
  Key(XK_2, true);
  Key(XK_2, false);
  // With shift held, the key 2 gives '@' as its character.
  auto at = WaitFor(MSG_KEY, KEY_DOWN);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->argument[3], '2' | '@' << 16);
  Key(XK_Shift_L, false);
  Key(XK_Return, true);
  Key(XK_Return, false);
  auto enter = WaitFor(MSG_KEY, KEY_DOWN);
  ASSERT_TRUE(enter.has_value());
  EXPECT_EQ(enter->argument[3] & 0xFFFF, static_cast<intptr_t>(VKEY_RETURN));
  // Once shift has been released, Return carries no shift qualifier.
  EXPECT_EQ(enter->argument[2] & QUAL_SHIFT, 0);
}

TEST_F(X11, DrawnPixelsReachTheScreen) {
  _WINDOW* window = Make(0, 0, 120, 80);
  ASSERT_TRUE(WaitFor(MSG_REPAINT).has_value());
  // The red square is at the window's bottom-left corner, which is X row 79, column 0 in the image
  // read back.
  ImgSetPen(window, 1, RgbColour(255, 0, 0));
  ImgDrawRectFill(window, 0, 0, 10, 10);
  ImgSetPen(window, 1, PaletteColour(4));
  ImgArcFill(window, 60, 40, 20, 15);
  ImgPrintXY(window, 5, 60, "On air", -1);
  // Shown when the thread next waits.
  DrainEvents();
  XSync(input_, False);
  // Every pixel the X server shows is compared with the window's own image, read through
  // ScreenPixel's row flip; the mask keeps only the 24 colour bits.
  XImage* shown = XGetImage(input_, reinterpret_cast<Window>(window->system_window), 0, 0, 120, 80, AllPlanes, ZPixmap);
  ASSERT_NE(shown, nullptr);
  int different = 0;
  for (int row = 0; row < 80; ++row)
    for (int x = 0; x < 120; ++x)
      different += static_cast<long>(XGetPixel(shown, x, row) & 0xFFFFFF) != ScreenPixel(window, x, row);
  EXPECT_EQ(different, 0);
  EXPECT_EQ(XGetPixel(shown, 0, 79) & 0xFFFFFF, 0xFF0000u);
  XDestroyImage(shown);

  // A screenshot of the window is the same picture in both back ends: the window's pixels.
  const testsupport::TempDir dir("yaro_x11");
  // WindowScreenshot returns 0 when it has written the file.
  EXPECT_EQ(WindowScreenshot(window, (dir / "shot.png").c_str()), 0);
}

TEST_F(X11, TheMinimumSizeIsAHintAndASmallerSizeFromOutsideIsUndone) {
  _WINDOW* window = Make(0, 0, 120, 80);
  ASSERT_TRUE(WaitFor(MSG_REPAINT).has_value());
  // The minimum is also published as the PMinSize hint, and the window grows to 300 x 250 at once.
  ASSERT_EQ(WindowSetMinSize(window, 300, 250), 0);
  const auto id = reinterpret_cast<Window>(window->system_window);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(input_, id, &hints, &supplied));
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 300);
  EXPECT_EQ(hints.min_height, 250);
  auto shown_size = [&] {
    XWindowAttributes attributes{};
    XGetWindowAttributes(input_, id, &attributes);
    return std::pair{attributes.width, attributes.height};
  };
  EXPECT_EQ(shown_size(), std::pair(300, 250)) << "the window grew to its minimum";
  // Sized from outside (no window manager runs here to keep to the hint): below the minimum
  // the size is given back; above it, it is taken.
  XResizeWindow(input_, id, 100, 400);
  XSync(input_, False);
  WaitFor(MSG_REPAINT);
  Serve(200);
  EXPECT_EQ(shown_size(), std::pair(300, 400));
  EXPECT_EQ(window->width, 300);
  EXPECT_EQ(window->height, 400);
  // 350 x 260 is above the minimum in both directions and is taken as is.
  XResizeWindow(input_, id, 350, 260);
  XSync(input_, False);
  ASSERT_TRUE(WaitFor(MSG_REPAINT).has_value());
  EXPECT_EQ(window->width, 350);
  EXPECT_EQ(window->height, 260);
}

TEST_F(X11, ClickingAButtonTypingIntoAFieldAndDraggingAScrollBar) {
  _WINDOW* window = Make(200, 200, 320, 200);
  ASSERT_TRUE(WaitFor(MSG_REPAINT).has_value());
  // The button spans rows 150 to 179 from the bottom. It reports a left press inside it, and then,
  // while locked, a left release, so one click yields two gadget events.
  _GADGET* button = GadgetCreate(window, nullptr, GA_X, 10, GA_Y, 150, GA_WIDTH, 80, GA_HEIGHT, 30, GA_TEXT, "Start",
                                 GA_FLAGS, GFLAG_ACTIVE | GadgetLockMode(6) | GadgetReleaseMode(7), GA_REPORT,
                                 GMASK_INSIDE | GEV_LEFT_DOWN, GA_REPORT_LOCKED, GEV_LEFT_UP, GA_SELECT,
                                 GMASK_INSIDE | GEV_LEFT_DOWN, GA_UNSELECT, GEV_LEFT_UP);
  _GADGET* field = GadgetCreate(window, nullptr, GA_X, 10, GA_Y, 100, GA_WIDTH, 200, GA_HEIGHT, 24, GA_KIND, GKIND_TEXT,
                                GT_CAPACITY, 32);
  _GADGET* bar = GadgetScrollCreate(window, nullptr, GA_X, 300, GA_Y, 0, GA_WIDTH, 20, GA_HEIGHT, 200, GS_TOTAL, 100,
                                    GS_VISIBLE, 10);
  ASSERT_TRUE(button && field && bar);
  // Serve runs the thread's wait so that the drawn gadgets reach the screen.
  GadgetWindowDraw(window, 0, 0);
  Serve(50);
  // The button's raised look reaches the screen: light top edge, shadow bottom edge.
  XImage* shown = XGetImage(input_, reinterpret_cast<Window>(window->system_window), 0, 0, 320, 200, AllPlanes, ZPixmap);
  ASSERT_NE(shown, nullptr);
  // The button's top row, 179 from the bottom, is X row 200 - 1 - 179 = 20 and must be white; its
  // bottom row, 150, is X row 49 and must be grey.
  EXPECT_EQ(XGetPixel(shown, 30, 200 - 1 - 179) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(XGetPixel(shown, 30, 200 - 1 - 150) & 0xFFFFFF, 0x808080u);
  XDestroyImage(shown);

  MovePointer(window, 50, 165);
  Button(true);
  Button(false);
  auto clicked = Serve();
  ASSERT_EQ(clicked.size(), 2u);
  EXPECT_EQ(clicked[0].cart_list, reinterpret_cast<intptr_t>(button));
  EXPECT_TRUE(clicked[0].command & GEV_LEFT_DOWN);
  EXPECT_TRUE(clicked[1].command & GEV_LEFT_UP);

  // (50, 110) falls inside the text field, whose rows run from 100 to 123, so the click starts
  // editing.
  MovePointer(window, 50, 110);
  Button(true);
  Button(false);
  Serve(100);
  // Typing "x" with shift held gives "X", so the buffer ends as "on airX"; the last gadget event
  // is the Escape release, and its status is compared with a fixed value.
  Type("on air");
  Key(XK_Shift_L, true);
  Type("x");
  Key(XK_Shift_L, false);
  Key(XK_Escape, true);
  Key(XK_Escape, false);
  auto typed = Serve();
  EXPECT_STREQ(GadgetTextFieldGet(field)->buffer, "on airX");
  ASSERT_FALSE(typed.empty());
  EXPECT_EQ(typed.back().status, 0x10000 | 0x800000) << "Escape's release ends editing";
  EXPECT_FALSE(field->flags & GFLAG_LOCKED);

  GadgetScrollBar* state = GadgetScrollGet(bar);
  // The knob is grabbed at its middle and dragged down to y 10; position 90 is the largest the bar
  // allows, total 100 less visible 10.
  MovePointer(window, 310, state->knob->y + state->knob->height / 2);
  Button(true);
  Serve(50);
  MovePointer(window, 310, 20);
  Serve(50);
  MovePointer(window, 310, 10);
  Button(false);
  Serve(100);
  EXPECT_EQ(state->position, 90) << "dragged to the bottom";
  EXPECT_EQ(state->knob->y, 20);
}

TEST_F(X11, TheClipboardIsTheXSelection) {
  ASSERT_NE(Make(0, 0, 100, 50), nullptr);
  ASSERT_TRUE(WaitFor(MSG_REPAINT).has_value());
  const Atom clipboard = XInternAtom(input_, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(input_, "UTF8_STRING", False);
  const Atom property = XInternAtom(input_, "TEST_PASTE", False);
  // reader is an unmapped 1 x 1 window that receives the converted selection.
  Window reader = XCreateSimpleWindow(input_, DefaultRootWindow(input_), 0, 0, 1, 1, 0, 0, 0);

  // The runtime offers text; another client reads it while the task keeps waiting.
  ASSERT_EQ(ClipboardSet("Marvane on air", -1), 0);
  // The runtime owns the CLIPBOARD after ClipboardSet, but it answers only while its thread serves
  // events, so Serve(5) runs up to 500 times until SelectionNotify reaches reader.
  XConvertSelection(input_, clipboard, utf8, property, reader, CurrentTime);
  XSync(input_, False);
  XEvent event{};
  bool answered = false;
  for (int i = 0; i < 500 && !answered; ++i) {
    Serve(5);
    answered = XCheckTypedWindowEvent(input_, reader, SelectionNotify, &event);
  }
  ASSERT_TRUE(answered);
  // A property of 0 in the notify would mean the owner refused the conversion.
  ASSERT_NE(event.xselection.property, 0u);
  Atom type;
  int format;
  unsigned long items, remaining;
  unsigned char* data = nullptr;
  // Passing True deletes the property once it has been read; the length, 1024, counts 32-bit
  // units.
  ASSERT_EQ(XGetWindowProperty(input_, reader, property, 0, 1024, True, AnyPropertyType, &type, &format, &items,
                               &remaining, &data), Success);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), items), "Marvane on air");
  XFree(data);

  // Another client offers text; the runtime reads it.
  XSetSelectionOwner(input_, clipboard, reader, CurrentTime);
  XSync(input_, False);
  std::thread owner([&] {
    for (int i = 0; i < 500; ++i) {
      XEvent request;
      if (!XCheckTypedWindowEvent(input_, reader, SelectionRequest, &request)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      const char text[] = "from another program";
      XChangeProperty(input_, request.xselectionrequest.requestor, request.xselectionrequest.property,
                      request.xselectionrequest.target, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(text),
                      sizeof text - 1);
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = request.xselectionrequest.requestor;
      reply.xselection.selection = request.xselectionrequest.selection;
      reply.xselection.target = request.xselectionrequest.target;
      reply.xselection.property = request.xselectionrequest.property;
      XSendEvent(input_, request.xselectionrequest.requestor, False, 0, &reply);
      XSync(input_, False);
      return;
    }
  });
  char pasted[64] = {};
  const int length = ClipboardGet(pasted, sizeof pasted);
  owner.join();
  // 20 is the length of "from another program" without its terminator.
  EXPECT_EQ(length, 20);
  EXPECT_STREQ(pasted, "from another program");
  XDestroyWindow(input_, reader);
  XSync(input_, False);
}

}  // namespace
