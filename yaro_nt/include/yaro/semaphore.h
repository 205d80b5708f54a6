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

_SEMAPHORE* SemaphoreCreate(_SEMAPHORE* record, uint32_t flags, const char* name);
int SemaphoreClose(_SEMAPHORE* record);
int SemaphoreWaitFree(_SEMAPHORE* record, intptr_t owner_value, int milliseconds);
int SemaphoreWaitSignal(_SEMAPHORE* record, int milliseconds);
int SemaphoreSignalFree(_SEMAPHORE* record);
int SemaphoreSetStatus(_SEMAPHORE* record, uint32_t flags);
