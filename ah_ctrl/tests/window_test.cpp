// The control task's window: its key lines, and the window itself on the headless back end.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tasklib/task.h"
#include "window.h"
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

}  // namespace
}  // namespace ah_ctrl
