// The task loop with a window: the window's procedure, repaints, window control and the main
// window's close gadget, in a task of its own.
#include <gtest/gtest.h>

#include "testsupport/child.h"

TEST(WindowLoop, ProcedureRepaintControlAndCloseGadget) {
  testsupport::Child task({WINDOW_TASK_PROGRAM});
  ASSERT_TRUE(task.started());
  EXPECT_EQ(task.Wait(), 0) << "the close gadget runs the stop sequence";
  EXPECT_EQ(task.Out(), "pixel=d0d0d0 minimised=1 keys=1\n") << task.Err();
}
