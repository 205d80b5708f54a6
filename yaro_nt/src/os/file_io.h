// Files, directories and volumes of the system, for the runtime's file API. Results that can
// fail are the value or -errno.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace yaro::os {

enum class Creation { kOpenExisting, kOpenAlways, kTruncateExisting, kCreateAlways, kCreateNew };

struct OpenRequest {
  bool read = false;
  bool write = false;
  Creation creation = Creation::kOpenExisting;
  bool others_read = false;   // sharing: what other opens of the file may do
  bool others_write = false;
  bool write_through = false;
  bool sequential = false;
  bool random = false;
  bool no_follow = false;  // a link at the path is refused (-ELOOP), never followed
  unsigned mode = 0644;    // of a file the open creates
};

// Opens the file; fails with -EBUSY when the sharing of this or an earlier open of the same
// file forbids it (as long as that open stays open).
int OpenFile(const std::string& path, const OpenRequest& request);
int CloseFile(int fd);
long ReadFile(int fd, void* data, size_t count);
long WriteFile(int fd, const void* data, size_t count);
// Reads or writes at a position, leaving the file pointer alone; the bytes done or -errno.
long ReadFileAt(int fd, void* data, size_t count, int64_t position);
long WriteFileAt(int fd, const void* data, size_t count, int64_t position);
// Sets the file's size. 0 or -errno.
int TruncateFile(int fd, int64_t size);
// Reserves the disk space of a range without changing the file's size, so that later writes
// into it cannot run out of space; file systems that cannot reserve accept the call. 0 or
// -errno (-ENOSPC when the disk is full).
int ReserveFile(int fd, int64_t position, int64_t length);

// Crash tests: after `writes` more writes (WriteFile, WriteFileAt) the power goes: the next
// write leaves only its first half on the disk when `torn`, nothing otherwise, and fails with
// -EIO, as does every later write, sync, truncation, reservation, rename or unlink, until
// the cut is set again. A negative count restores the disk.
void WriteCutSet(long writes, bool torn);
int64_t SeekFile(int fd, int64_t offset, int whence);
int64_t FileSizeOf(int fd);

// Times as seconds and nanoseconds since the epoch.
struct Time {
  int64_t seconds;
  int64_t nanoseconds;
};

struct Entry {
  bool directory = false;
  bool regular = false;
  bool read_only = false;
  int64_t size = 0;
  Time creation{}, access{}, write{};
};

// Information on a path (following links); 0 or -errno.
int Stat(const std::string& path, Entry* entry);
bool IsDirectory(const std::string& path);
int MakeDirectory(const std::string& path);
int Unlink(const std::string& path);
// Moves a file; never replaces an existing target (-EEXIST).
int Rename(const std::string& from, const std::string& to);

// Replaces the file at path whole with data: the data goes to a new file created exclusively
// under a random name in the same directory (never through a link or a file planted there),
// is synced, and is renamed over path (a link at path is replaced, not followed); the
// directory is synced after. The new file keeps the permission bits of the regular file it
// replaces, else gets new_mode. A reader sees the old file or the new one, never a part; on
// failure the old file stays and the temporary file is removed. 0 or -errno.
int ReplaceFile(const std::string& path, const void* data, size_t size, unsigned new_mode);
// Forces what was written to the file to the disk (data and size, fdatasync). 0 or -errno.
int SyncFile(int fd);
// Forces a directory's entries (a file created or renamed in it) to the disk. 0 or -errno.
int SyncDirectory(const std::string& directory);

// Directory scans.
void* DirOpen(const std::string& path);
// The next name, or false at the end.
bool DirNext(void* scan, std::string* name);
void DirClose(void* scan);

struct Volume {
  uint64_t block_size;
  uint64_t total_blocks;
  uint64_t free_blocks;  // available to this user
  uint32_t serial;
  uint32_t max_component;
  char file_system[16];
};
int VolumeOf(const std::string& path, Volume* volume);

// The working directory, with a trailing '/'.
std::string WorkingDirectory();

// Finds the existing spelling of each component of path after its first `fixed` characters,
// ignoring case, where the exact spelling does not exist. Components that do not exist in any
// spelling are kept as they are.
std::string MatchCase(const std::string& path, size_t fixed);

// Local broken-down time of a moment.
struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime ToLocal(Time time);

}  // namespace yaro::os
