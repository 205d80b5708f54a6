// Timers of a task thread: one timerfd each, registered as a source of the thread's wait.
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "yaro/clock.h"
#include "yaro/port.h"
#include "yaro/timer.h"

namespace {

// A timer is found by its window and id together; fd is its timerfd.
struct Timer {
  void* window;
  uint32_t id;
  int fd;
};

struct ThreadTimers {
  std::vector<std::unique_ptr<Timer>> list;
  uint32_t last_id = 0;
  // At thread exit the wait's own sources may be gone already: only the descriptors are closed.
  ~ThreadTimers() {
    for (const auto& timer : list) close(timer->fd);
  }
};

// Held per thread, so a timer can be found and killed only from the thread that set it.
thread_local ThreadTimers t_timers;

std::vector<std::unique_ptr<Timer>>::iterator Find(void* window, uint32_t id) {
  return std::find_if(t_timers.list.begin(), t_timers.list.end(),
                      [&](const auto& t) { return t->window == window && t->id == id; });
}

bool Running(void* window, uint32_t id) { return Find(window, id) != t_timers.list.end(); }

// Takes the next id after the last, skipping 0 and any id a null-window timer already uses.
uint32_t NewId() {
  do {
    if (++t_timers.last_id == 0) t_timers.last_id = 1;
  } while (Running(nullptr, t_timers.last_id));
  return t_timers.last_id;
}

bool Arm(int fd, uint32_t period_ms) {
  // The station may run faster than the wall clock; its tasks tick in station time.
  const double wall_ms = std::max(1.0, period_ms / YaroClockRate());
  const auto ns = static_cast<long long>(wall_ms * 1e6);
  itimerspec spec{};
  spec.it_interval.tv_sec = ns / 1'000'000'000;
  spec.it_interval.tv_nsec = ns % 1'000'000'000;
  // The first expiry comes after one period.
  spec.it_value = spec.it_interval;
  return timerfd_settime(fd, 0, &spec, nullptr) == 0;
}

int Deliver(void* context, int fd, short, _MESSAGE* record) {
  uint64_t expirations = 0;
  // Any number of expirations since the last read become one message, and a failed or empty read
  // gives none.
  if (read(fd, &expirations, sizeof expirations) != sizeof expirations || expirations == 0) return 0;
  const auto* timer = static_cast<const Timer*>(context);
  record->code = MSG_TIMER;
  record->command = timer->id;
  record->object = reinterpret_cast<intptr_t>(timer->window);
  return 1;
}

}  // namespace

uint32_t SetTimer(void* window, uint32_t id, uint32_t period_ms) {
  auto found = Find(window, id);
  if (found != t_timers.list.end()) return Arm((*found)->fd, period_ms) ? id : 0;
  // When no timer matches, a null window gets a fresh id in place of the one passed, and a
  // windowed timer with id 0 is refused.
  if (!window) id = NewId();
  if (id == 0) return 0;
  const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return 0;
  auto timer = std::make_unique<Timer>(Timer{window, id, fd});
  // The Timer's address is the source's context, and it stays put when the unique_ptr moves into
  // the list.
  if (!Arm(fd, period_ms) || WaitSourceAdd(fd, POLLIN, Deliver, timer.get()) != 0) {
    close(fd);
    return 0;
  }
  t_timers.list.push_back(std::move(timer));
  return id;
}

int KillTimer(void* window, uint32_t id) {
  auto found = Find(window, id);
  if (found == t_timers.list.end()) return 0;
  // The source is removed before its descriptor is closed.
  WaitSourceRemove((*found)->fd);
  close((*found)->fd);
  t_timers.list.erase(found);
  return 1;
}
