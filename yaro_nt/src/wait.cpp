// MsgGet: taking messages, and the one wait of a task thread over its wake-up channel, its
// port and the further sources registered by the timer and window layers.
#include <poll.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "anchor.h"
#include "message_internal.h"
#include "os/waker.h"
#include "yaro/memory.h"
#include "yaro/port.h"
#include "yaro/system.h"

namespace yaro {
namespace {

constexpr int kEventRecords = 16;
constexpr int kReplyPollMs = 100;
constexpr int kPlainPortPollMs = 200;
// A waiter spins this long on its port's count before it sleeps: an answer that comes back
// within it costs no system call on either side. An idle task spins once, then sleeps.
constexpr long kSpinNs = 50'000;
constexpr long kBusySpinNs = 2'000;

struct WaitSource {
  int fd;
  short events;
  WaitSourceHandler handler;
  void* context;
};

thread_local std::vector<WaitSource> t_sources;

std::mutex g_event_lock;
_MESSAGE* g_events = nullptr;

uint32_t TickMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

long NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000L + now.tv_nsec;
}

bool EventPoolReady() {
  std::lock_guard guard(g_event_lock);
  if (g_events) return true;
  // Freed with the process, also when it dies without closing down.
  g_events = static_cast<_MESSAGE*>(ProcessRecordCreate(sizeof(_MESSAGE) * kEventRecords));
  if (!g_events) return false;
  for (int i = 0; i < kEventRecords; ++i) {
    g_events[i].length = sizeof(_MESSAGE);
    g_events[i].code = MSGC_REPLIED;  // free
  }
  return true;
}

// A free event record: 1 to 15 first, record 0 only when they are all busy.
_MESSAGE* TakeEventRecord() {
  std::lock_guard guard(g_event_lock);
  _MESSAGE* record = &g_events[0];
  for (int i = 1; i < kEventRecords; ++i) {
    if (g_events[i].code & MSGC_REPLIED) {
      record = &g_events[i];
      break;
    }
  }
  *record = _MESSAGE{};
  record->length = sizeof(_MESSAGE);
  record->event_time = TickMs();
  return record;
}

void FreeEventRecord(_MESSAGE* record) { record->code = MSGC_REPLIED; }

_MESSAGE* PortSignalEvent() {
  uint32_t value;
  if (!os::TakePortSignal(&value)) return nullptr;
  _MESSAGE* record = TakeEventRecord();
  record->code = MSG_PORT_SIGNAL;
  record->command = value;
  return record;
}

bool Pending(_PORT* port) { return port->queued.load(std::memory_order_acquire) > 0; }

// Busy for the first microseconds, then yielding: on a machine whose cores are all taken, the
// task that will answer may be waiting for this very core. While yielding it also looks at the
// descriptors of the wait (wake-up channel, timers, the window-system connection), so a window
// event that arrives during the spin ends it as a message on the port would.
void Spin(_PORT* port, std::vector<pollfd>& fds) {
  const long start = NowNs();
  for (long now = start; !Pending(port) && now < start + kSpinNs; now = NowNs()) {
    if (now < start + kBusySpinNs) {
      __builtin_ia32_pause();
      continue;
    }
    sched_yield();
    if (poll(fds.data(), fds.size(), 0) > 0) return;
  }
}

// Sleeps until the port has something, the wake-up channel fires or (with sources) a source
// is ready; returns an event a source or a port signal produced, or null.
_MESSAGE* ThreadWait(_PORT* port, int timeout_ms, bool with_sources) {
  if (with_sources)
    if (_MESSAGE* signal = PortSignalEvent()) return signal;
  // Kept between waits: a wait allocates nothing.
  thread_local std::vector<pollfd> fds;
  fds.assign(1, {os::ThreadWakeFd(), POLLIN, 0});
  if (with_sources)
    for (const WaitSource& source : t_sources) fds.push_back({source.fd, source.events, 0});
  if (timeout_ms != 0) {
    Spin(port, fds);
    port->owner_sleeping.store(1);
    if (Pending(port)) {
      port->owner_sleeping.store(0);
      return nullptr;
    }
  }
  const int ready = poll(fds.data(), fds.size(), Pending(port) ? 0 : timeout_ms);
  port->owner_sleeping.store(0);
  // Only a channel poll() found readable is read; what a wake-up carries besides is kept.
  if (ready > 0 && (fds[0].revents & POLLIN)) os::DrainWakes();
  const bool source_ready = with_sources && ready > 0 &&
                            std::any_of(fds.begin() + 1, fds.end(), [](const pollfd& fd) { return fd.revents != 0; });
  if (source_ready) {
    const std::vector<WaitSource> sources = t_sources;  // a handler may change the list
    for (size_t i = 1; i < fds.size() && i - 1 < sources.size(); ++i) {
      if (!fds[i].revents) continue;
      const WaitSource& source = sources[i - 1];
      _MESSAGE* record = TakeEventRecord();
      if (source.handler(source.context, source.fd, fds[i].revents, record)) return record;
      FreeEventRecord(record);
    }
  }
  return with_sources ? PortSignalEvent() : nullptr;
}

// Whether the reply to a message sent with MsgSend can no longer come: the process owning the
// port it went to is gone. Checked at most every kReplyPollMs. What that process left queued
// is settled first (its requests come back with status -1), so the caller looks at its own
// queue once more before it gives up.
bool ReceiverGone(const _MESSAGE* awaited, long* next_check_ns) {
  const long now = NowNs();
  if (now < *next_check_ns) return false;
  *next_check_ns = now + kReplyPollMs * 1'000'000L;
  if (awaited->sent_to == 0 || awaited->sent_to > static_cast<uint32_t>(kPortCount)) return false;
  if (ProcessAttachedAlive(awaited->sent_to_pid)) return false;
  YaroReapDeadProcesses();
  return true;
}

}  // namespace
}  // namespace yaro

using namespace yaro;

int WaitSourceAdd(int fd, short events, WaitSourceHandler handler, void* context) {
  if (fd < 0 || !handler) return -1;
  WaitSourceRemove(fd);
  t_sources.push_back({fd, events, handler, context});
  return 0;
}

int WaitSourceRemove(int fd) {
  auto found = std::find_if(t_sources.begin(), t_sources.end(), [fd](const WaitSource& s) { return s.fd == fd; });
  if (found == t_sources.end()) return -1;
  t_sources.erase(found);
  return 0;
}

namespace {

std::atomic<MsgScanHook> g_scan_hook{nullptr};

_MESSAGE* TakeMessage(_PORT* port, void* window, uint32_t filter, _MESSAGE* awaited, int timeout) {
  if (!Attached() || !EventPoolReady()) return nullptr;
  if (!port) port = PortFind(nullptr);
  if (!port || !(port->flags.load() & PORTF_IN_USE)) return nullptr;
  const bool reply_wait = awaited && !window && filter == 0;
  long next_receiver_check = NowNs() + kReplyPollMs * 1'000'000L;
  bool receiver_gone = false;
  for (;;) {
    // A message may lie in a segment added since this process last looked.
    SegmentsRefresh();
    SemaphoreWaitFree(&port->semaphore, 0, -1);
    _MESSAGE* message = SelectQueued(port, window, filter, awaited);
    SemaphoreSignalFree(&port->semaphore);
    SemaphoreSetStatus(&port->semaphore, SEM_RESET_EVENT);
    if (message) return message;

    if (reply_wait) {
      // Waiting for one reply: nothing else of the thread's is served meanwhile.
      if (timeout != -1 || receiver_gone) return nullptr;
      ThreadWait(port, kReplyPollMs, false);
      receiver_gone = ReceiverGone(awaited, &next_receiver_check);
      continue;
    }
    if (!(port->flags.load() & PORTF_TASK)) {
      if (timeout != -1) return nullptr;
      if (!Pending(port)) SemaphoreWaitSignal(&port->semaphore, kPlainPortPollMs);
      continue;
    }
    if (timeout == -1 && !awaited) {
      if (_MESSAGE* event = ThreadWait(port, -1, true)) return event;
      continue;
    }
    if (_MESSAGE* event = ThreadWait(port, 0, true)) return event;
    if (!awaited) return nullptr;
    ThreadWait(port, kReplyPollMs, false);
  }
}

}  // namespace

MsgScanHook MsgScanSet(MsgScanHook hook) { return g_scan_hook.exchange(hook); }

// Every message taken passes the window layer's scan, which may consume it.
_MESSAGE* MsgGet(_PORT* port, void* window, uint32_t filter, _MESSAGE* awaited, int timeout) {
  for (;;) {
    _MESSAGE* message = TakeMessage(port, window, filter, awaited, timeout);
    const MsgScanHook scan = g_scan_hook.load();
    if (!message || !scan || message == awaited) return message;
    if (_MESSAGE* passed = scan(message)) return passed;
    if (!(message->code & MSGC_REPLIED)) MsgReply(nullptr, message);
  }
}
