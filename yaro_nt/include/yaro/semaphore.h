// Semaphores: a lock plus a manual-reset wake-up signal usable by every thread of every
// attached process. The lock is a robust, recursive, process-shared mutex; the signal is set
// at every release and stays set until it is reset.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>

// The lock and signal themselves. An unnamed semaphore carries its own; a named one uses the
// core that the anchor's name table keeps for that name, so records of the same name share it.
struct SemaphoreCore {
  pthread_mutex_t mutex;
  std::atomic<uint32_t> signalled;  // the event: 1 set, 0 clear; also the futex word
  std::atomic<uint32_t> waiters;    // threads sleeping on the event
};

struct SemaphoreSlot {
  std::atomic<int32_t> pid;  // 0 = free
  int32_t reserved;
  SemaphoreCore* core;  // this process's way to the lock and the event
};

constexpr int kSemaphoreSlots = 256;
constexpr int kSemaphoreNameMax = 31;

struct _SEMAPHORE {
  uint32_t flags;
  intptr_t owner_value;  // passed by the last successful SemaphoreWaitFree
  char name[kSemaphoreNameMax + 1];
  int32_t creator_pid;
  SemaphoreSlot slots[kSemaphoreSlots];
  SemaphoreCore own_core;  // used when the semaphore is unnamed
};

constexpr uint32_t SEMF_ALLOCATED = 0x80000000u;  // SemaphoreCreate allocated the record itself

// SemaphoreSetStatus flags, applied in this order.
constexpr uint32_t SEM_TAKE = 0x4;
constexpr uint32_t SEM_RELEASE = 0x8;
constexpr uint32_t SEM_SET_EVENT = 0x400;
constexpr uint32_t SEM_RESET_EVENT = 0x800;

// Results of the waiting calls.
constexpr int SEMAPHORE_OK = 0;
constexpr int SEMAPHORE_ABANDONED = -1;
constexpr int SEMAPHORE_NO_SLOT = -2;
constexpr int SEMAPHORE_TIMEOUT = -3;
constexpr int SEMAPHORE_FAILED = -4;

// Every call below finds or claims the calling process's slot in the record first and returns
// SEMAPHORE_NO_SLOT when it cannot (all slots taken, or an unnamed semaphore whose creator has
// closed it).

// Sets up a semaphore in `record` (cleared first; the caller keeps owning it) or, with null, in
// a record allocated in public memory that the last SemaphoreClose frees. The flags are kept
// (bits 0 and 8 cleared). A name whose first character is above the blank makes it named:
// every record of that name, in any process, shares one lock and signal; otherwise it has its
// own. The creator holds slot 0. Null when the lock cannot be made or, named, the name table
// is full.
_SEMAPHORE* SemaphoreCreate(_SEMAPHORE* record, uint32_t flags, const char* name);
// Gives up the calling process's use of the semaphore (a lock it holds is not released). 1
// while other processes still hold slots; 0 when none does any more (a record SemaphoreCreate
// allocated is then freed) or for null.
int SemaphoreClose(_SEMAPHORE* record);
// Takes the lock, recursively for the holding thread, waiting up to `milliseconds` (-1 for
// ever, 0 only tries). SEMAPHORE_OK, or SEMAPHORE_ABANDONED when the previous holder died
// holding it: the lock is then the caller's and consistent again, but what it guarded may be
// half changed. In both cases `owner_value` is stored. SEMAPHORE_TIMEOUT, SEMAPHORE_FAILED or
// the slot error otherwise; 1 for null. Each success must be matched by SemaphoreSignalFree.
int SemaphoreWaitFree(_SEMAPHORE* record, intptr_t owner_value, int milliseconds);
// Waits up to `milliseconds` (-1 for ever, 0 only looks) for the signal to be set, without
// taking the lock. SEMAPHORE_OK when set, SEMAPHORE_TIMEOUT, the slot error, or -1 for null. The
// signal stays set until reset, so a waiter must check again what it waits for.
int SemaphoreWaitSignal(_SEMAPHORE* record, int milliseconds);
// Releases the lock once and sets the signal, waking every waiter on it. 0; 1 when the calling
// thread does not hold the lock (the signal is then not set) or for null; the slot error.
int SemaphoreSignalFree(_SEMAPHORE* record);
// Applies the SEM_* flags in order: take the lock (waiting for ever), release it, set the
// signal, reset it. 0; a take's SEMAPHORE_TIMEOUT or SEMAPHORE_FAILED (the rest is not done);
// 1 when a release fails or for null; the slot error. A take that finds the holder dead goes on
// as a successful one.
int SemaphoreSetStatus(_SEMAPHORE* record, uint32_t flags);
