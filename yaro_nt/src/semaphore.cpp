/*
 * Builds semaphore records shared between processes: each record holds a fixed array of slots, and
 * a process claims one by storing its pid there, which binds the slot to a core, either a named
 * one opened by name or the record's own. A core pairs a robust, recursive, process-shared mutex
 * with an event flag that waiters sleep on through a futex. SemaphoreCreate gives the creator slot
 * 0, and the other calls find their slot through a thread-local hint, a scan, then a claim.
 * SemaphoreClose frees the record once no slot is held.
 */
#include "yaro/semaphore.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "anchor.h"
#include "os/futex.h"
#include "os/process.h"
#include "semaphore_core.h"
#include "yaro/memory.h"

namespace yaro {

// Process-shared lets the mutex live in shared memory, robust turns a dead holder into EOWNERDEAD
// for the next locker, and recursive lets the holding thread lock again; only the init result
// decides success.
bool SemaphoreCoreInit(SemaphoreCore* core) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  const int rc = pthread_mutex_init(&core->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  core->signalled.store(0);
  core->waiters.store(0);
  return rc == 0;
}

void SemaphoreCoreDestroy(SemaphoreCore* core) { pthread_mutex_destroy(&core->mutex); }

// A value of 0 tries once and a negative value waits forever; a positive value sets a monotonic
// deadline, so 1500 ms adds 1 s and 500,000,000 ns, with a second carried when the nanoseconds
// reach 1,000,000,000.
int SemaphoreCoreLock(SemaphoreCore* core, int milliseconds) {
  int rc;
  if (milliseconds == 0) {
    rc = pthread_mutex_trylock(&core->mutex);
  } else if (milliseconds < 0) {
    rc = pthread_mutex_lock(&core->mutex);
  } else {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += (milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    rc = pthread_mutex_clocklock(&core->mutex, CLOCK_MONOTONIC, &deadline);
  }
  switch (rc) {
    case 0:
      return SEMAPHORE_OK;
    case EOWNERDEAD:
      // The holder died: the lock is ours now; mark it usable again and say so.
      pthread_mutex_consistent(&core->mutex);
      return SEMAPHORE_ABANDONED;
    case EBUSY:
    case ETIMEDOUT:
      return SEMAPHORE_TIMEOUT;
    default:
      return SEMAPHORE_FAILED;
  }
}

bool SemaphoreCoreUnlock(SemaphoreCore* core) { return pthread_mutex_unlock(&core->mutex) == 0; }

void SemaphoreCoreSetEvent(SemaphoreCore* core) {
  // The flag stays set until SemaphoreCoreResetEvent, so every later wait returns at once.
  core->signalled.store(1);
  if (core->waiters.load() > 0) os::FutexWakeAll(&core->signalled);
}

void SemaphoreCoreResetEvent(SemaphoreCore* core) { core->signalled.store(0); }

int SemaphoreCoreWaitEvent(SemaphoreCore* core, int milliseconds) {
  if (core->signalled.load() != 0) return SEMAPHORE_OK;
  if (milliseconds == 0) return SEMAPHORE_TIMEOUT;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  // Counted as a waiter before sleeping, so SemaphoreCoreSetEvent wakes it; the loop rechecks the
  // flag after each wake and recomputes the time left, e.g. 100 ms with 30 spent sleeps for 70
  // more.
  core->waiters.fetch_add(1);
  int result = SEMAPHORE_OK;
  while (core->signalled.load() == 0) {
    int left = -1;
    if (milliseconds > 0) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      if (spent >= milliseconds) {
        result = SEMAPHORE_TIMEOUT;
        break;
      }
      left = static_cast<int>(milliseconds - spent);
    }
    os::FutexWait(&core->signalled, 0, left);
  }
  core->waiters.fetch_sub(1);
  return result;
}

namespace {

bool IsNamed(const char* name) {
  // Null, empty, and names starting with a space or a control byte all count as unnamed.
  return name && static_cast<unsigned char>(name[0]) > ' ';
}

// A small per-process memory of which slot this process holds in which record, so that the
// common case does not walk 256 slots.
struct SlotCacheEntry {
  const _SEMAPHORE* record;
  int slot;
};
constexpr int kSlotCacheSize = 256;
// Each thread keeps its own entries; an entry is only a hint, checked against the slot's pid
// before use, and records whose addresses hash alike overwrite each other.
thread_local SlotCacheEntry t_slot_cache[kSlotCacheSize];

size_t CacheIndex(const _SEMAPHORE* record) {
  return (reinterpret_cast<uintptr_t>(record) >> 6) % kSlotCacheSize;
}

bool OpenCore(_SEMAPHORE* record, SemaphoreSlot* slot) {
  if (IsNamed(record->name)) {
    slot->core = NamedSemaphoreOpen(record->name);
    return slot->core != nullptr;
  }
  // An unnamed semaphore is reachable only while its creator still holds its slot.
  if (record->slots[0].pid.load() == 0) return false;
  slot->core = &record->own_core;
  return true;
}

// The use of a named semaphore a slot taken from a process that died still holds.
void ForgetCore(_SEMAPHORE* record, SemaphoreSlot& slot) {
  if (IsNamed(record->name)) NamedSemaphoreRelease(slot.core);
  slot.core = nullptr;
}

// Tries 0 to pid first; on failure, expected holds the current holder, and a slot held by this pid
// or a live process is refused. A dead holder's slot is taken by a second exchange from that pid,
// which releases its named core; if no core can then be opened, the slot goes back to 0.
bool ClaimSlot(_SEMAPHORE* record, int index, int32_t pid) {
  int32_t expected = 0;
  SemaphoreSlot& slot = record->slots[index];
  if (!slot.pid.compare_exchange_strong(expected, pid)) {
    // A slot left behind by a process that died is free for the taking.
    if (expected == pid || os::ProcessAlive(expected, 0)) return false;
    if (!slot.pid.compare_exchange_strong(expected, pid)) return false;
    ForgetCore(record, slot);
  }
  if (OpenCore(record, &slot)) return true;
  slot.pid.store(0);
  return false;
}

}  // namespace

void SemaphoreSlotsOfDeadRelease(_SEMAPHORE* record, int32_t pid) {
  for (SemaphoreSlot& slot : record->slots) {
    if (slot.pid.load() != pid) continue;
    SemaphoreCore* core = slot.core;  // the dead process's, unchanged while it holds the slot
    int32_t expected = pid;
    // Exclusive with a live process that takes the same slot over (ClaimSlot).
    if (slot.pid.compare_exchange_strong(expected, 0) && IsNamed(record->name)) NamedSemaphoreRelease(core);
  }
}

SemaphoreSlot* SemaphoreFindSlot(_SEMAPHORE* record) {
  const int32_t pid = os::CurrentPid();
  SlotCacheEntry& cached = t_slot_cache[CacheIndex(record)];
  // A stale or colliding entry fails this check and falls through to the full scan.
  if (cached.record == record && record->slots[cached.slot].pid.load(std::memory_order_relaxed) == pid)
    return &record->slots[cached.slot];
  for (int i = 0; i < kSemaphoreSlots; ++i) {
    if (record->slots[i].pid.load() == pid) {
      cached = {record, i};
      return &record->slots[i];
    }
  }
  // Free slots first; slots of dead processes only when none is free.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < kSemaphoreSlots; ++i) {
      const int32_t holder = record->slots[i].pid.load();
      // Pass 0 looks only at slots holding 0 and pass 1 only at held ones, where ClaimSlot turns
      // live holders down; null means no slot could be claimed or no core opened.
      if ((pass == 0) != (holder == 0)) continue;
      if (ClaimSlot(record, i, pid)) {
        cached = {record, i};
        return &record->slots[i];
      }
    }
  }
  return nullptr;
}

}  // namespace yaro

using namespace yaro;

_SEMAPHORE* SemaphoreCreate(_SEMAPHORE* record, uint32_t flags, const char* name) {
  uint32_t allocated = 0;
  if (record) {
    std::memset(static_cast<void*>(record), 0, sizeof *record);
  } else {
    record = static_cast<_SEMAPHORE*>(MemAlloc(OWNER_NONE, 0, sizeof(_SEMAPHORE), MEMF_PUBLIC | MEMF_CLEAR));
    if (!record) return nullptr;
    allocated = SEMF_ALLOCATED;
  }
  // Bits 0x101 and SEMF_ALLOCATED are stripped from the caller's flags; SEMF_ALLOCATED is set only
  // for a record allocated here, and SemaphoreClose checks it before freeing.
  record->flags = (flags & ~0x101u & ~SEMF_ALLOCATED) | allocated;
  record->creator_pid = os::CurrentPid();
  if (IsNamed(name)) {
    std::strncpy(record->name, name, kSemaphoreNameMax);
    record->name[kSemaphoreNameMax] = '\0';
  } else if (!SemaphoreCoreInit(&record->own_core)) {
    if (allocated) MemFree(record);
    return nullptr;
  }
  SemaphoreSlot& slot = record->slots[0];
  slot.pid.store(record->creator_pid);
  if (!OpenCore(record, &slot)) {
    slot.pid.store(0);
    record->name[0] = '\0';
    if (allocated) MemFree(record);
    return nullptr;
  }
  return record;
}

// Null gives 0. Every slot this pid holds is released; 1 means other processes still hold slots,
// and only when none do is the own core destroyed and an allocated record freed.
int SemaphoreClose(_SEMAPHORE* record) {
  if (!record) return 0;
  const int32_t pid = os::CurrentPid();
  for (auto& slot : record->slots) {
    if (slot.pid.load() != pid) continue;
    if (IsNamed(record->name)) NamedSemaphoreRelease(slot.core);
    slot.core = nullptr;
    slot.pid.store(0);
  }
  const bool others = std::any_of(std::begin(record->slots), std::end(record->slots),
                                  [](const SemaphoreSlot& s) { return s.pid.load() != 0; });
  if (others) return 1;
  if (!IsNamed(record->name)) SemaphoreCoreDestroy(&record->own_core);
  if (record->flags & SEMF_ALLOCATED) MemFree(record);
  return 0;
}

int SemaphoreWaitFree(_SEMAPHORE* record, intptr_t owner_value, int milliseconds) {
  if (!record) return 1;
  SemaphoreSlot* slot = SemaphoreFindSlot(record);
  if (!slot) return SEMAPHORE_NO_SLOT;
  const int result = SemaphoreCoreLock(slot->core, milliseconds);
  // An abandoned lock is still held by the caller, so owner_value is recorded for it too.
  if (result == SEMAPHORE_OK || result == SEMAPHORE_ABANDONED) record->owner_value = owner_value;
  return result;
}

// Waits on the event, not the mutex; a null record gives -1 here, where the other calls give 1.
int SemaphoreWaitSignal(_SEMAPHORE* record, int milliseconds) {
  if (!record) return -1;
  SemaphoreSlot* slot = SemaphoreFindSlot(record);
  if (!slot) return SEMAPHORE_NO_SLOT;
  return SemaphoreCoreWaitEvent(slot->core, milliseconds);
}

int SemaphoreSignalFree(_SEMAPHORE* record) {
  if (!record) return 1;
  SemaphoreSlot* slot = SemaphoreFindSlot(record);
  if (!slot) return SEMAPHORE_NO_SLOT;
  if (!SemaphoreCoreUnlock(slot->core)) return 1;
  SemaphoreCoreSetEvent(slot->core);
  return 0;
}

int SemaphoreSetStatus(_SEMAPHORE* record, uint32_t flags) {
  if (!record) return 1;
  SemaphoreSlot* slot = SemaphoreFindSlot(record);
  if (!slot) return SEMAPHORE_NO_SLOT;
  // Steps run in the order take, release, set, reset, so setting and resetting together leaves the
  // event clear; an abandoned lock counts as taken.
  if (flags & SEM_TAKE) {
    const int result = SemaphoreCoreLock(slot->core, -1);
    if (result == SEMAPHORE_TIMEOUT || result == SEMAPHORE_FAILED) return result;
  }
  if ((flags & SEM_RELEASE) && !SemaphoreCoreUnlock(slot->core)) return 1;
  if (flags & SEM_SET_EVENT) SemaphoreCoreSetEvent(slot->core);
  if (flags & SEM_RESET_EVENT) SemaphoreCoreResetEvent(slot->core);
  return 0;
}
