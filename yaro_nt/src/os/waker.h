// Per-thread wake-up channels. Each task thread owns a datagram socket in the abstract
// namespace, named after the instance, its process and its thread; any process wakes it by
// sending to that name. The socket is what the thread's poll() waits on, beside its timers
// and its window-system connection.
#pragma once
#include <cstdint>
#include <vector>

namespace yaro::os {

// The calling thread's channel, made on first use; -1 when it cannot be made.
int ThreadWakeFd();
// Wakes the thread; a port signal also carries its value. False when the thread has no channel.
bool WakeThread(int32_t pid, int32_t tid);
bool SignalThread(int32_t pid, int32_t tid, uint32_t value);
// Empties the calling thread's channel, keeping the port signals found in arrival order.
void DrainWakes();
// Hands out the oldest port signal kept by DrainWakes; false when there is none.
bool TakePortSignal(uint32_t* value);

}  // namespace yaro::os
