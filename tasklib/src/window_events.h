// The task loop's handling of window messages.
#pragma once
#include "yaro/port.h"

namespace tasklib {
// Gives a window message to its window's procedure, else handles it as every task does.
// Returns TASK_MSG_DONE when the message was answered already, TASK_MSG_REPLY when it was
// dealt with, TASK_MSG_UNHANDLED for messages that are not about a window of the task.
int WindowMessage(_MESSAGE* message);
}  // namespace tasklib
