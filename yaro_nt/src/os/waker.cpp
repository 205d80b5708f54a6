#include "os/waker.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>

#include "os/process.h"
#include "yaro/system.h"

namespace yaro::os {
namespace {

enum : uint32_t { kWake = 1, kSignal = 3 };

struct Datagram {
  uint32_t kind;
  uint32_t value;
};

socklen_t ChannelAddress(int32_t pid, int32_t tid, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // Abstract name: a leading NUL, never a file; it vanishes with the socket.
  int n = std::snprintf(address->sun_path + 1, sizeof address->sun_path - 1, "yaro.%s.%d.%d",
                        YaroInstanceName(), pid, tid);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

struct ThreadChannel {
  int fd = -1;
  std::deque<uint32_t> signals;
  ~ThreadChannel() {
    if (fd >= 0) close(fd);
  }
};

thread_local ThreadChannel t_channel;

int SenderSocket() {
  static const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  return fd;
}

bool Send(int32_t pid, int32_t tid, Datagram datagram) {
  sockaddr_un address;
  const socklen_t length = ChannelAddress(pid, tid, &address);
  // A full channel already holds a wake-up, so a lost plain wake is harmless.
  ssize_t sent = sendto(SenderSocket(), &datagram, sizeof datagram, MSG_NOSIGNAL,
                        reinterpret_cast<sockaddr*>(&address), length);
  return sent == sizeof datagram || (sent < 0 && errno == EAGAIN && datagram.kind == kWake);
}

}  // namespace

int ThreadWakeFd() {
  if (t_channel.fd >= 0) return t_channel.fd;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_un address;
  const socklen_t length = ChannelAddress(CurrentPid(), CurrentTid(), &address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  t_channel.fd = fd;
  return fd;
}

bool WakeThread(int32_t pid, int32_t tid) { return Send(pid, tid, {kWake, 0}); }

bool SignalThread(int32_t pid, int32_t tid, uint32_t value) {
  return Send(pid, tid, {kSignal, value});
}

void DrainWakes() {
  if (t_channel.fd < 0) return;
  Datagram datagram;
  ssize_t n;
  while ((n = recv(t_channel.fd, &datagram, sizeof datagram, 0)) >= 0)
    if (n == sizeof datagram && datagram.kind == kSignal) t_channel.signals.push_back(datagram.value);
}

bool TakePortSignal(uint32_t* value) {
  if (t_channel.signals.empty()) return false;
  *value = t_channel.signals.front();
  t_channel.signals.pop_front();
  return true;
}

}  // namespace yaro::os
