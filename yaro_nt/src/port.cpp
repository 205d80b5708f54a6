// The port table: named mailboxes, each owned by one thread of one process.
#include <cstring>

#include "anchor.h"
#include "message_internal.h"
#include "os/process.h"
#include "os/waker.h"
#include "yaro/list_range.h"
#include "yaro/port.h"

namespace yaro {
namespace {

_PORT* Ports() { return TheAnchor()->ports; }

bool InUse(const _PORT* port) { return port && (port->flags.load() & PORTF_IN_USE); }

void SetName(_PORT* port, const char* name) {
  std::memset(port->name, 0, sizeof port->name);
  if (name) std::strncpy(port->name, name, kPortNameMax);
}

bool IsTaskPortOf(const _PORT* port, int32_t pid, int32_t tid) {
  return InUse(port) && (port->flags.load() & PORTF_TASK) && port->owner_pid == pid && port->owner_tid == tid;
}

_PORT* TaskPortOf(int32_t pid, int32_t tid) {
  for (int i = 0; i < kPortCount; ++i)
    if (IsTaskPortOf(&Ports()[i], pid, tid)) return &Ports()[i];
  return nullptr;
}

void Unlist(_PORT* port) {
  PoolGuard guard;
  NodeRemove(&port->link);
}

// Closing: no longer in use (nothing more is queued), not yet free to be claimed.
constexpr uint32_t kPortClosing = 0x80000000u;

// Takes every queued message off the port.
std::vector<_MESSAGE*> QueueEmpty(_PORT* port) {
  std::vector<_MESSAGE*> messages;
  SemaphoreWaitFree(&port->semaphore, 0, -1);  // a holder that died leaves it to us
  for (_MESSAGE* message : ListRange<_MESSAGE>(&port->queue)) messages.push_back(message);
  ListNew(&port->queue);
  port->queued.store(0);
  SemaphoreSignalFree(&port->semaphore);
  return messages;
}

void Release(_PORT* port, bool close_semaphore) {
  port->flags.store(kPortClosing);
  const std::vector<_MESSAGE*> left = QueueEmpty(port);
  Unlist(port);
  if (close_semaphore) SemaphoreClose(&port->semaphore);
  port->open_count = 0;
  port->owner_pid = 0;
  port->owner_tid = 0;
  port->name[0] = '\0';
  port->flags.store(0);
  // Settled after the port is free: settling queues replies on other ports.
  MessagesSettle(left);
}

}  // namespace

void PortsReleaseOf(int32_t pid, bool close_semaphores) {
  for (int i = 0; i < kPortCount; ++i) {
    _PORT* port = &Ports()[i];
    if (InUse(port) && port->owner_pid == pid) Release(port, close_semaphores);
  }
}

}  // namespace yaro

using namespace yaro;

_PORT* PortCreate(int, int, const char* name) { return PortCreateType(0, PORTF_TASK, 0, name); }

_PORT* PortCreateType(int, uint32_t flags, int, const char* name) {
  if (!EnsureAttached()) return nullptr;
  if (flags & PORTF_TASK) {
    if (_PORT* existing = PortFind(nullptr)) {
      ++existing->open_count;
      return existing;
    }
  }
  // Without a wake-up channel the owner could never be woken.
  if (os::ThreadWakeFd() < 0) return nullptr;
  for (int i = 0; i < kPortCount; ++i) {
    _PORT* port = &Ports()[i];
    uint32_t expected = 0;
    // Claiming a record is exclusive between processes.
    if (!port->flags.compare_exchange_strong(expected, PORTF_IN_USE)) continue;
    if (!SemaphoreCreate(&port->semaphore, 0, nullptr)) {
      port->flags.store(0);
      return nullptr;
    }
    ListNew(&port->queue);
    port->queued.store(0);
    port->open_count = 1;
    port->owner_pid = os::CurrentPid();
    port->owner_tid = os::CurrentTid();
    port->owner_sleeping.store(0);
    port->name_ptr = port->name;
    SetName(port, name);
    {
      PoolGuard guard;
      ListAddTail(&TheAnchor()->port_list, &port->link);
    }
    port->flags.store(PORTF_IN_USE | (flags & ~1u));
    return port;
  }
  return nullptr;
}

int PortDelete(_PORT* port) {
  if (!InUse(port)) return 0;
  if (port->open_count > 1) {
    --port->open_count;
    return 0;
  }
  Release(port, true);
  return 0;
}

_PORT* PortFind(const char* name) {
  if (!Attached()) return nullptr;
  if (!name) {
    thread_local _PORT* cached = nullptr;
    const int32_t pid = os::CurrentPid(), tid = os::CurrentTid();
    if (IsTaskPortOf(cached, pid, tid)) return cached;
    return cached = TaskPortOf(pid, tid);
  }
  for (int i = kPortCount; i-- > 0;) {
    _PORT* port = &Ports()[i];
    if (InUse(port) && std::strncmp(port->name, name, sizeof port->name) == 0)
      return port;
  }
  return nullptr;
}

_PORT* PortNext(_PORT* port) {
  if (!Attached()) return nullptr;
  int i = port ? static_cast<int>(port - Ports()) : kPortCount;
  while (i-- > 0) {
    _PORT* candidate = &Ports()[i];
    if (InUse(candidate) && static_cast<unsigned char>(candidate->name[0]) > 31) return candidate;
  }
  return nullptr;
}

int PortSetName(_PORT* port, const char* name) {
  if (!InUse(port)) return 0;
  SetName(port, name);
  return 1;
}

int PortSignal(_PORT* port, uint32_t value) {
  if (!InUse(port)) return -1;
  if (!os::SignalThread(port->owner_pid, port->owner_tid, value)) return 0;
  // An owner asleep on its task port's word does not watch its channel: it learns of the
  // signal by the mark there.
  if (_PORT* task_port = TaskPortOf(port->owner_pid, port->owner_tid)) {
    task_port->owner_sleeping.fetch_or(kOwnerSignalMark);
    WakeOwner(task_port);
  }
  return 1;
}
