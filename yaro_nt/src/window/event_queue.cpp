// The thread's window-system queue: events the back end read (or a caller posted) wait here
// until the thread's wait converts them, one per wait, into its free event records. An
// eventfd in the wait stays readable while the queue holds events or windows wait to be shown,
// so the descriptor of the window-system connection alone never has to tell.
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "window/backend.h"

namespace yaro::win {
namespace {

struct ThreadWindowing {
  std::unique_ptr<Backend> backend;
  int wake_fd = -1;
  int connection_fd = -1;  // the window system's descriptor while it is a source of the wait
  std::deque<SystemEvent> queue;
  std::vector<_WINDOW*> drawn;  // windows to show before the thread sleeps
  // At thread exit the wait's own sources may be gone already: only the descriptor is closed.
  ~ThreadWindowing() {
    if (wake_fd >= 0) close(wake_fd);
  }
};

thread_local ThreadWindowing t_windowing;

void Wake() {
  if (t_windowing.wake_fd < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(t_windowing.wake_fd, &one, sizeof one);
}

void ShowDrawn() {
  std::vector<_WINDOW*> drawn;
  drawn.swap(t_windowing.drawn);
  for (_WINDOW* window : drawn) PresentNow(window);
}

// The wait's handler for both descriptors: read what came, show what was drawn, and convert
// one event into the record.
int Deliver(void*, int, short, _MESSAGE* record) {
  ThreadWindowing& state = t_windowing;
  uint64_t count;
  [[maybe_unused]] const ssize_t n = read(state.wake_fd, &count, sizeof count);
  if (state.backend) {
    state.backend->Pump();
    if (state.connection_fd >= 0 && state.backend->Fd() < 0) {
      WaitSourceRemove(state.connection_fd);  // the connection was lost
      state.connection_fd = -1;
    }
  }
  ShowDrawn();
  while (!state.queue.empty()) {
    const SystemEvent event = state.queue.front();
    state.queue.pop_front();
    _WINDOW* window = FindWindowHHwnd(event.system_window);
    if (event.message == SYSMSG_PAINT && window && (window->message_proc || window->second_proc)) {
      // Painting is answered at once through the window's procedure, not through the queue.
      if (MsgNT2YAROConv(record, &event)) {
        (window->message_proc ? window->message_proc : window->second_proc)(window, record);
        ShowDrawn();
      }
      continue;
    }
    if (MsgNT2YAROConv(record, &event)) {
      if (!state.queue.empty()) Wake();
      return 1;
    }
  }
  return 0;
}

std::unique_ptr<Backend> ChooseBackend() {
  const char* wanted = std::getenv("YARO_WINDOWS");
  const bool headless = wanted && std::strcmp(wanted, "headless") == 0;
  if (!headless && std::getenv("DISPLAY"))
    if (auto x11 = MakeX11Backend()) return x11;
  return MakeHeadlessBackend();
}

}  // namespace

Backend* ThreadBackend() {
  ThreadWindowing& state = t_windowing;
  if (state.backend) return state.backend.get();
  state.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state.wake_fd < 0) return nullptr;
  state.backend = ChooseBackend();
  MsgScanSet(ScanWindowControl);
  WaitSourceAdd(state.wake_fd, POLLIN, Deliver, nullptr);
  state.connection_fd = state.backend->Fd();
  if (state.connection_fd >= 0) WaitSourceAdd(state.connection_fd, POLLIN, Deliver, nullptr);
  return state.backend.get();
}

void QueueSystemEvent(const SystemEvent& event) {
  t_windowing.queue.push_back(event);
  Wake();
}

void QueueSystemEventFirst(const SystemEvent& event) {
  t_windowing.queue.push_front(event);
  Wake();
}

void QueueNotice(void* system_window, uint32_t message, uintptr_t wparam, void* other_window) {
  SystemEvent event{};
  event.system_window = system_window;
  event.message = message;
  event.wparam = wparam;
  event.other_window = other_window;
  event.time = TickMs();
  QueueSystemEvent(event);
}

void KickQueue() { Wake(); }

void MarkDrawn(_WINDOW* window) {
  WindowExtra* extra = Extra(window);
  if (!extra || extra->surface.dirty) return;
  extra->surface.dirty = true;
  if (!window->system_window) return;
  t_windowing.drawn.push_back(window);
  Wake();
}

void ForgetWindow(_WINDOW* window) {
  auto& drawn = t_windowing.drawn;
  drawn.erase(std::remove(drawn.begin(), drawn.end(), window), drawn.end());
  if (!window->system_window) return;
  auto& queue = t_windowing.queue;
  queue.erase(std::remove_if(queue.begin(), queue.end(),
                             [&](const SystemEvent& e) { return e.system_window == window->system_window; }),
              queue.end());
}

void PresentNow(_WINDOW* window) {
  WindowExtra* extra = Extra(window);
  if (!extra) return;
  extra->surface.dirty = false;
  if (window->system_window && t_windowing.backend)
    t_windowing.backend->Present(window->system_window, extra->surface);
}

uint32_t TickMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

}  // namespace yaro::win

using namespace yaro::win;

int WindowPostSystemEvent(const SystemEvent* event) {
  if (!event || !ThreadBackend()) return -1;
  SystemEvent copy = *event;
  if (!copy.time) copy.time = TickMs();
  QueueSystemEvent(copy);
  return 0;
}

int WindowUpdate(_WINDOW* window) {
  if (!window) return 0;
  auto& drawn = t_windowing.drawn;
  drawn.erase(std::remove(drawn.begin(), drawn.end(), window), drawn.end());
  PresentNow(window);
  if (t_windowing.backend) t_windowing.backend->Sync();
  return 0;
}

const char* WindowBackendName() {
  Backend* backend = ThreadBackend();
  return backend ? backend->Name() : "none";
}

namespace {
thread_local uint32_t t_beeps = 0;
}

// The window system's bell has one pitch and length; the arguments say what was meant.
int WindowBeep(uint32_t /*frequency*/, uint32_t /*milliseconds*/) {
  ++t_beeps;
  if (Backend* backend = ThreadBackend()) backend->Bell();
  return 0;
}

uint32_t WindowBeepCount() { return t_beeps; }
