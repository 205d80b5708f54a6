// Open files: opening, reading, writing, lines, seeking and buffers.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "anchor.h"
#include "files/files_internal.h"
#include "yaro/file.h"
#include "yaro/filedb.h"
#include "yaro/memory.h"

namespace yaro {
namespace {

// FileReadLine reads this many bytes at a time and seeks back over whatever follows the line.
constexpr int kLineChunk = 32;
// FilePrintF output longer than this is cut to this many characters before writing.
constexpr int kPrintMax = 2047;
// FileReadLine returns this when the file was not opened for reading or a system read fails.
constexpr int kLineReadError = -1001;

// The kind is checked, so DB, find and lock handles, like null, are rejected here.
_FILE* OpenFileOf(void* handle) {
  auto* file = static_cast<_FILE*>(handle);
  return file && file->kind == kFileKindOpen ? file : nullptr;
}

// Closes the descriptor when the handle's owner is freed with it.
void CloseWithOwner(void* user) {
  // FileClose sets system_handle to -1 before MemFree, so the check below keeps the descriptor
  // from being closed twice when the free calls back here.
  auto* file = static_cast<_FILE*>(user);
  if (file->system_handle >= 0) os::CloseFile(file->system_handle);
  file->system_handle = -1;
}

// Creation bits outside the four listed values all mean create-new; share codes are handled in
// pairs with the same effect, and share code 0 lets others read only when this handle does not
// write.
os::OpenRequest RequestOf(uint32_t flags) {
  os::OpenRequest r;
  r.read = flags & FILEF_READ;
  r.write = flags & FILEF_WRITE;
  switch (flags & FILEF_CREATION_MASK) {
    case 0: r.creation = os::Creation::kOpenExisting; break;
    case FILEF_OPEN_ALWAYS: r.creation = os::Creation::kOpenAlways; break;
    case FILEF_TRUNCATE: r.creation = os::Creation::kTruncateExisting; break;
    case FILEF_CREATE_ALWAYS: r.creation = os::Creation::kCreateAlways; break;
    default: r.creation = os::Creation::kCreateNew; break;
  }
  switch (flags & FILEF_SHARE_MASK) {
    case 0x1000:
    case 0x6000: r.others_write = true; break;
    case 0x2000:
    case 0x5000: r.others_read = true; break;
    case 0x3000:
    case 0x4000: break;
    case 0x7000: r.others_read = r.others_write = true; break;
    default: r.others_read = !r.write; break;
  }
  r.write_through = flags & FILEF_WRITE_THROUGH;
  r.sequential = flags & FILEF_SEQUENTIAL;
  r.random = flags & FILEF_RANDOM;
  return r;
}

// Brings the system file pointer to the caller's position; -errno on failure.
int SyncPosition(_FILE* file) {
  // Unbuffered reads and writes update both positions, so a seek is needed only after a buffered
  // FileSeek moved the logical one.
  if (file->system_position == file->logical_position) return 0;
  const int64_t at = os::SeekFile(file->system_handle, file->logical_position, SEEK_SET);
  // A failed seek is passed through as its negative errno.
  if (at < 0) return static_cast<int>(at);
  file->system_position = at;
  return 0;
}

// Buffers form a singly linked list; FileBufCreate appends at the end and MoveToFront moves a used
// buffer to the head.
FileBuffer* LastBuffer(_FILE* file) {
  FileBuffer* buffer = file->buffers;
  while (buffer && buffer->next) buffer = buffer->next;
  return buffer;
}

// Unlinks the buffer from its predecessor and makes it the head, so the head is always the most
// recently used intermediate buffer.
void MoveToFront(_FILE* file, FileBuffer* buffer) {
  if (file->buffers == buffer) return;
  for (FileBuffer* b = file->buffers; b; b = b->next) {
    if (b->next == buffer) {
      b->next = buffer->next;
      break;
    }
  }
  buffer->next = file->buffers;
  file->buffers = buffer;
}

// Where a read or write with a null data pointer, or through an intermediate buffer, goes.
// Returns 0 or the error code; sets *intermediate when the data must be copied.
int ChooseArea(_FILE* file, const void* data, long count, uint8_t** area, FileBuffer** intermediate) {
  *intermediate = nullptr;
  // A null data pointer means the caller works on the head buffer's data directly, which must hold
  // count bytes.
  if (!data) {
    if (!file->buffers) return kFileErrNoBuffer;
    if (file->buffers->capacity < static_cast<uint64_t>(count)) return kFileErrBufferSmall;
    *area = FileBufData(file->buffers);
    return 0;
  }
  // With buffers [512, 4096], a 1000-byte read goes through the 4096 buffer, which then moves to
  // the head; the list becomes [4096, 512], so the next 1000-byte read goes straight to the
  // caller's memory.
  FileBuffer* last = LastBuffer(file);
  if (last && last->capacity >= static_cast<uint64_t>(count)) {
    *intermediate = last;
    *area = FileBufData(last);
  } else {
    *area = static_cast<uint8_t*>(const_cast<void*>(data));
  }
  return 0;
}

}  // namespace

// Returns -EACCES without read access, or the negative error of the seek or read; on success both
// positions advance by the bytes read.
long FileReadSystem(_FILE* file, void* data, long count) {
  if (!(file->open_flags & FILEF_READ)) return -EACCES;
  if (const int error = SyncPosition(file)) return error;
  const long n = os::ReadFile(file->system_handle, data, static_cast<size_t>(count));
  if (n < 0) return n;
  file->system_position += n;
  file->logical_position = file->system_position;
  return n;
}

long FileWriteSystem(_FILE* file, const void* data, long count) {
  if (!(file->open_flags & FILEF_WRITE)) return -EACCES;
  if (const int error = SyncPosition(file)) return error;
  const long n = os::WriteFile(file->system_handle, data, static_cast<size_t>(count));
  if (n < 0) return n;
  file->system_position += n;
  file->logical_position = file->system_position;
  return n;
}

// Seeks to an absolute position; on failure both positions stay as they were.
int64_t FileSeekSystem(_FILE* file, int64_t position) {
  const int64_t at = os::SeekFile(file->system_handle, position, SEEK_SET);
  if (at >= 0) file->system_position = file->logical_position = at;
  return at;
}

}  // namespace yaro

using namespace yaro;

// The _FILE is allocated under the given owner; the free callback ties the descriptor's life to
// that allocation.
_FILE* FileOpen(void* owner, const char* directory, const char* name, uint32_t flags) {
  if (!EnsureAttached()) return nullptr;
  const ResolvedPath resolved = ResolvePath(directory, name);
  if (resolved.error) return nullptr;
  auto* file = static_cast<_FILE*>(MemAlloc(owner, 0, sizeof(_FILE), MEMF_LOCAL | MEMF_CLEAR));
  if (!file) return nullptr;
  file->system_handle = os::OpenFile(resolved.path, RequestOf(flags));
  if (file->system_handle < 0) {
    MemFree(file);
    return nullptr;
  }
  file->kind = kFileKindOpen;
  file->open_flags = flags;
  ResourceSet(file, RES_TAG_FREE_CALLBACK, &CloseWithOwner);
  // Append moves both positions to the end once, at open; an empty file keeps the zero positions
  // from the cleared allocation, and later writes are not forced to the end.
  if (flags & FILEF_APPEND) {
    const int64_t end = os::SeekFile(file->system_handle, 0, SEEK_END);
    if (end > 0) file->system_position = file->logical_position = end;
  }
  return file;
}

// Dispatches on the first 16 bits of the handle, so each handle kind must keep its kind field
// first; a failed close of an open file still frees the _FILE.
int FileClose(void* handle) {
  if (!handle) return 0;
  switch (*static_cast<uint16_t*>(handle)) {
    case kFileKindOpen: {
      auto* file = static_cast<_FILE*>(handle);
      const int closed = file->system_handle >= 0 ? os::CloseFile(file->system_handle) : 0;
      file->system_handle = -1;
      MemFree(file);
      return closed == 0 ? 0 : kFileErrFailed;
    }
    case kFileKindDB: return FileDBClose(static_cast<_FILEDB*>(handle));
    case kFileKindFind: return FileFindClose(static_cast<_FILEFIND*>(handle));
    case kFileKindLock: return FileUnLock(static_cast<_FILELOCK*>(handle));
    default: return kFileErrFailed;
  }
}

long FileRead(_FILE* file, void* destination, long count) {
  if (!OpenFileOf(file)) return kFileErrNullHandle;
  if (count < 0) return kFileErrFailed;
  uint8_t* area;
  FileBuffer* intermediate;
  if (const int error = ChooseArea(file, destination, count, &area, &intermediate)) return error;
  // Applies a buffered FileSeek before reading; FileReadSystem's own sync then finds nothing to
  // do.
  if (SyncPosition(file) != 0) return kFileErrSeek;
  const long n = FileReadSystem(file, area, count);
  if (n < 0) {
    file->last_error = kFileErrRead;
    return kFileErrRead;
  }
  // Only the bytes actually read are copied out to the caller.
  if (intermediate) {
    std::memcpy(destination, area, static_cast<size_t>(n));
    MoveToFront(file, intermediate);
  }
  return n;
}

// The whole count is copied into the intermediate buffer before writing; the return value is what
// the system wrote, which may be less.
long FileWrite(_FILE* file, const void* source, long count) {
  if (!OpenFileOf(file)) return kFileErrNullHandle;
  if (count < 0) return kFileErrFailed;
  uint8_t* area;
  FileBuffer* intermediate;
  if (const int error = ChooseArea(file, source, count, &area, &intermediate)) return error;
  if (SyncPosition(file) != 0) return kFileErrSeek;
  if (intermediate) {
    std::memcpy(area, source, static_cast<size_t>(count));
    MoveToFront(file, intermediate);
  }
  const long n = FileWriteSystem(file, area, count);
  if (n < 0) {
    file->last_error = kFileErrFailed;
    return kFileErrFailed;
  }
  return n;
}

// With a null buffer the line goes into the head buffer's data; returns the characters stored,
// newline included, or kFileErrRead when nothing was read.
int FileReadLine(_FILE* file, char* buffer, int size) {
  if (!OpenFileOf(file)) return kFileErrFailed;
  char* out = buffer;
  if (!out) {
    if (!file->buffers) return kFileErrNoBuffer;
    if (file->buffers->capacity < static_cast<uint32_t>(size > 0 ? size : 0)) return kFileErrBufferSmall;
    out = reinterpret_cast<char*>(FileBufData(file->buffers));
  }
  // With a null buffer and a size of 0 or less, the capacity check passes and the size is rejected
  // here.
  if (size <= 0) return kFileErrBufferSmall;
  out[0] = '\0';
  // Lines are read from the caller's position, even when a buffered seek moved only that.
  if (!(file->open_flags & FILEF_READ)) return kLineReadError;
  if (SyncPosition(file) != 0) return kFileErrSeek;
  const int64_t start = file->system_position;
  int stored = 0;
  int64_t consumed = 0;
  bool line_end = false;
  // For a size of 5 and the line "abcdefg\n", "abcd" is stored, consumed is 4, and the seek below
  // leaves the next call starting at "e".
  while (!line_end && stored < size - 1) {
    char chunk[kLineChunk];
    const long n = os::ReadFile(file->system_handle, chunk, sizeof chunk);
    if (n < 0) {
      out[stored] = '\0';
      // On a read error the position is left just after the characters already stored.
      FileSeekSystem(file, start + consumed);
      return kLineReadError;
    }
    if (n == 0) break;
    long used = 0;
    while (used < n && stored < size - 1 && !line_end) {
      out[stored++] = chunk[used];
      line_end = chunk[used++] == '\n';
    }
    consumed += used;
  }
  out[stored] = '\0';
  // What was read beyond the line is given back.
  FileSeekSystem(file, start + consumed);
  // Reading at end of file stores nothing and reports kFileErrRead.
  return stored > 0 ? stored : kFileErrRead;
}

int FilePrintF(_FILE* file, const char* format, ...) {
  if (!OpenFileOf(file) || !format) return kFileErrFailed;
  char text[kPrintMax + 1];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length < 0) return kFileErrFailed;
  // vsnprintf returns the full formatted length, so a 3000-character result writes only the 2047
  // characters held in text.
  const long written = FileWrite(file, text, length > kPrintMax ? kPrintMax : length);
  return written < 0 ? kFileErrFailed : static_cast<int>(written);
}

int FilePutStr(_FILE* file, const char* text) {
  if (!text) return kFileErrFailed;
  const size_t length = std::strlen(text);
  // An empty string writes nothing but still reports a bad handle.
  if (length == 0) return OpenFileOf(file) ? 0 : kFileErrNullHandle;
  return static_cast<int>(FileWrite(file, text, static_cast<long>(length)));
}

// Only the low byte of the character is written.
int FilePutChar(_FILE* file, int character) {
  const char c = static_cast<char>(character);
  return static_cast<int>(FileWrite(file, &c, 1));
}

int FileSeek(_FILE* file, int64_t offset, int mode) {
  if (!OpenFileOf(file)) return kFileErrNullHandle;
  // The low four bits pick the base; 0, 3 and 8 all count from the start.
  const int how = mode & 0xF;
  const bool from_start = how == 0 || how == 3 || how == 8;
  if (!from_start && how != FILE_SEEK_CURRENT && how != FILE_SEEK_END) return kFileErrSeek;
  const int64_t size = os::FileSizeOf(file->system_handle);
  if (file->buffers) {
    // Buffered files move only the caller's position; reads and writes seek when needed.
    if (size < 0) return kFileErrSeek;
    const int64_t base = from_start ? 0 : how == FILE_SEEK_CURRENT ? file->logical_position : size;
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target)) return kFileErrSeek;
    if (target < 0) {
      file->logical_position = 0;
      return kFileErrSeekNegative;
    }
    // The position is clamped into [0, size] yet an error is returned: with size 100, position 90
    // and offset +20 from current, the position becomes 100 and kFileErrSeekBeyond is returned.
    if (target > size) {
      file->logical_position = size;
      return kFileErrSeekBeyond;
    }
    file->logical_position = target;
    return 0;
  }
  // The real system position is read and recorded first, and a seek from the start to it costs
  // nothing more.
  const int64_t current = os::SeekFile(file->system_handle, 0, SEEK_CUR);
  if (current < 0) return kFileErrSeek;
  file->system_position = current;
  if (from_start && current == offset) {
    file->logical_position = current;
    return 0;
  }
  int64_t target;
  const int64_t base = from_start ? 0 : how == FILE_SEEK_CURRENT ? current : size;
  if ((how == FILE_SEEK_END && size < 0) || __builtin_add_overflow(base, offset, &target)) return kFileErrSeek;
  // A negative target is refused without moving; a target past the end goes to the system, and
  // only -EINVAL or -EOVERFLOW from it become kFileErrSeekBeyond.
  if (target < 0) return kFileErrSeekNegative;
  const int64_t at = FileSeekSystem(file, target);
  if (at < 0) return at == -EINVAL || at == -EOVERFLOW ? kFileErrSeekBeyond : ErrorOf(static_cast<int>(at));
  return 0;
}

// Returns the logical position, which in buffered files can differ from the system one; null and
// other handle kinds give different errors.
int64_t FilePos(_FILE* file) {
  if (!file) return kFileErrNullHandle;
  return OpenFileOf(file) ? file->logical_position : kFileErrFailed;
}

int64_t FileSize(void* handle) {
  if (_FILE* file = OpenFileOf(handle)) {
    const int64_t size = os::FileSizeOf(file->system_handle);
    return size < 0 ? kFileErrFailed : size;
  }
  auto* lock = static_cast<_FILELOCK*>(handle);
  // Lock handles for a file join two 32-bit halves: size_high 1 and size_low 0 give 4294967296.
  if (lock && lock->kind == kFileKindLock && !lock->is_volume)
    return static_cast<int64_t>((uint64_t{lock->file.size_high} << 32) | lock->file.size_low);
  return kFileErrFailed;
}

int FileEOF(_FILE* file) {
  if (!OpenFileOf(file)) return kFileErrFailed;
  const int64_t size = os::FileSizeOf(file->system_handle);
  if (size < 0) return kFileErrFailed;
  // The logical position is compared with the current size, so a buffered seek to the end also
  // reports end of file.
  return file->logical_position >= size ? 1 : 0;
}

// Open files have nothing to flush here and report 0; DB handles flush through FileDBFlush.
int FileFlush(void* handle) {
  if (OpenFileOf(handle)) return 0;
  auto* db = static_cast<_FILEDB*>(handle);
  if (db && db->kind == kFileKindDB) return FileDBFlush(db);
  return kFileErrFailed;
}

// The buffer is owned by the file, with capacity data bytes after its header; being appended last,
// it becomes the intermediate buffer ChooseArea tries for copied reads and writes.
FileBuffer* FileBufCreate(_FILE* file, uint32_t capacity) {
  if (!OpenFileOf(file)) return nullptr;
  auto* buffer = static_cast<FileBuffer*>(
      MemAlloc(file, 0, static_cast<long>(sizeof(FileBuffer) + capacity), MEMF_LOCAL | MEMF_CLEAR));
  if (!buffer) return nullptr;
  buffer->cached_position = -1;
  buffer->capacity = capacity;
  if (FileBuffer* last = LastBuffer(file))
    last->next = buffer;
  else
    file->buffers = buffer;
  return buffer;
}
