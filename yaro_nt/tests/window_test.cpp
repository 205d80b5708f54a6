/*
 * Drives the window layer through its headless back end: events are posted as the window system
 * would send them, and the messages the thread's wait turns them into are read back. The Window
 * fixture drains pending events before each test and deletes the top-level windows it made
 * afterwards, so every test starts with an empty queue; child windows are left to their owner. The
 * tests cover the order of repaint and activation messages on creation, sizing by flags and by
 * minimums, mode bits, and how mouse and key events are translated (y flipped to count upwards,
 * qualifiers taken from key-state bits). They also cover direct conversion with MsgNT2YAROConv,
 * the handle table, and a screenshot asked for by yaroctl while this thread serves its port.
 */
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/child.h"
#include "testsupport/temp_dir.h"
#include "window_fixture.h"

using namespace window_test;

namespace {

// Windows of this test binary stay in memory whatever the environment.
const bool kHeadless = [] { return setenv("YARO_WINDOWS", "headless", 1) == 0; }();

// SetUp asserts that the headless setting was made before any window exists; TearDown deletes only
// what Make recorded and then drops the messages the deletions caused.
class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHeadless);
    DrainEvents();
  }
  void TearDown() override {
    for (_WINDOW* window : windows_) WindowDelete(window);
    DrainEvents();
  }
  // Windows are created with an image (WA_IMAGE 1) so that drawing has pixels to read back.
  _WINDOW* Make(int x, int y, int width, int height, uint32_t mode = 0, _WINDOW* parent = nullptr) {
    _WINDOW* window = WindowCreate(nullptr, nullptr, WA_X, x, WA_Y, y, WA_WIDTH, width, WA_HEIGHT, height, WA_MODE, mode,
                                   WA_PARENT, parent, WA_IMAGE, 1);
    // Only windows without a parent are recorded, because deleting an owner also takes its
    // children with it.
    if (window && !parent) windows_.push_back(window);
    return window;
  }
  std::vector<_WINDOW*> windows_;
};

TEST_F(Window, CreationGivesGeometryRepaintAndFocus) {
  EXPECT_STREQ(WindowBackendName(), "headless");
  // The width of 3 is raised to kWindowMinSize, while the height of 100 is kept.
  _WINDOW* window = Make(10, 20, 3, 100);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->type, WINDOW_TYPE_NORMAL);
  EXPECT_EQ(window->width, kWindowMinSize) << "sizes are clamped to 10 x 10";
  EXPECT_EQ(window->height, 100);
  EXPECT_EQ(window->frame_pen, 0x8000000Au);
  EXPECT_EQ(FindHWndWindowH(window), window->system_window);
  EXPECT_EQ(FindWindowHHwnd(window->system_window), window);
  auto events = DrainEvents();
  // Creation gives exactly two messages: a repaint whose extra[0] and extra[1] carry width 10 and
  // height 100, then an activation with command 1.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].code, MSG_REPAINT);
  EXPECT_EQ(events[0].object, reinterpret_cast<intptr_t>(window));
  EXPECT_EQ(events[0].extra[0], 10);
  EXPECT_EQ(events[0].extra[1], 100);
  EXPECT_EQ(events[1].code, MSG_ACTIVATION);
  EXPECT_EQ(events[1].command, 1u);
  EXPECT_TRUE(window->mode & WMODE_REPAINTED);
  EXPECT_TRUE(window->mode & WMODE_ACTIVE);

  // A second window takes the focus; a hidden-kind window takes nothing and shows nothing.
  _WINDOW* second = Make(0, 0, 50, 50);
  _WINDOW* menu = Make(0, 0, 50, 50, WindowKind(WKIND_MENU));
  events = DrainEvents();
  // Three messages follow: the repaint of the second window, the first window's deactivation
  // (command 0, with extra[0] naming the window that takes the focus), and the second window's
  // activation; the menu window adds none.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].code, MSG_REPAINT);
  EXPECT_EQ(events[0].object, reinterpret_cast<intptr_t>(second));
  EXPECT_EQ(events[1].object, reinterpret_cast<intptr_t>(window));
  EXPECT_EQ(events[1].command, 0u);
  EXPECT_EQ(events[1].extra[0], reinterpret_cast<intptr_t>(second));
  EXPECT_EQ(events[2].object, reinterpret_cast<intptr_t>(second));
  EXPECT_EQ(events[2].command, 1u);
  EXPECT_FALSE(window->mode & WMODE_ACTIVE);
  EXPECT_FALSE(menu->mode & WMODE_ACTIVE);
}

TEST_F(Window, SizingByFlags) {
  _WINDOW* window = Make(5, 6, 100, 80);
  DrainEvents();
  // WSIZE_ADD_WIDTH adds 50 to the width, 100 + 50 = 150, and leaves x, y and height as they were.
  EXPECT_EQ(WindowSetZSize(window, WSIZE_ADD_WIDTH, 0, 0, 50, 0, 0), 0);
  int x, y, width, height;
  WindowGetSize(window, &x, &y, &width, &height);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 6);
  EXPECT_EQ(width, 150);
  EXPECT_EQ(height, 80);
  auto events = DrainEvents();
  ASSERT_EQ(events.size(), 2u) << "a size notice and a repaint";
  // The size notice comes before the repaint, and the repaint already carries the new width.
  EXPECT_EQ(events[0].code, MSG_SYSTEM);
  EXPECT_EQ(events[0].command, SYSMSG_SIZED);
  EXPECT_EQ(events[1].code, MSG_REPAINT);
  EXPECT_EQ(events[1].extra[0], 150);
  // Only the flagged fields change: x is set to 40 and height is set to 3, which is raised to
  // kWindowMinSize; the width argument is ignored.
  EXPECT_EQ(WindowSetSize(window, WSIZE_SET_X | WSIZE_SET_HEIGHT, 40, 0, 0, 3), 0);
  WindowGetSize(window, &x, &y, &width, &height);
  EXPECT_EQ(x, 40);
  EXPECT_EQ(height, kWindowMinSize);
  DrainEvents();
  EXPECT_EQ(WindowSetSize(window, WSIZE_SET_X, 40, 0, 0, 0), 0);
  EXPECT_TRUE(DrainEvents().empty()) << "nothing happens when nothing changes";
  int dw, dh, dy;
  // With no window, the size of the whole display is reported: x is 0, y equals the height, and
  // the width is positive.
  WindowGetSize(nullptr, &x, &dy, &dw, &dh);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(dy, dh);
  EXPECT_GT(dw, 0);
  // Resizing with no window fails with -1.
  EXPECT_EQ(WindowSetSize(nullptr, 0, 0, 0, 0, 0), -1);
}

TEST_F(Window, AMinimumSizeIsKept) {
  _WINDOW* window = Make(5, 6, 100, 80);
  // A minimum larger than the current size grows the window at once, from 100 x 80 to 300 x 250.
  EXPECT_EQ(WindowSetMinSize(window, 300, 250), 0);
  int x, y, width, height;
  WindowGetSize(window, &x, &y, &width, &height);
  EXPECT_EQ(width, 300) << "a window below the minimum grows to it";
  EXPECT_EQ(height, 250);
  EXPECT_EQ(y, 6) << "from its bottom edge";
  struct Case {
    uint32_t flags;
    int width, height;
    int expected_width, expected_height;
  };
  // The cases run in order on the same window: width 50 is raised to 300; adding -1000 keeps the
  // height at 250; 400 x 300 is taken; adding -99 and -49 gives 301 x 251; a width of -2147483647
  // and a height of 0 fall back to 300 x 250; and adding 2147483647 to 300 stops at kWindowMaxSize
  // instead of wrapping.
  const Case cases[] = {
      {WSIZE_SET_WIDTH, 50, 0, 300, 250},
      {WSIZE_ADD_HEIGHT, 0, -1000, 300, 250},
      {WSIZE_SET_WIDTH | WSIZE_SET_HEIGHT, 400, 300, 400, 300},
      {WSIZE_ADD_WIDTH | WSIZE_ADD_HEIGHT, -99, -49, 301, 251},
      {WSIZE_SET_WIDTH | WSIZE_SET_HEIGHT, -2147483647, 0, 300, 250},
      {WSIZE_ADD_WIDTH, 2147483647, 0, kWindowMaxSize, 250},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowSetZSize(window, c.flags, 0, 0, c.width, c.height, 0), 0);
    WindowGetSize(window, nullptr, nullptr, &width, &height);
    EXPECT_EQ(width, c.expected_width) << c.width;
    EXPECT_EQ(height, c.expected_height) << c.height;
  }
  // The mode tags size through the same path.
  EXPECT_EQ(WindowSetModeTags(window, 702, 20, 703, 20), 0);
  EXPECT_EQ(window->width, 300);
  EXPECT_EQ(window->height, 250);
  // Absurd minimums are cut to what any window may be.
  EXPECT_EQ(WindowSetMinSize(window, -5, 0), 0);
  WindowSetSize(window, WSIZE_SET_WIDTH | WSIZE_SET_HEIGHT, 0, 0, 1, 1);
  EXPECT_EQ(window->width, kWindowMinSize);
  EXPECT_EQ(window->height, kWindowMinSize);
  EXPECT_EQ(WindowSetMinSize(nullptr, 300, 250), -1);
  // A desktop window refuses a minimum with -1.
  _WINDOW* desktop = WindowCreate(nullptr, nullptr, WA_DESKTOP, 1);
  EXPECT_EQ(WindowSetMinSize(desktop, 300, 250), -1);
  WindowDelete(desktop);
}

TEST_F(Window, ModesMinimiseFocusAndStacking) {
  _WINDOW* window = Make(0, 0, 60, 60);
  DrainEvents();
  WindowSetMode(window, 0x4000000);
  auto events = DrainEvents();
  // Minimising posts exactly one message; the bits checked after each call show what each raw mode
  // value changed.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(window->mode & WMODE_MINIMISED);
  WindowSetMode(window, 0x8000000);
  DrainEvents();
  EXPECT_FALSE(window->mode & WMODE_MINIMISED);
  WindowSetMode(window, 0x200000);
  DrainEvents();
  EXPECT_FALSE(window->mode & WMODE_ACTIVE);
  WindowSetMode(window, 0x100000);
  DrainEvents();
  EXPECT_TRUE(window->mode & WMODE_ACTIVE);
  WindowSetMode(window, 0x40000);
  EXPECT_TRUE(window->mode & WMODE_TOPMOST);
  WindowSetMode(window, 0x80000);
  EXPECT_TRUE(window->mode & WMODE_BOTTOMMOST);
  EXPECT_FALSE(window->mode & WMODE_TOPMOST);
  WindowSetMode(window, 0xC0000);
  EXPECT_FALSE(window->mode & (WMODE_TOPMOST | WMODE_BOTTOMMOST));
  // MousePointerSet returns the previous pointer number: 0 the first time, then 8; with no window
  // it returns 0.
  EXPECT_EQ(MousePointerSet(window, 8), 0u);
  EXPECT_EQ(MousePointerSet(window, 12), 8u);
  EXPECT_EQ(MousePointerSet(nullptr, 3), 0u);
}

TEST_F(Window, MouseEventsCarryFlippedPositionAndQualifier) {
  _WINDOW* window = Make(0, 0, 200, 100);
  // An origin_x of 3 shifts every reported x: 20 + 3 = 23.
  window->origin_x = 3;
  DrainEvents();
  struct Case {
    uint32_t message;
    uintptr_t keys;
    uint32_t command;
    uint32_t qualifier;
  };
  // A double click arrives as MOUSE_LEFT_DOWN with QUAL_DOUBLECLICK added. Shift and control key
  // bits become QUAL_SHIFT and QUAL_CTRL. A middle press carries QUAL_MBUTTON even though its key
  // bits are 0, and a release carries no button qualifier.
  const Case cases[] = {
      {SYSMSG_MOUSEMOVE, 0, MOUSE_MOVE, 0},
      {SYSMSG_LBUTTONDOWN, SYSKEYS_LBUTTON, MOUSE_LEFT_DOWN, QUAL_LBUTTON},
      {SYSMSG_LBUTTONUP, 0, MOUSE_LEFT_UP, 0},
      {SYSMSG_LBUTTONDBLCLK, SYSKEYS_LBUTTON, MOUSE_LEFT_DOWN, QUAL_LBUTTON | QUAL_DOUBLECLICK},
      {SYSMSG_LBUTTONUP, 0, MOUSE_LEFT_UP, 0},
      {SYSMSG_RBUTTONDOWN, SYSKEYS_RBUTTON | SYSKEYS_SHIFT, MOUSE_RIGHT_DOWN, QUAL_RBUTTON | QUAL_SHIFT},
      {SYSMSG_RBUTTONUP, SYSKEYS_CONTROL, MOUSE_RIGHT_UP, QUAL_CTRL},
      {SYSMSG_MBUTTONDOWN, 0, MOUSE_MIDDLE_DOWN, QUAL_MBUTTON},
      {SYSMSG_MBUTTONUP, 0, MOUSE_MIDDLE_UP, 0},
      {SYSMSG_MOUSEWHEEL, 0, MOUSE_WHEEL, 0},
  };
  for (const Case& c : cases) {
    SystemEvent event = Event(window, c.message);
    event.x = 20;
    event.y = 30;
    event.wparam = c.keys;
    ASSERT_EQ(WindowPostSystemEvent(&event), 0);
    auto events = DrainEvents();
    ASSERT_EQ(events.size(), 1u) << c.message;
    const _MESSAGE& m = events[0];
    EXPECT_EQ(m.code, MSG_MOUSE) << c.message;
    EXPECT_EQ(m.command, c.command) << c.message;
    EXPECT_EQ(m.object, reinterpret_cast<intptr_t>(window));
    EXPECT_EQ(m.argument[0], 23) << "x plus the window's origin";
    // In a window 100 high, y 30 counted from the top becomes 100 - 30 - 1 = 69 counted from the
    // bottom.
    EXPECT_EQ(m.argument[1], 100 - 30 - 1) << "y measured upwards";
    EXPECT_EQ(static_cast<uint32_t>(m.argument[2]), c.qualifier) << c.message;
    EXPECT_EQ(m.extra[2], reinterpret_cast<intptr_t>(window->system_window));
  }
  // The extra buttons are other window-system messages.
  SystemEvent extra = Event(window, SYSMSG_XBUTTONDOWN);
  WindowPostSystemEvent(&extra);
  auto events = DrainEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, MSG_SYSTEM);
}

TEST_F(Window, KeysCarryVirtualKeyAndCharacter) {
  _WINDOW* window = Make(0, 0, 50, 50);
  DrainEvents();
  struct Case {
    uint32_t message, virtual_key, character, keys, repeat;
    uint32_t command, expected_character, qualifier;
  };
  // argument[3] packs the virtual key in its low 16 bits and the character above them. An
  // unshifted 'A' gives 'a', shifted '2' and '0' give '@' and ')', a nonzero repeat count sets
  // QUAL_REPEAT, a character supplied by the system wins over the table, and F1 has no character.
  const Case cases[] = {
      {SYSMSG_KEYDOWN, 'A', 0, 0, 0, KEY_DOWN, 'a', 0},
      {SYSMSG_KEYDOWN, 'A', 0, SYSKEYS_SHIFT, 0, KEY_DOWN, 'A', QUAL_SHIFT},
      {SYSMSG_KEYDOWN, '2', 0, SYSKEYS_SHIFT, 0, KEY_DOWN, '@', QUAL_SHIFT},
      {SYSMSG_KEYDOWN, '0', 0, SYSKEYS_SHIFT, 0, KEY_DOWN, ')', QUAL_SHIFT},
      {SYSMSG_KEYDOWN, '7', 0, 0, 1, KEY_DOWN, '7', QUAL_REPEAT},
      {SYSMSG_KEYUP, VKEY_SPACE, 0, SYSKEYS_CONTROL, 0, KEY_UP, ' ', QUAL_CTRL},
      {SYSMSG_SYSKEYDOWN, 'Q', 0, SYSKEYS_ALT | SYSKEYS_CAPSLOCK, 0, KEY_DOWN, 'q', QUAL_ALT | QUAL_CAPSLOCK},
      {SYSMSG_KEYDOWN, '2', 0xE9, 0, 0, KEY_DOWN, 0xE9, 0},  // the system's translation wins
      {SYSMSG_KEYDOWN, VKEY_F1, 0, 0, 0, KEY_DOWN, 0, 0},
  };
  for (const Case& c : cases) {
    SystemEvent event = Event(window, c.message);
    event.virtual_key = c.virtual_key;
    event.character = c.character;
    event.keys = c.keys;
    event.repeat = c.repeat;
    WindowPostSystemEvent(&event);
    auto events = DrainEvents();
    ASSERT_EQ(events.size(), 1u);
    const _MESSAGE& m = events[0];
    EXPECT_EQ(m.code, MSG_KEY);
    EXPECT_EQ(m.command, c.command);
    EXPECT_EQ(m.argument[3] & 0xFFFF, static_cast<intptr_t>(c.virtual_key));
    EXPECT_EQ(m.argument[3] >> 16, static_cast<intptr_t>(c.expected_character)) << c.virtual_key;
    EXPECT_EQ(static_cast<uint32_t>(m.argument[2]), c.qualifier) << c.virtual_key;
  }
}

TEST_F(Window, OtherMessagesWakeUpsAndUnknownWindows) {
  _WINDOW* window = Make(0, 0, 50, 50);
  DrainEvents();
  _MESSAGE record{};
  SystemEvent wake = Event(window, SYSMSG_WAKE_MESSAGE);
  // A wake-up converts to no message at all, and so does a null record or a null event.
  EXPECT_EQ(MsgNT2YAROConv(&record, &wake), nullptr);
  EXPECT_EQ(MsgNT2YAROConv(nullptr, &wake), nullptr);
  EXPECT_EQ(MsgNT2YAROConv(&record, nullptr), nullptr);
  // A message with no translation of its own becomes MSG_MULTIMEDIA: its number goes into command,
  // the system window into cart_list, and wparam and lparam into argument[2] and argument[3].
  SystemEvent media = Event(window, 955);
  media.wparam = 7;
  media.lparam = 8;
  ASSERT_EQ(MsgNT2YAROConv(&record, &media), &record);
  EXPECT_EQ(record.code, MSG_MULTIMEDIA);
  EXPECT_EQ(record.command, 955u);
  EXPECT_EQ(record.cart_list, reinterpret_cast<intptr_t>(window->system_window));
  EXPECT_EQ(record.argument[2], 7);
  EXPECT_EQ(record.argument[3], 8);
  SystemEvent timer = Event(window, SYSMSG_TIMER);
  // The timer's wparam, 32769, passes through unchanged as the command.
  timer.wparam = 32769;
  ASSERT_EQ(MsgNT2YAROConv(&record, &timer), &record);
  EXPECT_EQ(record.code, MSG_TIMER);
  EXPECT_EQ(record.command, 32769u);
  // With no known window, object is 0, x gets no origin added, and y is only negated (9 becomes
  // -9), since there is no height to flip against.
  SystemEvent stray = Event(nullptr, SYSMSG_LBUTTONDOWN);
  stray.x = 4;
  stray.y = 9;
  ASSERT_EQ(MsgNT2YAROConv(&record, &stray), &record);
  EXPECT_EQ(record.object, 0);
  EXPECT_EQ(record.argument[0], 4);
  EXPECT_EQ(record.argument[1], -9);
  SystemEvent close = Event(window, SYSMSG_CLOSE);
  ASSERT_EQ(MsgNT2YAROConv(&record, &close), &record);
  EXPECT_EQ(record.code, MSG_SYSTEM);
  EXPECT_EQ(record.command, SYSMSG_CLOSE);
}

// The window procedure counts repaints in user[0] and returns 0 for every message.
intptr_t CountPaint(_WINDOW* window, _MESSAGE* message) {
  if (message->code == MSG_REPAINT) ++window->user[0];
  return 0;
}

TEST_F(Window, RepaintGoesToTheProcedureAtOnce) {
  // WA_USER0 + 1 stores 77 in user[1]. The creation repaint goes straight to the procedure, so the
  // count is 1 and no MSG_REPAINT is left to drain.
  _WINDOW* window = WindowCreate(nullptr, nullptr, WA_WIDTH, 40, WA_HEIGHT, 40, WA_PROC, CountPaint, WA_USER0 + 1, 77);
  ASSERT_NE(window, nullptr);
  windows_.push_back(window);
  EXPECT_EQ(window->user[1], 77u);
  auto events = DrainEvents();
  EXPECT_EQ(window->user[0], 1u);
  for (const _MESSAGE& m : events) EXPECT_NE(m.code, MSG_REPAINT);
  // A repaint asked for by the task itself comes through the port, and replying frees it.
  _MESSAGE* sent = WindowSendPaintMsg(window);
  ASSERT_NE(sent, nullptr);
  _MESSAGE* got = MsgGet(nullptr, nullptr, 0, nullptr, 0);
  ASSERT_EQ(got, sent);
  EXPECT_EQ(got->code, MSG_REPAINT);
  // A repaint the task sends to itself has no reply port, and MsgReply frees it.
  EXPECT_EQ(got->reply_port, nullptr);
  MsgReply(nullptr, got);
}

TEST_F(Window, DeletingWithTheOwnerAndHandleListLimit) {
  _WINDOW* parent = Make(0, 0, 300, 300);
  // The child belongs to the parent. Deleting the parent removes the child's handle mapping and
  // posts nothing, and windows_ is cleared so that TearDown does not delete the parent again.
  _WINDOW* child = WindowCreate(parent, nullptr, WA_PARENT, parent, WA_WIDTH, 20, WA_HEIGHT, 20);
  ASSERT_NE(child, nullptr);
  void* system_child = child->system_window;
  DrainEvents();
  WindowDelete(parent);
  windows_.clear();
  EXPECT_EQ(FindWindowHHwnd(system_child), nullptr) << "the child went with its owner";
  EXPECT_TRUE(DrainEvents().empty());

  std::vector<_WINDOW*> fakes;
  int added = 0;
  // The handle table holds 256 pairs: of the 300 additions, only 256 return 1, so the last handle
  // cannot be found. Once every key has been removed, the first handle is gone as well.
  for (uintptr_t i = 1; i <= 300; ++i) {
    auto* fake = reinterpret_cast<_WINDOW*>(i * 16);
    added += AddHWndWindowH(fake, reinterpret_cast<void*>(i * 16 + 1));
    fakes.push_back(fake);
  }
  EXPECT_EQ(added, 256);
  EXPECT_EQ(FindWindowHHwnd(reinterpret_cast<void*>(300 * 16 + 1)), nullptr);
  for (_WINDOW* fake : fakes) RemoveWindowH(fake);
  EXPECT_EQ(FindWindowHHwnd(reinterpret_cast<void*>(16 + 1)), nullptr);
}

}  // namespace

namespace {

// yaroctl asks this thread's task for a window while the thread waits on its port.
TEST_F(Window, ScreenshotAskedForFromOutside) {
  // The title "Meters" lets the second run pick this window by name.
  _WINDOW* window = WindowCreate(nullptr, nullptr, WA_WIDTH, 64, WA_HEIGHT, 48, WA_IMAGE, 1, WA_TITLE, "Meters");
  ASSERT_NE(window, nullptr);
  windows_.push_back(window);
  ImgSetPen(window, 1, PaletteColour(5));
  ImgDrawRectFill(window, 0, 0, 64, 10);
  _PORT* port = PortFind(nullptr);
  // Naming the port is what lets yaroctl find this task; here PortSetName returns 1.
  ASSERT_EQ(PortSetName(port, "Window Test Task"), 1);
  const testsupport::TempDir dir("yaro_ctl");
  const std::string shot = (dir / "shot.png").string();
  struct Run {
    std::vector<std::string> command;
    int expected;
  };
  // The runs ask for the task's window with no title, then by the title "Meters", then by a title
  // no window has, which must exit with 1.
  const Run runs[] = {
      {{YAROCTL_PROGRAM, "screenshot", "Window Test Task", shot}, 0},
      {{YAROCTL_PROGRAM, "screenshot", "Window Test Task", shot, "Meters"}, 0},
      {{YAROCTL_PROGRAM, "screenshot", "Window Test Task", shot, "Nothing"}, 1},
  };
  for (const Run& run : runs) {
    const std::string said = testing::PrintToString(run.command);
    std::atomic<int> status{-100};
    // yaroctl runs on another thread because it waits for this thread's replies; this loop serves
    // the port until status moves away from -100.
    std::thread asker([&] { status = testsupport::RunProgram(run.command).exit_code; });
    while (status == -100) {
      if (_MESSAGE* message = MsgGet(nullptr, nullptr, 0, nullptr, 0)) MsgReply(nullptr, message);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    asker.join();
    EXPECT_EQ(status.load(), run.expected) << said;
    std::ifstream png(shot, std::ios::binary);
    char magic[4] = {};
    png.read(magic, 4);
    // Bytes 1 to 3 of the file must read "PNG" exactly when the run was expected to succeed.
    EXPECT_EQ(std::string(magic + 1, 3) == "PNG", run.expected == 0) << said;
  }
  // The name is cleared at the end so the port is no longer found by it.
  PortSetName(port, nullptr);
}

}  // namespace
