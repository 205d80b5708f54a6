// Processes and threads as the runtime sees them.
#pragma once
#include <cstdint>

namespace yaro::os {

int32_t CurrentPid();  // cached; the runtime's processes are never forked copies
int32_t CurrentTid();
// The process's start time in clock ticks since boot, 0 when it does not exist.
uint64_t ProcessStartTime(int32_t pid);
// True while the process with this pid and start time (0 = any) runs; a zombie is dead.
bool ProcessAlive(int32_t pid, uint64_t start_time);

}  // namespace yaro::os
