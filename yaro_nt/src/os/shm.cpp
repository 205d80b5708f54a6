#include "os/shm.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "os/ownership.h"
#include "yaro/system.h"

namespace yaro::os {

std::string ObjectName(const char* name) {
  return "/yaro." + std::to_string(geteuid()) + "." + YaroInstanceName() + "." + name;
}

namespace {
// Plain characters: the runtime also opens objects while the process exits, after the
// destructors of thread-local objects have run.
thread_local char t_trouble[256];

// Keeps why the object failed (from errno), and fails.
int Refused(const std::string& object) {
  const int error = errno;
  struct stat st {};
  // Shared memory objects are the files of /dev/shm; a foreign one cannot even be opened.
  const std::string why = stat(("/dev/shm" + object).c_str(), &st) == 0 ? OwnershipTrouble(st, 077) : "";
  std::snprintf(t_trouble, sizeof t_trouble, "shared memory object %s%s%s", object.c_str(), why.empty() ? ": " : " ",
                why.empty() ? std::strerror(error) : why.c_str());
  errno = error;
  return -1;
}

// An existing object is trusted only when it is this user's and nobody else may write it.
int OpenOwn(const std::string& object) {
  t_trouble[0] = '\0';
  int fd = shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return Refused(object);
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(fd);
    errno = EACCES;
    return Refused(object);
  }
  return fd;
}
}  // namespace

const char* ShmLastTrouble() { return t_trouble; }

int ShmCreate(const char* name, size_t size, bool* existed) {
  const std::string object = ObjectName(name);
  *existed = false;
  t_trouble[0] = '\0';
  int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    *existed = true;
    return OpenOwn(object);
  }
  if (fd < 0) return Refused(object);
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    Refused(object);
    close(fd);
    shm_unlink(object.c_str());
    return -1;
  }
  return fd;
}

int ShmOpen(const char* name) { return OpenOwn(ObjectName(name)); }

size_t ShmSize(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

void ShmUnlink(const char* name) { shm_unlink(ObjectName(name).c_str()); }

void ShmUnlinkInstance(const char* keep) {
  // Shared memory objects are the files of /dev/shm.
  const std::string prefix = ObjectName("").substr(1);
  DIR* dir = opendir("/dev/shm");
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    const std::string file = entry->d_name;
    if (file.compare(0, prefix.size(), prefix) != 0 || file.substr(prefix.size()) == keep) continue;
    shm_unlink(("/" + file).c_str());
  }
  closedir(dir);
}

namespace {
std::once_flag g_reserve_once;
bool g_reserved = false;
// The parts of the reservation that hold segments: start -> end. Function-local, because the
// runtime attaches while the library is still being loaded.
std::mutex g_mapped_lock;
std::map<uintptr_t, uintptr_t>& Mapped() {
  static std::map<uintptr_t, uintptr_t> mapped;
  return mapped;
}

bool InsideReservation(uintptr_t base, size_t size) {
  return g_reserved && base >= kAnchorBase && size <= kPublicRangeEnd - base;
}

bool Overlaps(uintptr_t base, uintptr_t end) {
  auto next = Mapped().lower_bound(base);
  if (next != Mapped().end() && next->first < end) return true;
  return next != Mapped().begin() && std::prev(next)->second > base;
}

uintptr_t PageEnd(uintptr_t base, size_t size) { return base + (size + 4095) / 4096 * 4096; }
}  // namespace

bool ReservePublicRange() {
  std::call_once(g_reserve_once, [] {
    void* want = reinterpret_cast<void*>(kAnchorBase);
    void* got = mmap(want, kPublicRangeEnd - kAnchorBase, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    g_reserved = (got == want);
    if (got != MAP_FAILED && got != want) munmap(got, kPublicRangeEnd - kAnchorBase);
  });
  return g_reserved;
}

void* MapFixed(int fd, uintptr_t base, size_t size) {
  if (!ReservePublicRange() || !InsideReservation(base, size)) return nullptr;
  std::lock_guard guard(g_mapped_lock);
  const uintptr_t end = PageEnd(base, size);
  // Only the free part of this process's own reservation may be replaced: an attach that
  // cannot get its address fails, it never maps over another segment.
  if (Overlaps(base, end)) return nullptr;
  void* got = mmap(reinterpret_cast<void*>(base), size, PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_FIXED, fd, 0);
  if (got == MAP_FAILED) return nullptr;
  Mapped()[base] = end;
  return got;
}

bool MappedAt(uintptr_t base) {
  std::lock_guard guard(g_mapped_lock);
  return Mapped().count(base) != 0;
}

void UnmapFixed(uintptr_t base, size_t size) {
  if (!InsideReservation(base, size)) return;
  std::lock_guard guard(g_mapped_lock);
  const uintptr_t end = PageEnd(base, size);
  for (auto it = Mapped().lower_bound(base); it != Mapped().end() && it->first < end;) it = Mapped().erase(it);
  mmap(reinterpret_cast<void*>(base), end - base, PROT_NONE,
       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
}

void* MapAnywhere(int fd, size_t size) {
  void* got = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return got == MAP_FAILED ? nullptr : got;
}

void UnmapAnywhere(void* address, size_t size) { munmap(address, size); }

void* PrivatePages(size_t size) {
  void* got = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return got == MAP_FAILED ? nullptr : got;
}

}  // namespace yaro::os
