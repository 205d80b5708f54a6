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

// Assigns. The table lives in public memory and is shared by every process of the instance;
// every call below attaches the process when needed and fails (null, or an error) when it
// cannot.

// Sets the assign `name` (it must hold a colon within its first 256 characters) to `target`
// (both cut to 255 characters), replacing an entry of that name (case ignored), and writes it
// to the registry. An empty or null target only removes the entry from the table (the registry
// keeps it). Returns the entry, which stays the table's; null for a bad name, a removal, or no
// public memory.
_ASSIGN* FileAssignSet(const char* name, const char* target);
// The assign that the path begins with, or null. With `output` (256 bytes) it also writes the
// path with that one assign expanded; without, the path must be the assign's name alone.
_ASSIGN* FileAssignFind(char* output, const char* path);
// Expands the assigns at the start of the path in place (255 characters at most) until none
// is left. The same buffer, or null on an assign loop (the buffer is then unchanged).
char* FileAssignGet(char* path);
// The entry after `entry` (null: the first) in name order, or null after the last. Entries may
// be removed by other processes: walk the table, do not keep an entry.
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

// Opens the file as the FILEF_* flags say (read and/or write, how to create, append, what
// others may do meanwhile). The handle is a resource owned by `owner` (OWNER_NONE, OWNER_TASK
// or another resource): freeing the owner closes it. Null when the path is refused or cannot
// be resolved, the file cannot be opened, or the process cannot attach.
_FILE* FileOpen(void* owner, const char* directory, const char* name, uint32_t flags);
// Closes any file-like handle (open file, FileDB file, scan, file information) and frees it
// with its buffers; the handle must not be used again. 0, or kFileErrFailed for a close that
// failed or a handle of no known kind; 0 for null.
int FileClose(void* handle);
// Reads up to `count` bytes at the file's position into `destination` (null: into the first
// buffer, which must hold `count`). The number read (0 at the end), or kFileErrNullHandle, a
// buffer error, kFileErrSeek or kFileErrRead (also for a file not opened for reading).
long FileRead(_FILE* file, void* destination, long count);
// Writes `count` bytes from `source` (null: from the first buffer) at the file's position. The
// number written, or kFileErrNullHandle, a buffer error, kFileErrSeek or kFileErrFailed.
long FileWrite(_FILE* file, const void* source, long count);
// Reads one line, its '\n' included, into `buffer` (null: the first buffer) of `size` bytes,
// NUL-terminated and cut to size - 1; the position moves just past what was stored. The count
// stored, kFileErrRead at the end of the file, kFileErrBufferSmall for a size below 1, or
// another error.
int FileReadLine(_FILE* file, char* buffer, int size);
// Writes the formatted text (2,047 characters at most). The count written, or kFileErrFailed.
int FilePrintF(_FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes the text (no terminator), or one character. The count written, or an error of
// FileWrite (kFileErrFailed for null text).
int FilePutStr(_FILE* file, const char* text);
int FilePutChar(_FILE* file, int character);
// Moves the position by `offset` from the start, the position or the end (the low 4 bits of
// `mode`). 0; kFileErrSeekNegative before the start or kFileErrSeekBeyond past the end (a file
// with buffers then stands at the start or the end), kFileErrSeek for an unknown mode, or a
// handle error.
int FileSeek(_FILE* file, int64_t offset, int mode);
// The position, or kFileErrNullHandle / kFileErrFailed for no open file.
int64_t FilePos(_FILE* file);
// The size of an open file or of a file-information record, or kFileErrFailed.
int64_t FileSize(void* handle);
// 1 at or past the end, 0 before it, kFileErrFailed for no open file.
int FileEOF(_FILE* file);
// Writes out what a FileDB file holds back (FileDBFlush); an open file writes through
// already. 0, or kFileErrFailed for another handle.
int FileFlush(void* handle);
// Adds a buffer of `capacity` bytes to the file (the first one made is the one null data
// pointers use); it is owned by the file and freed with it. Null for no open file or no memory.
FileBuffer* FileBufCreate(_FILE* file, uint32_t capacity);
// Deletes the file. 0, or kFileErrFailed (path refused, no such file, no right).
int FileDelete(const char* directory, const char* name);
// Renames (moves) old to new, replacing a file there. 0, kFileErrNotFound or
// kFileErrPathNotFound when the old one is missing, a path error, or a system error.
int FileRename(const char* new_directory, const char* new_name, const char* old_directory,
               const char* old_name);
// Makes the directory and any missing parents. 1 when it exists afterwards, 0 otherwise.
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

// Starts a scan of the directory for names matching the pattern ('*' and '?', case ignored;
// "*.*" is "*"); plain files only, unless the FILEFIND_* flags also ask for hidden, directory
// or system entries. The scan is the caller's, to end with FileFindClose. Null when nothing
// matches, the path is refused, or the directory cannot be read.
_FILEFIND* FileFindOpen(const char* directory, const char* pattern, uint32_t flags);
// The next matching name (the first one the first time), valid until the next call; null at
// the end or for no scan.
const char* FileFindNext(_FILEFIND* scan);
// The attributes (FILEATTR_*) and size (0 for a directory) of the name last returned; 0 and -1
// for no scan.
uint32_t FileFindAttribute(_FILEFIND* scan);
int64_t FileFindSize(_FILEFIND* scan);
// Ends the scan and frees it. 0, or kFileErrFailed for no scan.
int FileFindClose(_FILEFIND* scan);

// File information and volumes

// A record of the file's or directory's times, size and attributes, or, for a path that is a
// drive alone ("X:"), of the volume. Nothing is locked: the record is a copy taken now, the
// caller's to free with FileUnLock. Null when the path is refused or does not exist.
_FILELOCK* FileLock(const char* directory, const char* name);
// Frees the record. 0, or kFileErrFailed for no such record.
int FileUnLock(_FILELOCK* record);
// Fills `record` for the drive (a letter, a volume label followed by ':', or null for the
// current drive); `flags` ask for the label and file system, the space, the free bytes. 0,
// kFileErrInvalidDrive for an unknown label, kFileErrFailed or a negated system error.
int FileQuerySysInfo(const char* drive, VolumeInfo* record, uint32_t flags);
// As FileQuerySysInfo for the volume holding the path; the valid flags of the record, or
// kFileErrFailed (0 for a null path or record).
int FileGetSysInfo(const char* path, VolumeInfo* record, uint32_t flags);
// Sets the label of the drive (null: the current one) to the record's label and keeps it in
// the registry. 0, or kFileErrFailed.
int FileSetSysInfo(const char* drive, const VolumeInfo* record);

// Crash tests: after `writes` more system writes of this process's files, the power goes:
// the next write leaves only its first half on the disk when torn is non-zero (nothing
// otherwise) and fails, as does every later write, sync, rename, deletion or truncation, until
// the cut is set again. A negative count gives the disk back. Returns 0.
int FileWriteCut(long writes, int torn);

// Errors

// The code of the table above for a system error (errno value): 0 for 0, the named codes for
// the errors they stand for, kFileErrSystemBase - n for any other n.
int FileErrorOS2Convert(int system_error);
// Changes nothing: kFileErrNullHandle for null, kFileErrFailed otherwise.
int FileErrorClear(void* handle);
