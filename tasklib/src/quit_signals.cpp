// The signal handler only counts and writes one byte into a pipe, both async-signal-safe; the
// pipe's read end is a source of the task thread's one poll() wait, where the byte becomes the
// quit request the task's loop already knows.
#include "quit_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "tasklib/request.h"
#include "yaro/port.h"

namespace tasklib {
namespace {

constexpr int kSignalsUntilForced = 3;

int g_pipe[2] = {-1, -1};
std::atomic<int> g_signals{0};
static_assert(std::atomic<int>::is_always_lock_free, "used inside a signal handler");

void OnQuitSignal(int number) {
  const int saved_errno = errno;
  if (g_signals.fetch_add(1) + 1 >= kSignalsUntilForced) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(number, &fallback, nullptr);
    raise(number);
  }
  const char byte = 1;
  if (write(g_pipe[1], &byte, 1) < 0) {
    // A full pipe holds a quit already.
  }
  errno = saved_errno;
}

int QuitRequest(void*, int fd, short, _MESSAGE* record) {
  char bytes[64];
  bool any = false;
  while (read(fd, bytes, sizeof bytes) > 0) any = true;
  if (!any) return 0;
  record->code = MSG_REQUEST;
  record->command = CMD_QUIT;
  record->reply_port = nullptr;
  return 1;
}

}  // namespace

bool QuitSignalsWatch() {
  if (g_pipe[0] >= 0) return true;
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  if (WaitSourceAdd(g_pipe[0], POLLIN, QuitRequest, nullptr) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

}  // namespace tasklib
