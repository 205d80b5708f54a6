// The control task's window: its key lines, and the window itself on the headless back end.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tasklib/task.h"
#include "ah_ctrl/src/window.h"
#include "yaro/console.h"
#include "yaro/image.h"
#include "yaro_nt.h"

namespace ah_ctrl {
namespace {

TEST(CtrlWindow, KeyEventLines) {
  struct Case {
    uint32_t command, qualifier;
    uintptr_t key_word;
    const char* line;
  };
  const Case cases[] = {
      {1, 0x3, uintptr_t{'A'} << 16 | 0x41, "1 3 <A> 0x41   \n"},
      {2, 0, 0x70, "2 0 (0x0) 0x70  \n"},                                  // F1: no character
      {1, 0x18, uintptr_t{0x1B} << 16 | 0x1B, "1 18 (0x1b) 0x1B  \n"},     // Escape is not printed as itself
      {1, 0, uintptr_t{0xE9} << 16 | 0xDE, "1 0 (0xe9) 0xDE  \n"},         // nor a byte above 127
      {1, 0xFFFFFFFF, ~uintptr_t{0}, "1 FFFFFFFF (0xffff) 0xFFFF  \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyEventLine(c.command, c.qualifier, c.key_word), c.line);
}

TEST(CtrlWindow, OpensAsTheMainWindowAndHides) {
  setenv("YARO_WINDOWS", "headless", 1);
  if (!PortFind(nullptr)) PortCreate(0, 0, "Ctrl Window Test");
  for (const bool hide : {false, true}) {
    _WINDOW* window = CtrlWindowOpen(hide);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(WindowFindTitle("AH_Control"), window);
    EXPECT_EQ(TaskMainWindow(), window);
    EXPECT_EQ((window->mode & WMODE_HIDDEN) != 0, hide);
    WindowDelete(window);
    TaskMainWindowSet(nullptr);
  }
}

// The key lines the task prints appear in its window.
TEST(CtrlWindow, ShowsTheKeyLinesItPrints) {
  setenv("YARO_WINDOWS", "headless", 1);
  if (!PortFind(nullptr)) PortCreate(0, 0, "Ctrl Window Test");
  _WINDOW* window = CtrlWindowOpen(false);
  ASSERT_NE(window, nullptr);
  auto serve = [] {
    while (_MESSAGE* message = MsgGet(nullptr, nullptr, 0, nullptr, 0))
      if (!(MsgProcTaskDefault(message) & WPROC_ANSWERED)) MsgReply(nullptr, message);
  };
  // Dark pixels in the console area (below the title bar).
  auto ink = [&] {
    int count = 0;
    for (int y = 4; y < window->height - 30; ++y)
      for (int x = 4; x < window->width - 4; ++x) count += (ImgGetPixel(window, x, y) & 0x808080) == 0;
    return count;
  };
  serve();
  const int before = ink();
  Printf("%s", KeyEventLine(1, 0, uintptr_t{'a'} << 16 | 0x41).c_str());
  Printf("%s", KeyEventLine(2, 0, uintptr_t{'a'} << 16 | 0x41).c_str());
  Printf("%s", KeyEventLine(1, 0x3, 0x70).c_str());
  serve();
  EXPECT_GT(ink(), before + 100);
  if (const char* keep = getenv("MARVANE_KEEP_SCREENSHOT")) WindowScreenshot(window, keep);
  WindowDelete(window);
  TaskMainWindowSet(nullptr);
}

}  // namespace
}  // namespace ah_ctrl
