// Per-thread wake-up channels. Each task thread owns a datagram socket bound to a file named
// "<pid>.<tid>" in the instance's wake-up directory: a directory of this user's own, mode
// 0700, so that no other user can reach, take or flood a channel. Any process of the instance
// wakes a thread by sending to that name. The socket is what the thread's poll() waits on,
// beside its timers and its window-system connection.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace yaro::os {

// Chooses and makes the instance's wake-up directory ($XDG_RUNTIME_DIR/yaro/<instance> when
// that is this user's private directory, else /tmp/yaro-<uid>/<instance>) and uses it. Empty
// with the reason in *error when no private directory can be had.
std::string WakeDirectoryCreate(std::string* error);
// Uses the directory the instance's creator chose, after checking that it is a directory
// (not a link) of this user with no group or other access; false with the reason otherwise.
bool WakeDirectoryUse(const char* directory, std::string* error);
// Removes the channels left by a process that died.
void WakeChannelsRemove(int32_t pid);
// Removes the whole directory's channels (the instance is being rebuilt).
void WakeChannelsRemoveAll();
// Removes the channels and the directory itself, and the folder holding the directories of
// this user's instances when no other instance uses it (the instance is closed).
void WakeDirectoryRemove();

// The calling thread's channel, made on first use; -1 when it cannot be made.
int ThreadWakeFd();
// Wakes the thread; a port signal also carries its value. False when the thread has no channel.
bool WakeThread(int32_t pid, int32_t tid);
bool SignalThread(int32_t pid, int32_t tid, uint32_t value);
// Reads what the calling thread's channel holds (a batch at most), keeping the port signals
// found in arrival order. True when it read a whole batch: the channel may hold more.
bool DrainWakes();
// Hands out the oldest port signal kept by DrainWakes; false when there is none.
bool TakePortSignal(uint32_t* value);

}  // namespace yaro::os
