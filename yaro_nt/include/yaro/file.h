// Assigns (logical directory names ending in ':'), YARO paths and the file API on top of them.
// Every call reports failures as negative codes of one table (below).
#pragma once
#include <cstddef>
#include <cstdint>

#include "yaro/list.h"

// Error codes of the file API. A system error n (an errno value) without a code of its own is
// reported as kFileErrSystemBase - n.
constexpr int kFileErrFailed = -1;        // general failure, or a handle of the wrong kind
constexpr int kFileErrRead = -2;          // read failed, or no line could be read
constexpr int kFileErrNullHandle = -3;
constexpr int kFileErrNoBuffer = -4;      // the operation needs a buffer and the file has none
constexpr int kFileErrBufferSmall = -5;
constexpr int kFileErrNotFound = -6;      // file not found
constexpr int kFileErrPathNotFound = -7;
constexpr int kFileErrInvalidDrive = -8;  // or no volume with that label
constexpr int kFileErrDiskFull = -14;
constexpr int kFileErrExists = -15;
constexpr int kFileErrSeek = -16;         // seek failed, or unknown seek mode
constexpr int kFileErrSeekNegative = -17;
constexpr int kFileErrSeekBeyond = -18;   // beyond the end (FileDB: record beyond the end)
constexpr int kFileErrNotReady = -20;
constexpr int kFileErrSystemBase = -1000;
// The system error reported when an open handle no longer refers to a valid file (the file
// system went away under it); FileDB reads report it as kFileErrSystemBase - 1006.
constexpr int kSystemErrorInvalidFile = 1006;

// Handle kinds: every file-like handle begins with its 16-bit kind.
constexpr uint16_t kFileKindOpen = 1;
constexpr uint16_t kFileKindDB = 2;
constexpr uint16_t kFileKindFind = 3;
constexpr uint16_t kFileKindLock = 4;

// FileOpen flags.
constexpr uint32_t FILEF_READ = 0x10;
constexpr uint32_t FILEF_WRITE = 0x20;
constexpr uint32_t FILEF_OPEN_ALWAYS = 0x100;     // open, creating when missing
constexpr uint32_t FILEF_TRUNCATE = 0x200;        // open and truncate an existing file
constexpr uint32_t FILEF_CREATE_ALWAYS = 0x300;   // create, replacing an existing file
constexpr uint32_t FILEF_CREATE_NEW = 0x400;      // 0x400-0x700: fail when it exists
constexpr uint32_t FILEF_CREATION_MASK = 0x700;
constexpr uint32_t FILEF_APPEND = 0x800;
constexpr uint32_t FILEF_SHARE_WRITE = 0x1000;    // also 0x6000
constexpr uint32_t FILEF_SHARE_READ = 0x2000;     // also 0x5000
constexpr uint32_t FILEF_EXCLUSIVE = 0x3000;      // also 0x4000
constexpr uint32_t FILEF_SHARE_ALL = 0x7000;
constexpr uint32_t FILEF_SHARE_MASK = 0x7000;
constexpr uint32_t FILEF_WRITE_THROUGH = 0x400000;
constexpr uint32_t FILEF_SEQUENTIAL = 0x800000;
constexpr uint32_t FILEF_RANDOM = 0x1000000;

// FileSeek modes (low 4 bits).
constexpr int FILE_SEEK_START = 0;
constexpr int FILE_SEEK_CURRENT = 1;
constexpr int FILE_SEEK_END = 2;

// FileFindOpen flags: which entries besides plain files a scan returns.
constexpr uint32_t FILEFIND_HIDDEN = 0x20000;
constexpr uint32_t FILEFIND_DIRECTORIES = 0x40000;
constexpr uint32_t FILEFIND_SYSTEM = 0x80000;

// Attribute bits of scanned entries and file information.
constexpr uint32_t FILEATTR_READONLY = 0x01;
constexpr uint32_t FILEATTR_HIDDEN = 0x02;  // a name beginning with '.'
constexpr uint32_t FILEATTR_SYSTEM = 0x04;  // neither a regular file nor a directory
constexpr uint32_t FILEATTR_VOLUME = 0x08;
constexpr uint32_t FILEATTR_DIRECTORY = 0x10;
constexpr uint32_t FILEATTR_ARCHIVE = 0x20;

// Valid flags of a volume information record; also the flags that ask for them.
constexpr uint32_t VOLINFO_DRIVE = 0x01;
constexpr uint32_t VOLINFO_VOLUME = 0x06;
constexpr uint32_t VOLINFO_SPACE = 0x40;
constexpr uint32_t VOLINFO_FREE_BYTES = 0x80;

constexpr int kAssignTextMax = 255;  // name and target, without the NUL
constexpr size_t kPathBufferSize = 256;

// One assign of the shared table, in public memory, sorted by name ignoring case.
struct _ASSIGN {
  YaroNode link;
  uint8_t reserved[16];
  char name[256];    // with the trailing colon
  char target[256];  // a YARO path or a system path
};

// A buffer made by FileBufCreate; its data area follows the header.
struct FileBuffer {
  FileBuffer* next;
  uint32_t reserved;
  int64_t cached_position;  // -1: nothing cached
  uint32_t cached_length;
  uint32_t capacity;
};
inline uint8_t* FileBufData(FileBuffer* buffer) { return reinterpret_cast<uint8_t*>(buffer + 1); }

// An open file (kind 1).
struct _FILE {
  uint16_t kind;
  uint16_t flags;
  int32_t system_handle;  // the descriptor, -1 once closed
  int64_t system_position;
  uint32_t open_flags;
  int32_t last_error;  // -2 after a failed read, -1 after a failed write
  int64_t logical_position;
  FileBuffer* buffers;
};

// A file stamp: day number and milliseconds of the day. Only ever compared with an earlier
// stamp of the same file.
struct FileStamp {
  int32_t day;
  int32_t milliseconds;
};

// Volume information (FileQuerySysInfo, FileGetSysInfo, and FileLock of a volume).
struct VolumeInfo {
  uint32_t valid;
  uint16_t drive;  // A = 1; 0 = the current drive
  char root[4];    // "X:\"
  uint16_t reserved0;
  char label[32];
  uint32_t reserved1;
  uint32_t serial;
  uint32_t reserved2;
  uint32_t file_system_flags;
  uint32_t reserved3;
  char file_system[16];
  uint32_t max_component;
  uint32_t one;
  uint32_t sectors_times_clusters;
  uint32_t bytes_per_sector;
  uint32_t sectors_per_cluster;
  uint32_t total_clusters;
  uint32_t used_clusters;
  uint32_t free_clusters;
  uint64_t free_bytes;
};

// File information of a file or directory.
struct FileInfo {
  FileStamp creation;
  FileStamp last_access;
  FileStamp last_write;
  uint32_t reserved;
  uint32_t size_low;
  uint32_t size_high;
  uint32_t size_low_again;
  uint32_t size_high_again;
  uint32_t attributes;
  uint32_t zero;
};

// File information (kind 4) made by FileLock: of a file or directory, or of a volume.
struct _FILELOCK {
  uint16_t kind;
  uint16_t is_volume;
  union {
    FileInfo file;
    VolumeInfo volume;
  };
};

// A directory scan (kind 3).
struct _FILEFIND {
  uint16_t kind;
  uint16_t flags;  // bit 0: the entry found by FileFindOpen was returned
  uint32_t find_flags;
  int64_t size;
  uint32_t attributes;
  FileStamp creation;
  FileStamp last_access;
  FileStamp last_write;
  char name[256];
  void* system_scan;
};

// Assigns
_ASSIGN* FileAssignSet(const char* name, const char* target);
_ASSIGN* FileAssignFind(char* output, const char* path);
char* FileAssignGet(char* path);
_ASSIGN* FileAssignNext(_ASSIGN* entry);
// Re-reads the registry: replaces the assign table and the drive table with what it holds.
// The runtime does this once when it creates the public memory. Returns the number of assigns
// loaded, or -1 when the registry cannot be read.
int FileRegistryLoad();
// The registry file in use: $YARO_REGISTRY, else $XDG_CONFIG_HOME/yaro/registry, else
// ~/.config/yaro/registry.
const char* FileRegistryPath();
// Why the calling thread's last registry write (FileAssignSet, a drive change) was refused,
// naming the file: its lock or the registry is another user's or open to others, the lock
// stays taken, or the file cannot be written. Empty when that write succeeded (or had
// nothing to change). The runtime also prints the reason on standard error.
const char* FileRegistryRefusal();

// Paths
// Expands the assigns of a YARO path and converts it to the drive-letter form; in place when
// given one buffer (or the same twice). Null on an assign loop.
char* FilePathToDos(char* output, const char* input);
// The system (Linux) path a YARO path leads to, through the assigns and the drive table.
// Returns 0, or an error code (path not found, invalid drive, buffer too small).
int FilePathToSystem(char* output, size_t size, const char* path);

// Files. Calls taking a directory and a name join them, expand the assigns and convert the
// result. Given a non-empty directory, the name must be a plain file name inside it (no
// separator, no colon, not "." or ".."); a caller opening a path of its own passes no directory.
_FILE* FileOpen(void* owner, const char* directory, const char* name, uint32_t flags);
int FileClose(void* handle);
long FileRead(_FILE* file, void* destination, long count);
long FileWrite(_FILE* file, const void* source, long count);
int FileReadLine(_FILE* file, char* buffer, int size);
int FilePrintF(_FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
int FilePutStr(_FILE* file, const char* text);
int FilePutChar(_FILE* file, int character);
int FileSeek(_FILE* file, int64_t offset, int mode);
int64_t FilePos(_FILE* file);
int64_t FileSize(void* handle);
int FileEOF(_FILE* file);
int FileFlush(void* handle);
FileBuffer* FileBufCreate(_FILE* file, uint32_t capacity);
int FileDelete(const char* directory, const char* name);
int FileRename(const char* new_directory, const char* new_name, const char* old_directory,
               const char* old_name);
int FileDirCreate(const char* path);
// Replaces a file whole with `size` bytes of data, so that a reader (or a power cut) leaves
// either the old file or the new one, never a part. The data is written to a new file that is
// created exclusively under an unforeseeable name in the same directory (a link or file
// planted there is never followed or written), synced to the disk, and renamed over the
// target. A new file is readable by others (0644); an existing one keeps its permission bits.
// Returns 0, or an error code (path errors as FileOpen, -14 disk full, kFileErrSystemBase - n);
// on failure the old file is left as it was and nothing else remains.
int FileReplace(const char* directory, const char* name, const void* data, long size);

// Directory scans
_FILEFIND* FileFindOpen(const char* directory, const char* pattern, uint32_t flags);
const char* FileFindNext(_FILEFIND* scan);
uint32_t FileFindAttribute(_FILEFIND* scan);
int64_t FileFindSize(_FILEFIND* scan);
int FileFindClose(_FILEFIND* scan);

// File information and volumes
_FILELOCK* FileLock(const char* directory, const char* name);
int FileUnLock(_FILELOCK* record);
int FileQuerySysInfo(const char* drive, VolumeInfo* record, uint32_t flags);
int FileGetSysInfo(const char* path, VolumeInfo* record, uint32_t flags);
int FileSetSysInfo(const char* drive, const VolumeInfo* record);

// Crash tests: after `writes` more system writes of this process's files, the power goes:
// the next write leaves only its first half on the disk when torn is non-zero (nothing
// otherwise) and fails, as does every later write, sync, rename, deletion or truncation, until
// the cut is set again. A negative count gives the disk back. Returns 0.
int FileWriteCut(long writes, int torn);

// Errors
int FileErrorOS2Convert(int system_error);
int FileErrorClear(void* handle);
