// MsgGet: taking messages, and the one wait of a task thread over its wake-up channel, its
// port and the further sources registered by the timer and window layers.
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "anchor.h"
#include "message_internal.h"
#include "os/futex.h"
#include "os/waker.h"
#include "yaro/memory.h"
#include "yaro/port.h"
#include "yaro/system.h"

namespace yaro {
namespace {

constexpr int kEventRecords = 16;
constexpr int kReplyPollMs = 100;
constexpr int kPlainPortPollMs = 200;
// A waiter spins up to this long on its port's count before it sleeps: an answer that comes
// back within it costs no system call on either side.
constexpr long kSpinNs = 50'000;
// A spinning wait with sources looks at their descriptors this often, so that a window event
// ends the spin as a message on the port would.
constexpr long kSourceLookNs = 10'000;
// After a spin that caught nothing, the next waits of its kind sleep at once: one after the
// first miss, twice as many after every further one in a row, up to this many.
constexpr int kLongestSleepRun = 64;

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

// Whether a message came since the wait's last look found `seen` queued ones, none for it.
bool Arrived(const _PORT* port, uint16_t seen) { return port->queued.load(std::memory_order_acquire) > seen; }

bool SignalMarked(const _PORT* port) { return port->owner_sleeping.load() & kOwnerSignalMark; }

// Reads the channel, clearing the port's signal mark first so that a signal sent meanwhile
// marks it again; a channel that may hold more than one read took stays marked.
void TakeSignals(_PORT* port) {
  port->owner_sleeping.fetch_and(~kOwnerSignalMark);
  if (os::DrainWakes()) port->owner_sleeping.fetch_or(kOwnerSignalMark);
}

void TakeMarkedSignals(_PORT* port) {
  if (SignalMarked(port)) TakeSignals(port);
}

// Whether spinning pays for one kind of wait of a thread (for a reply, for its next message).
// A spin pays only while the answering task runs on another core. A sleeping task woken by a
// thread is often put on that thread's own core; spinning then holds off the very task that is
// to answer until the spin ends. So a spin that caught nothing makes the next waits of its kind
// sleep at once, a run of misses a longer run of sleeps, after which one spin tries again (the
// tasks may have come to run on cores of their own).
class SpinRecord {
 public:
  bool ShouldSpin() {
    if (sleeps_left_ == 0) return true;
    --sleeps_left_;
    return false;
  }
  void Caught(bool caught) {
    sleep_run_ = caught ? 0 : std::min(kLongestSleepRun, std::max(1, sleep_run_ * 2));
    sleeps_left_ = sleep_run_;
  }

 private:
  int sleep_run_ = 0;
  int sleeps_left_ = 0;
};

thread_local SpinRecord t_reply_spin;
thread_local SpinRecord t_message_spin;

// Busy-waits until a message arrives, a port signal is marked (with sources) or one of the
// descriptors is ready (when given), or the spin time is over; true when something came. It
// never yields: a yield hands the core to any other runnable task for a whole time slice, not
// to the one that will answer, and the answer then waits that slice out.
bool Spin(_PORT* port, uint16_t seen, bool with_sources, std::vector<pollfd>* fds) {
  const long start = NowNs();
  long next_look = start + kSourceLookNs;
  for (long now = start; now < start + kSpinNs; now = NowNs()) {
    if (Arrived(port, seen) || (with_sources && SignalMarked(port))) return true;
    if (fds && now >= next_look) {
      if (poll(fds->data(), fds->size(), 0) > 0) return true;
      next_look = now + kSourceLookNs;
    }
    __builtin_ia32_pause();
  }
  return Arrived(port, seen);
}

// A wait with nothing to watch but the port: after the spin it sleeps on the port's word,
// which a sender wakes with one futex call, with no channel to write and read. A task wait
// also ends on a port signal's mark; a reply wait sleeps on through it.
void WordWait(_PORT* port, int timeout_ms, bool with_sources, uint16_t seen) {
  SpinRecord& record = with_sources ? t_message_spin : t_reply_spin;
  if (record.ShouldSpin()) {
    const bool caught = Spin(port, seen, with_sources, nullptr);
    record.Caught(caught);
    if (caught) return;
  }
  const uint32_t mark = port->owner_sleeping.load() & kOwnerSignalMark;
  if (with_sources && mark) return;
  uint32_t expected = mark;
  // A sender or a signal that changed the word meanwhile is seen on the way round.
  if (!port->owner_sleeping.compare_exchange_strong(expected, mark | kOwnerOnWord)) return;
  if (!Arrived(port, seen)) os::FutexWait(&port->owner_sleeping, mark | kOwnerOnWord, timeout_ms);
  port->owner_sleeping.fetch_and(~kOwnerStateMask);
}

// Sleeps in poll() on the wake-up channel and the sources; returns an event a source
// produced, or null.
_MESSAGE* PollWait(_PORT* port, int timeout_ms, uint16_t seen) {
  // Kept between waits: a wait allocates nothing.
  thread_local std::vector<pollfd> fds;
  fds.assign(1, {os::ThreadWakeFd(), POLLIN, 0});
  for (const WaitSource& source : t_sources) fds.push_back({source.fd, source.events, 0});
  if (timeout_ms != 0) {
    if (t_message_spin.ShouldSpin()) t_message_spin.Caught(Spin(port, seen, true, &fds));
    port->owner_sleeping.fetch_or(kOwnerInPoll);
    if (Arrived(port, seen) || SignalMarked(port)) {
      port->owner_sleeping.fetch_and(~kOwnerStateMask);
      return nullptr;
    }
  }
  const int ready = poll(fds.data(), fds.size(), timeout_ms);
  port->owner_sleeping.fetch_and(~kOwnerStateMask);
  // Only a channel poll() found readable is read; what a wake-up carries besides is kept.
  if (ready > 0 && (fds[0].revents & POLLIN)) TakeSignals(port);
  if (ready <= 0 || std::none_of(fds.begin() + 1, fds.end(), [](const pollfd& fd) { return fd.revents != 0; }))
    return nullptr;
  const std::vector<WaitSource> sources = t_sources;  // a handler may change the list
  for (size_t i = 1; i < fds.size() && i - 1 < sources.size(); ++i) {
    if (!fds[i].revents) continue;
    const WaitSource& source = sources[i - 1];
    _MESSAGE* record = TakeEventRecord();
    if (source.handler(source.context, source.fd, fds[i].revents, record)) return record;
    FreeEventRecord(record);
  }
  return nullptr;
}

// Sleeps until a message arrives beyond the `seen` ones already queued, the wake-up channel
// fires or (with sources) a source is ready or a port signal comes; returns an event a source
// or a port signal produced, or null. A timeout of 0 only looks.
_MESSAGE* ThreadWait(_PORT* port, int timeout_ms, bool with_sources, uint16_t seen) {
  if (with_sources) {
    TakeMarkedSignals(port);
    if (_MESSAGE* signal = PortSignalEvent()) return signal;
  }
  if (timeout_ms != 0 && (!with_sources || t_sources.empty())) {
    WordWait(port, timeout_ms, with_sources, seen);
  } else if (with_sources) {
    if (_MESSAGE* event = PollWait(port, timeout_ms, seen)) return event;
  }
  if (!with_sources) return nullptr;
  TakeMarkedSignals(port);
  return PortSignalEvent();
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
    // What stays queued is not for this wait: only a message beyond these ends its sleep.
    const uint16_t seen = port->queued.load();
    SemaphoreSignalFree(&port->semaphore);
    SemaphoreSetStatus(&port->semaphore, SEM_RESET_EVENT);
    if (message) return message;

    if (reply_wait) {
      // Waiting for one reply: nothing else of the thread's is served meanwhile.
      if (timeout != -1 || receiver_gone) return nullptr;
      ThreadWait(port, kReplyPollMs, false, seen);
      receiver_gone = ReceiverGone(awaited, &next_receiver_check);
      continue;
    }
    if (!(port->flags.load() & PORTF_TASK)) {
      if (timeout != -1) return nullptr;
      if (!Arrived(port, seen)) SemaphoreWaitSignal(&port->semaphore, kPlainPortPollMs);
      continue;
    }
    if (timeout == -1 && !awaited) {
      if (_MESSAGE* event = ThreadWait(port, -1, true, seen)) return event;
      continue;
    }
    if (_MESSAGE* event = ThreadWait(port, 0, true, seen)) return event;
    if (!awaited) return nullptr;
    ThreadWait(port, kReplyPollMs, false, seen);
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
