#include "os/waker.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "os/process.h"
#include "yaro/system.h"

namespace yaro::os {
namespace {

enum : uint32_t { kWake = 1, kSignal = 3 };

struct Datagram {
  uint32_t kind;
  uint32_t value;
};

// Room a channel's file name needs behind the directory: "/<pid>.<tid>".
constexpr size_t kChannelNameRoom = 1 + 10 + 1 + 10;

std::mutex g_directory_lock;
// The instance's wake-up directory; empty until attached. Function-local: the runtime attaches
// while the library is still being loaded.
std::string& DirectoryStorage() {
  static auto* directory = new std::string;
  return *directory;
}

std::string Directory() {
  std::lock_guard guard(g_directory_lock);
  return DirectoryStorage();
}

// A directory fit to hold channels: a real directory of this user that nobody else may enter.
bool Private(const std::string& path, std::string* error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = path + " is not a directory";
    return false;
  }
  if (st.st_uid != geteuid()) {
    *error = path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *error = path + " has mode " + mode + ", not 0700";
    return false;
  }
  return true;
}

bool MakePrivate(const std::string& path, std::string* error) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  return Private(path, error);
}

bool Fits(const std::string& directory) { return directory.size() + kChannelNameRoom < sizeof(sockaddr_un{}.sun_path); }

void Use(const std::string& directory) {
  std::lock_guard guard(g_directory_lock);
  DirectoryStorage() = directory;
}

socklen_t ChannelAddress(const std::string& directory, int32_t pid, int32_t tid, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  const int n = std::snprintf(address->sun_path, sizeof address->sun_path, "%s/%d.%d", directory.c_str(), pid, tid);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + 1);
}

struct ThreadChannel {
  int fd = -1;
  std::string path;
  std::deque<uint32_t> signals;
  ~ThreadChannel() {
    if (fd < 0) return;
    close(fd);
    unlink(path.c_str());
  }
};

thread_local ThreadChannel t_channel;

int SenderSocket() {
  static const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  return fd;
}

bool Send(int32_t pid, int32_t tid, Datagram datagram) {
  const std::string directory = Directory();
  if (directory.empty()) return false;
  sockaddr_un address;
  const socklen_t length = ChannelAddress(directory, pid, tid, &address);
  // A full channel already holds a wake-up, so a lost plain wake is harmless.
  ssize_t sent = sendto(SenderSocket(), &datagram, sizeof datagram, MSG_NOSIGNAL,
                        reinterpret_cast<sockaddr*>(&address), length);
  return sent == sizeof datagram || (sent < 0 && errno == EAGAIN && datagram.kind == kWake);
}

// Unlinks the channels whose names start with prefix ("" for all).
void RemoveChannels(const std::string& prefix) {
  const std::string directory = Directory();
  if (directory.empty()) return;
  DIR* dir = opendir(directory.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    const std::string file = entry->d_name;
    if (file == "." || file == ".." || file.compare(0, prefix.size(), prefix) != 0) continue;
    unlink((directory + "/" + file).c_str());
  }
  closedir(dir);
}

}  // namespace

std::string WakeDirectoryCreate(std::string* error) {
  const std::string instance = YaroInstanceName();
  std::string base;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    std::string ignored;
    if (Private(runtime, &ignored) && Fits(std::string(runtime) + "/yaro/" + instance))
      base = std::string(runtime) + "/yaro";
  }
  if (base.empty()) base = "/tmp/yaro-" + std::to_string(geteuid());
  const std::string directory = base + "/" + instance;
  if (!Fits(directory)) {
    *error = directory + ": name too long for a socket";
    return "";
  }
  if (!MakePrivate(base, error) || !MakePrivate(directory, error)) return "";
  Use(directory);
  return directory;
}

bool WakeDirectoryUse(const char* directory, std::string* error) {
  if (!directory[0] || !Fits(directory)) {
    *error = "the instance names no usable wake-up directory";
    return false;
  }
  if (!Private(directory, error)) return false;
  Use(directory);
  return true;
}

void WakeChannelsRemove(int32_t pid) { RemoveChannels(std::to_string(pid) + "."); }

void WakeChannelsRemoveAll() { RemoveChannels(""); }

int ThreadWakeFd() {
  if (t_channel.fd >= 0) return t_channel.fd;
  const std::string directory = Directory();
  if (directory.empty()) return -1;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_un address;
  const socklen_t length = ChannelAddress(directory, CurrentPid(), CurrentTid(), &address);
  // A file of this name can only be the channel of a dead thread that had the same ids: the
  // directory is this user's alone.
  unlink(address.sun_path);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  t_channel.fd = fd;
  t_channel.path = address.sun_path;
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
