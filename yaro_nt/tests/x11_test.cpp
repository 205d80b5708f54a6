// The X11 back end end to end: a private Xvfb server, input sent through XTest, and the
// messages and pixels the task sees.
// gtest first: Xlib's macros (None, Bool) would spoil its templates.
#include "window_fixture.h"
#include "xvfb_server.h"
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

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(server_.Start()) << "Xvfb did not start (is the xvfb package installed?)"; }
  void TearDown() override { server_.Stop(); }

 private:
  XvfbServer server_;
};

const auto* const kServer = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// The test's own connection: it sends input through XTest and reads the screen.
class X11 : public ::testing::Test {
 protected:
  void SetUp() override {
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
    XTranslateCoordinates(input_, reinterpret_cast<Window>(window->system_window), DefaultRootWindow(input_), x,
                          window->height - 1 - y, &root_x, &root_y, &child);
    XTestFakeMotionEvent(input_, DefaultScreen(input_), root_x, root_y, CurrentTime);
    XSync(input_, False);
  }

  void Key(KeySym sym, bool down) {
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
  ASSERT_TRUE(XGetWindowAttributes(input_, reinterpret_cast<Window>(child->system_window), &attributes));
  EXPECT_EQ(attributes.x, 10);
  EXPECT_EQ(attributes.y, 480) << "600 - 20 - 100";
  EXPECT_EQ(attributes.height, 100);
  ASSERT_TRUE(WaitFor(MSG_REPAINT).has_value());
}

TEST_F(X11, ClicksAndDoubleClicksArriveAsMouseMessages) {
  _WINDOW* window = Make(100, 100, 300, 200);
  ASSERT_TRUE(WaitFor(MSG_REPAINT).has_value());
  MovePointer(window, 40, 30);
  auto move = WaitFor(MSG_MOUSE, MOUSE_MOVE);
  ASSERT_TRUE(move.has_value());
  EXPECT_EQ(move->object, reinterpret_cast<intptr_t>(window));
  EXPECT_EQ(move->argument[0], 40);
  EXPECT_EQ(move->argument[1], 30);

  XTestFakeButtonEvent(input_, 1, True, CurrentTime);
  XTestFakeButtonEvent(input_, 1, False, CurrentTime);
  XSync(input_, False);
  auto down = WaitFor(MSG_MOUSE, MOUSE_LEFT_DOWN);
  ASSERT_TRUE(down.has_value());
  EXPECT_EQ(static_cast<uint32_t>(down->argument[2]), QUAL_LBUTTON);
  auto up = WaitFor(MSG_MOUSE, MOUSE_LEFT_UP);
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->argument[2] & QUAL_LBUTTON, 0);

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
  EXPECT_EQ(plain->argument[3], 'A' | 'a' << 16);
  ASSERT_TRUE(WaitFor(MSG_KEY, KEY_UP).has_value());

  Key(XK_Shift_L, true);
  auto shift = WaitFor(MSG_KEY, KEY_DOWN);
  ASSERT_TRUE(shift.has_value());
  EXPECT_EQ(shift->argument[3] & 0xFFFF, static_cast<intptr_t>(VKEY_SHIFT));
  EXPECT_EQ(static_cast<uint32_t>(shift->argument[2]) & QUAL_SHIFT, QUAL_SHIFT);
  Key(XK_2, true);
  Key(XK_2, false);
  auto at = WaitFor(MSG_KEY, KEY_DOWN);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->argument[3], '2' | '@' << 16);
  Key(XK_Shift_L, false);
  Key(XK_Return, true);
  Key(XK_Return, false);
  auto enter = WaitFor(MSG_KEY, KEY_DOWN);
  ASSERT_TRUE(enter.has_value());
  EXPECT_EQ(enter->argument[3] & 0xFFFF, static_cast<intptr_t>(VKEY_RETURN));
  EXPECT_EQ(enter->argument[2] & QUAL_SHIFT, 0);
}

TEST_F(X11, DrawnPixelsReachTheScreen) {
  _WINDOW* window = Make(0, 0, 120, 80);
  ASSERT_TRUE(WaitFor(MSG_REPAINT).has_value());
  ImgSetPen(window, 1, RgbColour(255, 0, 0));
  ImgDrawRectFill(window, 0, 0, 10, 10);
  ImgSetPen(window, 1, PaletteColour(4));
  ImgArcFill(window, 60, 40, 20, 15);
  ImgPrintXY(window, 5, 60, "On air", -1);
  // Shown when the thread next waits.
  DrainEvents();
  XSync(input_, False);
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
  const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/yaro_x11_" +
                           std::to_string(getpid()) + ".png";
  EXPECT_EQ(WindowScreenshot(window, path.c_str()), 0);
  unlink(path.c_str());
}

}  // namespace
