// The file requester under a private Xvfb server: the operator's clicks and keys come through
// XTest from a thread of their own while the task's thread runs the requester's modal loop.
// gtest first: Xlib's macros (None, Bool) would spoil its templates.
#include "testsupport/temp_dir.h"
#include "yaro_nt/tests/window_fixture.h"
#include "yaro_nt/tests/xvfb_environment.h"
#include "yaro/file.h"
#include "yaro/req.h"
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

// Registers the Xvfb server with gtest before any test runs; gtest owns the object, and the
// pointer is kept only so the registration happens at static initialisation.
const auto* const kServer = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// The operator: finds the requester's window on the screen and clicks and types into it.
class Operator {
 public:
  // A second connection, separate from the requester's, so the XTest events come from the
  // operator's thread; Ready reports whether the display opened.
  Operator() : display_(XOpenDisplay(nullptr)) {}
  ~Operator() {
    if (display_) XCloseDisplay(display_);
  }
  bool Ready() const { return display_ != nullptr; }

  // Waits (up to 5 s) for a top-level window with the title.
  bool Find(const char* title) {
    // Polls every 20 ms because the requester maps its window on the other thread. Only direct
    // children of the root are checked, and a match must be viewable so clicks land on it; once
    // window_ is set, later calls succeed at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      Window root, parent, *children = nullptr;
      unsigned count = 0;
      XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count);
      for (unsigned i = 0; i < count && !window_; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(display_, children[i], &name) && name && std::strcmp(name, title) == 0 &&
            XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable) {
          window_ = children[i];
          // Kept so Click can turn y-up positions into X's y-down ones.
          height_ = attributes.height;
        }
        if (name) XFree(name);
      }
      if (children) XFree(children);
      if (window_) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // A click at (x, y) from the window's bottom-left corner.
  void Click(int x, int y) {
    Window child;
    int root_x, root_y;
    // Flips y from bottom-left to X's top-left: with height 400, y = 17 becomes 400 − 1 − 17 =
    // 382.
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), x, height_ - 1 - y, &root_x, &root_y, &child);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), root_x, root_y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    Settle();
  }
  void DoubleClick(int x, int y) {
    Click(x, y);
    // The second press follows the first click's 120 ms settle, so this registers as a double
    // click only if the requester allows that gap.
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    Settle();
  }
  void Type(const char* text) {
    for (const char* c = text; *c; ++c) {
      // Printable ASCII codes serve as keysyms; no Shift is sent, so typed text should be
      // lowercase.
      const KeySym sym = *c == '.' ? XK_period : static_cast<KeySym>(*c);
      Key(sym);
    }
  }
  void Key(KeySym sym) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), True, CurrentTime);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), False, CurrentTime);
    Settle();
  }

 private:
  void Settle() {
    // XSync waits until the server has processed the fake events; the pause gives the requester's
    // thread time to handle them before the next action.
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }

  Display* display_;
  Window window_ = 0;
  int height_ = 0;
};

// Layout of the 470 × 400 requester, from its bottom-left corner.
int RowY(int row) { return 400 - 42 - 4 - row * 14 - 7; }
// RowY gives a row's middle: row 0 is at 400 − 42 − 4 − 7 = 347, and each row is 14 lower. The
// constants are points on the list, buttons, folder control and name field.
constexpr int kFileX = 40, kOkX = 30, kCancelX = 470 - 38, kButtonY = 17, kParentX = 30, kFolderY = 115, kFieldX = 200,
              kNameY = 66;

class FileRequesterX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(WindowBackendName(), "x11");
    // Reuses this thread's port if it has one, otherwise creates it.
    ASSERT_NE(PortFind(nullptr) ? PortFind(nullptr) : PortCreate(0, 0, "File Requester X11 Test"), nullptr);
    temp_ = std::make_unique<testsupport::TempDir>("reqfile-x11");
    const auto root = temp_->path() / "drive";
    // Maps drive T to the temp directory, so REQTEST: lists the three files written below.
    ASSERT_TRUE(testsupport::RegistryUse(temp_->path() / "registry", "[Drives]\nT\t" + root.string() + "\t\n"));
    ASSERT_NE(FileAssignSet("REQTEST:", "T::lib\\"), nullptr);
    for (const char* file : {"lib/b.wav", "lib/a.mp3", "lib/sub/inner.wav"}) temp_->Write(std::string("drive/") + file, "x");
  }
  // Clears the assign so later tests do not see it.
  void TearDown() override { FileAssignSet("REQTEST:", ""); }

  // Runs the requester on this thread while the operator acts from another.
  uint64_t Ask(char* path, uint32_t flags, std::function<void(Operator&)> act) {
    std::thread operator_thread([act] {
      Operator person;
      // If the display fails or the window is not found in 5 s, the operator does nothing.
      if (!person.Ready() || !person.Find("Open File")) return;
      act(person);
    });
    const uint64_t result = ReqFileTag(nullptr, nullptr, REQF_TAG_FLAGS, flags, REQF_TAG_LENGTH, 256, REQF_TAG_PATH, path);
    // Joined before returning so the operator's display is closed before the next Ask; leftover
    // events are then drained.
    operator_thread.join();
    window_test::DrainEvents();
    return result;
  }

  std::unique_ptr<testsupport::TempDir> temp_;
};

// REQTEST: lists [sub] a.mp3 b.wav; sub lists inner.wav.
TEST_F(FileRequesterX11, PickGoUpTypeAndCancel) {
  char path[256] = "REQTEST:";
  EXPECT_EQ(Ask(path, 0,
                [](Operator& person) {
                  // Opens sub, where row 0 is inner.wav.
                  person.DoubleClick(kFileX, RowY(0));
                  person.Click(kFileX, RowY(0));
                  person.Click(kOkX, kButtonY);
                }),
            1u);
  EXPECT_STREQ(path, "REQTEST:sub/inner.wav");

  EXPECT_EQ(Ask(path, REQF_NAME_ONLY,
                [](Operator& person) {
                  // The path still holds REQTEST:sub/inner.wav, so going up shows the REQTEST:
                  // listing, where row 2 is b.wav.
                  person.Click(kParentX, kFolderY);
                  person.DoubleClick(kFileX, RowY(2));
                }),
            1u);
  EXPECT_STREQ(path, "b.wav") << "up from sub, b.wav double-clicked";

  // Reset, because the previous answer was a bare name.
  std::strcpy(path, "REQTEST:");
  EXPECT_EQ(Ask(path, 0,
                [](Operator& person) {
                  person.Click(kFieldX, kNameY);
                  person.Type("promo.wav");
                  person.Key(XK_Return);
                  person.Click(kOkX, kButtonY);
                }),
            1u);
  EXPECT_STREQ(path, "REQTEST:promo.wav");

  // Cancel must leave the buffer from the previous answer untouched.
  EXPECT_EQ(Ask(path, 0,
                [](Operator& person) {
                  person.Click(kFileX, RowY(1));
                  person.Click(kCancelX, kButtonY);
                }),
            0u);
  EXPECT_STREQ(path, "REQTEST:promo.wav") << "cancelled: the buffer is as it was";
}

}  // namespace
