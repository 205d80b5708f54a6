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
#include <unordered_map>

#include "os/process.h"
#include "yaro/system.h"

namespace yaro::os {
namespace {

enum : uint32_t { kWake = 1, kSignal = 3 };

struct Datagram {
  uint32_t kind;
  uint32_t value;
};

// Connected sockets a process keeps for waking others.
constexpr size_t kSendersKept = 64;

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

// Sockets connected to the channels this process has woken, by (pid, tid): the channel's file
// name is looked up once, not at every wake-up. Function-local, like the directory.
struct Senders {
  std::mutex lock;
  std::unordered_map<uint64_t, int> connected;
};
Senders& TheSenders() {
  static auto* senders = new Senders;
  return *senders;
}

int Connect(int32_t pid, int32_t tid) {
  const std::string directory = Directory();
  if (directory.empty()) return -1;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_un address;
  const socklen_t length = ChannelAddress(directory, pid, tid, &address);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool Send(int32_t pid, int32_t tid, Datagram datagram) {
  Senders& senders = TheSenders();
  std::lock_guard guard(senders.lock);
  const uint64_t key = (uint64_t{static_cast<uint32_t>(pid)} << 32) | static_cast<uint32_t>(tid);
  // A cached socket whose channel has gone (its thread ended) is connected afresh once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto found = senders.connected.find(key);
    if (found == senders.connected.end()) {
      // Channels of threads long gone are only noticed when woken: start afresh now and then.
      if (senders.connected.size() >= kSendersKept) {
        for (const auto& [ignored, fd] : senders.connected) close(fd);
        senders.connected.clear();
      }
      const int fd = Connect(pid, tid);
      if (fd < 0) return false;
      found = senders.connected.emplace(key, fd).first;
    }
    const ssize_t sent = send(found->second, &datagram, sizeof datagram, MSG_NOSIGNAL);
    if (sent == sizeof datagram) return true;
    // A full channel already holds a wake-up, so a lost plain wake is harmless.
    if (sent < 0 && errno == EAGAIN) return datagram.kind == kWake;
    close(found->second);
    senders.connected.erase(found);
  }
  return false;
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
  // The last process of another instance may remove the folder between the two (it removes it
  // when empty): made again then.
  for (int attempt = 0;; ++attempt) {
    if (!MakePrivate(base, error)) return "";
    if (MakePrivate(directory, error)) break;
    if (attempt == 3) return "";
  }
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

void WakeDirectoryRemove() {
  const std::string directory = Directory();
  if (directory.empty()) return;
  RemoveChannels("");
  rmdir(directory.c_str());
  // Fails while another instance has its directory there.
  rmdir(directory.substr(0, directory.find_last_of('/')).c_str());
}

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

bool DrainWakes() {
  if (t_channel.fd < 0) return false;
  // Up to a batch per system call; a channel that held more stays readable for the next wait.
  constexpr unsigned kBatch = 16;
  Datagram datagrams[kBatch];
  iovec pieces[kBatch];
  mmsghdr headers[kBatch] = {};
  for (unsigned i = 0; i < kBatch; ++i) {
    pieces[i] = {&datagrams[i], sizeof datagrams[i]};
    headers[i].msg_hdr.msg_iov = &pieces[i];
    headers[i].msg_hdr.msg_iovlen = 1;
  }
  const int received = recvmmsg(t_channel.fd, headers, kBatch, MSG_DONTWAIT, nullptr);
  for (int i = 0; i < received; ++i)
    if (headers[i].msg_len == sizeof(Datagram) && datagrams[i].kind == kSignal) t_channel.signals.push_back(datagrams[i].value);
  return received == static_cast<int>(kBatch);
}

bool TakePortSignal(uint32_t* value) {
  if (t_channel.signals.empty()) return false;
  *value = t_channel.signals.front();
  t_channel.signals.pop_front();
  return true;
}

}  // namespace yaro::os
