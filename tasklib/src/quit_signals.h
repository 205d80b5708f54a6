// SIGTERM and SIGINT as a task's quit request.
#pragma once

namespace tasklib {

// From now on SIGTERM and SIGINT reach the calling thread's wait as a quit request to the task
// itself (code 256, command 3, no reply port), handled like the supervisor's. A third signal
// before the task has ended ends it at once, for an operator whose task hangs in its stop.
// False when the signals cannot be watched (they then keep their default action).
bool QuitSignalsWatch();

}  // namespace tasklib
