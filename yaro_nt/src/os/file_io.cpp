#include "os/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace yaro::os {
namespace {

// Sharing between opens of one file: each open holds shared open-file-description locks on
// marker bytes far beyond any data, one for each access it has and one for each access it
// denies. An open then conflicts with another when one's access byte meets the other's deny
// byte. The markers are taken first and checked afterwards, so two racing opens that
// conflict both fail rather than both succeed.
constexpr off_t kShareMarkers = INT64_MAX - 16;
constexpr off_t kAccessRead = kShareMarkers, kAccessWrite = kShareMarkers + 1;
constexpr off_t kDenyRead = kShareMarkers + 2, kDenyWrite = kShareMarkers + 3;

bool LockMarker(int fd, off_t marker) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = marker;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// True when another open holds the marker.
bool MarkerHeld(int fd, off_t marker) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = marker;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

bool ShareAllowed(int fd, const OpenRequest& r) {
  // File systems without these locks, and files this user may only write, get no sharing
  // rules rather than no files.
  if ((r.read && !LockMarker(fd, kAccessRead)) || (r.write && !LockMarker(fd, kAccessWrite)) ||
      (!r.others_read && !LockMarker(fd, kDenyRead)) || (!r.others_write && !LockMarker(fd, kDenyWrite)))
    return errno == EINVAL || errno == ENOLCK || errno == EBADF;
  if (r.read && MarkerHeld(fd, kDenyRead)) return false;
  if (r.write && MarkerHeld(fd, kDenyWrite)) return false;
  if (!r.others_read && MarkerHeld(fd, kAccessRead)) return false;
  if (!r.others_write && MarkerHeld(fd, kAccessWrite)) return false;
  return true;
}

// Writers open for reading too where they may: the sharing locks need a readable descriptor.
// The runtime itself refuses reads the caller did not ask for.
int OpenFlags(const OpenRequest& r, bool write_only) {
  // Non-blocking, so that opening a named pipe or a device never waits for its other end; the
  // descriptor is made blocking again once open.
  int flags = O_CLOEXEC | O_NONBLOCK;
  flags |= r.write ? (write_only ? O_WRONLY : O_RDWR) : O_RDONLY;
  if (r.write_through) flags |= O_DSYNC;
  if (r.no_follow) flags |= O_NOFOLLOW;
  switch (r.creation) {
    case Creation::kOpenExisting: break;
    case Creation::kOpenAlways: flags |= O_CREAT; break;
    case Creation::kTruncateExisting: break;  // truncated after the sharing check
    case Creation::kCreateAlways: flags |= O_CREAT; break;
    case Creation::kCreateNew: flags |= O_CREAT | O_EXCL; break;
  }
  return flags;
}

Time TimeOf(const struct statx_timestamp& t) { return {t.tv_sec, t.tv_nsec}; }

struct FsName {
  long magic;
  const char* name;
};
constexpr FsName kFileSystems[] = {
    {EXT4_SUPER_MAGIC, "ext4"}, {XFS_SUPER_MAGIC, "xfs"},     {BTRFS_SUPER_MAGIC, "btrfs"},
    {TMPFS_MAGIC, "tmpfs"},     {NFS_SUPER_MAGIC, "nfs"},     {OVERLAYFS_SUPER_MAGIC, "overlay"},
    {MSDOS_SUPER_MAGIC, "vfat"}, {0x5346544e, "ntfs"},        {0x65735546, "fuse"},
};

// The crash seam: writes left before the power goes (negative: never).
struct WriteCut {
  long writes_left = -1;
  bool torn = false;
  bool down = false;
};
WriteCut g_cut;

// True when the disk no longer takes anything.
bool PowerDown() { return g_cut.down; }

// How many bytes of a write reach the disk: all of them, or (at the cut) part or none.
size_t BytesBeforeCut(size_t count) {
  if (g_cut.down) return 0;
  if (g_cut.writes_left < 0) return count;
  if (g_cut.writes_left-- > 0) return count;
  g_cut.down = true;
  return g_cut.torn ? count / 2 : 0;
}

}  // namespace

void WriteCutSet(long writes, bool torn) { g_cut = WriteCut{writes, torn, false}; }

int OpenFile(const std::string& path, const OpenRequest& request) {
  const mode_t mode = static_cast<mode_t>(request.mode & 07777);
  int fd = open(path.c_str(), OpenFlags(request, false), mode);
  if (fd < 0 && errno == EACCES && request.write) fd = open(path.c_str(), OpenFlags(request, true), mode);
  if (fd < 0) return -errno;
  const int status = fcntl(fd, F_GETFL);
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    return -EISDIR;
  }
  if (!ShareAllowed(fd, request)) {
    close(fd);
    return -EBUSY;
  }
  // Truncation waits until the sharing rules allowed this open.
  if ((request.creation == Creation::kTruncateExisting || request.creation == Creation::kCreateAlways) &&
      ftruncate(fd, 0) != 0) {
    const int error = errno;
    close(fd);
    return -error;
  }
  if (request.sequential) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (request.random) posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  return fd;
}

int CloseFile(int fd) { return close(fd) == 0 ? 0 : -errno; }

long ReadFile(int fd, void* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = read(fd, static_cast<char*>(data) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done ? static_cast<long>(done) : -errno;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

long WriteFile(int fd, const void* data, size_t count) {
  const size_t allowed = BytesBeforeCut(count);
  size_t done = 0;
  while (done < allowed) {
    const ssize_t n = write(fd, static_cast<const char*>(data) + done, allowed - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    done += static_cast<size_t>(n);
  }
  return allowed < count ? -EIO : static_cast<long>(done);
}

long ReadFileAt(int fd, void* data, size_t count, int64_t position) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = pread(fd, static_cast<char*>(data) + done, count - done, static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done ? static_cast<long>(done) : -errno;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

long WriteFileAt(int fd, const void* data, size_t count, int64_t position) {
  const size_t allowed = BytesBeforeCut(count);
  size_t done = 0;
  while (done < allowed) {
    const ssize_t n =
        pwrite(fd, static_cast<const char*>(data) + done, allowed - done, static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    done += static_cast<size_t>(n);
  }
  return allowed < count ? -EIO : static_cast<long>(done);
}

int TruncateFile(int fd, int64_t size) {
  if (PowerDown()) return -EIO;
  return ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : -errno;
}

int ReserveFile(int fd, int64_t position, int64_t length) {
  if (PowerDown()) return -EIO;
  if (length <= 0 || fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(position), static_cast<off_t>(length)) == 0)
    return 0;
  return errno == EOPNOTSUPP || errno == ENOSYS ? 0 : -errno;
}

int64_t SeekFile(int fd, int64_t offset, int whence) {
  const off_t at = lseek(fd, offset, whence);
  return at < 0 ? -errno : at;
}

int64_t FileSizeOf(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? info.st_size : -errno;
}

int Stat(const std::string& path, Entry* entry) {
  struct statx info {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return -errno;
  entry->directory = S_ISDIR(info.stx_mode);
  entry->regular = S_ISREG(info.stx_mode);
  entry->read_only = (info.stx_mode & S_IWUSR) == 0;
  entry->size = static_cast<int64_t>(info.stx_size);
  entry->access = TimeOf(info.stx_atime);
  entry->write = TimeOf(info.stx_mtime);
  // Without a birth time the last status change is the closest the system knows.
  entry->creation = (info.stx_mask & STATX_BTIME) ? TimeOf(info.stx_btime) : TimeOf(info.stx_ctime);
  return 0;
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0755) == 0 ? 0 : -errno; }

int Unlink(const std::string& path) {
  if (PowerDown()) return -EIO;
  return unlink(path.c_str()) == 0 ? 0 : -errno;
}

int Rename(const std::string& from, const std::string& to) {
  if (PowerDown()) return -EIO;
  return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : -errno;
}

int SyncFile(int fd) {
  if (PowerDown()) return -EIO;
  if (fdatasync(fd) == 0) return 0;
  return -errno;
}

int SyncDirectory(const std::string& directory) {
  if (PowerDown()) return -EIO;
  const int fd = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  const int result = fsync(fd) == 0 ? 0 : -errno;
  close(fd);
  return result;
}

int ReplaceFile(const std::string& path, const void* data, size_t size, unsigned new_mode) {
  const size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return -EISDIR;
  // mkostemp creates the file with O_EXCL under a name nobody could foresee: a link or file
  // planted beside the target is never opened, let alone written through.
  std::string temporary = directory + "." + name + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return -errno;
  struct stat target {};
  const mode_t mode = lstat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode) ? target.st_mode & 07777
                                                                                   : static_cast<mode_t>(new_mode & 07777);
  int result = fchmod(fd, mode) == 0 ? 0 : -errno;
  if (result == 0) {
    const long written = WriteFile(fd, data, size);
    if (written < 0) result = static_cast<int>(written);
  }
  if (result == 0) result = fsync(fd) == 0 ? 0 : -errno;
  if (close(fd) != 0 && result == 0) result = -errno;
  if (result == 0 && rename(temporary.c_str(), path.c_str()) != 0) result = -errno;
  if (result != 0) {
    unlink(temporary.c_str());
    return result;
  }
  SyncDirectory(directory);
  return 0;
}

void* DirOpen(const std::string& path) { return opendir(path.empty() ? "." : path.c_str()); }

bool DirNext(void* scan, std::string* name) {
  const dirent* entry = readdir(static_cast<DIR*>(scan));
  if (!entry) return false;
  *name = entry->d_name;
  return true;
}

void DirClose(void* scan) {
  if (scan) closedir(static_cast<DIR*>(scan));
}

int VolumeOf(const std::string& path, Volume* volume) {
  struct statvfs space {};
  struct statfs kind {};
  if (statvfs(path.c_str(), &space) != 0 || statfs(path.c_str(), &kind) != 0) return -errno;
  volume->block_size = space.f_frsize ? space.f_frsize : space.f_bsize;
  volume->total_blocks = space.f_blocks;
  volume->free_blocks = space.f_bavail;
  volume->serial = static_cast<uint32_t>(space.f_fsid);
  volume->max_component = static_cast<uint32_t>(space.f_namemax);
  const char* name = "unknown";
  for (const FsName& fs : kFileSystems)
    if (fs.magic == static_cast<long>(kind.f_type)) name = fs.name;
  std::snprintf(volume->file_system, sizeof volume->file_system, "%s", name);
  return 0;
}

std::string WorkingDirectory() {
  std::vector<char> buffer(PATH_MAX);
  if (!getcwd(buffer.data(), buffer.size())) return "./";
  std::string dir = buffer.data();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string MatchCase(const std::string& path, size_t fixed) {
  std::string result = path.substr(0, fixed);
  size_t at = fixed;
  while (at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (!part.empty() && part != "." && part != "..") {
      struct stat info {};
      if (lstat((result + part).c_str(), &info) != 0 && errno == ENOENT) {
        // The first match in sorted order, so that the choice does not depend on the disk.
        std::string best;
        if (DIR* dir = opendir(result.empty() ? "." : result.c_str())) {
          while (const dirent* entry = readdir(dir))
            if (strcasecmp(entry->d_name, part.c_str()) == 0 && (best.empty() || best > entry->d_name))
              best = entry->d_name;
          closedir(dir);
        }
        if (!best.empty()) part = best;
      }
    }
    result += part;
    if (end < path.size()) result += '/';
    at = end + 1;
  }
  return result;
}

LocalTime ToLocal(Time time) {
  const time_t seconds = static_cast<time_t>(time.seconds);
  struct tm parts {};
  localtime_r(&seconds, &parts);
  return {parts.tm_year + 1900, parts.tm_mon + 1,  parts.tm_mday, parts.tm_hour,
          parts.tm_min,         parts.tm_sec,      static_cast<int>(time.nanoseconds / 1000000)};
}

}  // namespace yaro::os
