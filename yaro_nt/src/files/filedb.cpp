// FileDB record files: header, field slots, and record reads and writes.
#include <strings.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "anchor.h"
#include "files/files_internal.h"
#include "yaro/file.h"
#include "yaro/filedb.h"
#include "yaro/memory.h"

static_assert(std::endian::native == std::endian::little, "FileDB files are little-endian");

namespace yaro {
namespace {

constexpr int32_t kScratch = 1024;
constexpr int32_t kBlockHeader = 1, kBlockField = 2, kBlockEnd = 3;
constexpr uint32_t kFieldFileFlags = FILEF_READ | FILEF_WRITE | FILEF_OPEN_ALWAYS | FILEF_SHARE_ALL;
constexpr int64_t kRecordCountOffset = offsetof(FileDBHeaderDisk, record_count);

_FILEDB* DbOf(void* handle) {
  auto* db = static_cast<_FILEDB*>(handle);
  return db && db->kind == kFileKindDB ? db : nullptr;
}

int32_t TypeClass(int32_t type) { return static_cast<int32_t>(static_cast<uint32_t>(type) & 0xFFFF0000u); }

int SystemError(long negative_errno) {
  const int error = static_cast<int>(-negative_errno);
  // A handle whose file went away under it.
  return error == EBADF || error == ESTALE ? kSystemErrorInvalidFile : error;
}

template <size_t N>
void CopyName(char (&to)[N], const char* from) {
  std::memset(to, 0, N);
  std::memcpy(to, from, strnlen(from, N - 1));
}

// The directory part of a joined YARO path: up to its last separator or colon.
std::string DirectoryOf(const char* directory, const char* name) {
  std::string joined = directory ? directory : "";
  if (!joined.empty() && joined.back() != ':' && joined.back() != '\\' && joined.back() != '/') joined += '\\';
  joined += name ? name : "";
  const size_t end = joined.find_last_of(":/\\");
  return end == std::string::npos ? "" : joined.substr(0, end + 1);
}

// Opens a field's separate file: a plain name lives beside the database; any other name is a
// path the creating program chose.
_FILE* OpenFieldFile(_FILEDB* db, const char* file_name, uint32_t flags) {
  if (IsPlainName(file_name)) return FileOpen(db, db->directory, file_name, flags);
  return FileOpen(db, nullptr, file_name, flags);
}

bool ReadExactly(_FILE* file, void* data, long count) { return FileReadSystem(file, data, count) == count; }

_FILE* FileOfField(_FILEDB* db, int32_t index) {
  if (index < 0 || index >= db->field_count) return nullptr;
  return db->fields[index].file;
}

// The count that takes in a record; the largest record number cannot count one further.
int32_t CountWith(int32_t record) { return record == INT32_MAX ? INT32_MAX : record + 1; }

int64_t PositionOf(const FileDBField& field, int32_t record) {
  return int64_t{field.base} + int64_t{record} * field.stride + field.offset;
}

// Writes the header, one slot per field, empty slots up to 256, and, while the file has no
// record 0 to overwrite, the end marker.
int WriteHeaderArea(_FILEDB* db) {
  _FILE* file = db->file;
  if (FileSeekSystem(file, 0) < 0) return kFileErrSeek;
  const FileDBHeaderDisk header{kFileDBHeaderLength, kBlockHeader, 0, 1, db->field_count, db->record_area, db->record_count};
  if (FileWriteSystem(file, &header, sizeof header) != sizeof header) return kFileErrFailed;
  for (int i = 0; i < kFileDBMaxFields; ++i) {
    FileDBSlotDisk slot{};
    slot.length = kFileDBSlotLength;
    slot.block_type = kBlockField;
    if (i < db->field_count) {
      const FileDBField& field = db->fields[i];
      CopyName(slot.name, field.name);
      slot.type = field.type;
      slot.field_length = field.length;
      slot.offset = field.offset;
      slot.base = field.base;
      slot.stride = field.stride;
      CopyName(slot.file_name, field.file_name);
    }
    if (FileWriteSystem(file, &slot, sizeof slot) != sizeof slot) return kFileErrFailed;
  }
  if (db->record_count == 0) {
    const FileDBEndMarkerDisk marker{-1, kBlockEnd, 0};
    if (FileWriteSystem(file, &marker, sizeof marker) != sizeof marker) return kFileErrFailed;
  }
  db->header_changed = 0;
  return 0;
}

int FlushOrClose(_FILEDB* db, bool closing) {
  int result = 0;
  for (int i = 0; i < db->field_count; ++i) {
    FileDBField& field = db->fields[i];
    if (!field.file || field.file == db->file) continue;
    if (closing) {
      if (FileClose(field.file) != 0) result = kFileErrFailed;
      field.file = nullptr;
    }
  }
  if (db->header_changed) {
    const int64_t position = db->file->logical_position;
    if (const int error = WriteHeaderArea(db)) result = error;
    if (!closing) FileSeekSystem(db->file, position);
  }
  return result;
}

// Bytes bound for one place of one file, written with a single system write.
struct PendingWrite {
  _FILE* file = nullptr;
  int64_t position = 0;
  std::vector<uint8_t> bytes;

  bool Continues(const _FILE* next, int64_t at) const {
    return next == file && at == position + static_cast<int64_t>(bytes.size());
  }
  int Flush() {
    // Seeking beyond the end is allowed here; the gap reads as zero bytes.
    if (const int64_t at = FileSeekSystem(file, position); at < 0) return kFileErrSystemBase - SystemError(at);
    const long expected = static_cast<long>(bytes.size());
    const long written = expected ? FileWriteSystem(file, bytes.data(), expected) : 0;
    file = nullptr;
    bytes.clear();
    if (written < 0) return kFileErrSystemBase - SystemError(written);
    return written == expected ? 0 : kFileErrFailed;
  }
};

}  // namespace
}  // namespace yaro

using namespace yaro;

_FILEDB* FileDBOpen(void* owner, const char* directory, const char* name, uint32_t flags) {
  if (!EnsureAttached()) return nullptr;
  auto* db = static_cast<_FILEDB*>(MemAlloc(owner, 0, sizeof(_FILEDB), MEMF_LOCAL | MEMF_CLEAR));
  if (!db) return nullptr;
  db->open_flags = flags;
  const std::string folder = DirectoryOf(directory, name);
  if (folder.size() >= sizeof db->directory) {
    MemFree(db);
    return nullptr;
  }
  std::memcpy(db->directory, folder.c_str(), folder.size() + 1);
  db->file = FileOpen(db, directory, name, flags | kFileDBOpenExtraFlags);
  if (!db->file) {
    MemFree(db);
    return nullptr;
  }
  db->kind = kFileKindDB;
  db->record_area = kFileDBRecordArea;
  FileDBHeaderDisk header{};
  if (!ReadExactly(db->file, &header, sizeof header)) {
    if (flags & FILEF_OPEN_ALWAYS) return db;
    MemFree(db);
    return nullptr;
  }
  if (header.length != kFileDBHeaderLength || header.block_type != kBlockHeader) {
    MemFree(db);
    return nullptr;
  }
  db->record_area = header.record_area;
  db->record_count = header.record_count;
  db->field_count = std::clamp(header.field_count, 0, kFileDBMaxFields);
  for (int i = 0; i < db->field_count; ++i) {
    FileDBSlotDisk slot;
    if (!ReadExactly(db->file, &slot, sizeof slot) || slot.length != kFileDBSlotLength || slot.block_type != kBlockField)
      break;
    FileDBField& field = db->fields[i];
    field.index = i;
    CopyName(field.name, slot.name);
    field.type = slot.type;
    field.length = slot.field_length;
    field.offset = slot.offset;
    field.base = slot.base;
    field.stride = slot.stride;
    CopyName(field.file_name, slot.file_name);
    if (!field.file_name[0]) {
      field.file = db->file;
      field.base = db->record_area;
    } else if (IsPlainName(field.file_name)) {
      // Separate files are found again beside the database, and only there: a name read from
      // the file never leads anywhere else. Missing ones are not created.
      field.file = FileOpen(db, db->directory, field.file_name, (flags & (FILEF_READ | FILEF_WRITE)) | FILEF_SHARE_ALL);
    }
  }
  return db;
}

int FileDBClose(_FILEDB* db) {
  if (!db) return 0;
  if (!DbOf(db)) return kFileErrFailed;
  const int result = FlushOrClose(db, true);
  MemFree(db);  // the main file is its child resource and closes with it
  return result;
}

int FileDBFlush(_FILEDB* db) {
  if (!DbOf(db) || !db->file) return kFileErrFailed;
  return FlushOrClose(db, false);
}

int FileDBFieldCreate(_FILEDB* db, FileDBField* field) {
  if (!DbOf(db) || !field || db->field_count >= kFileDBMaxFields) return kFileErrFailed;
  FileDBField& added = db->fields[db->field_count];
  added = *field;
  added.name[kFileDBNameSize - 1] = '\0';
  added.file_name[kFileDBFileNameSize - 1] = '\0';
  added.index = db->field_count;
  if (!added.file_name[0]) {
    added.file = db->file;
    added.base = db->record_area;
  } else {
    added.file = OpenFieldFile(db, added.file_name, kFieldFileFlags);
    if (!added.file) return kFileErrFailed;
  }
  *field = added;
  ++db->field_count;
  db->header_changed = 1;
  return added.index;
}

int FileDBFieldFind(_FILEDB* db, FileDBField* field, const char* name) {
  if (!DbOf(db)) return kFileErrFailed;
  if (!name) name = field ? field->name : nullptr;
  if (!name) return kFileErrFailed;
  for (int i = 0; i < db->field_count; ++i) {
    if (strncasecmp(db->fields[i].name, name, kFileDBNameSize) != 0) continue;
    if (field) *field = db->fields[i];
    return i;
  }
  return kFileErrFailed;
}

int FileDBReadRecord(_FILEDB* db, int32_t record, void* address, FileDBRequest* requests, int count) {
  if (!DbOf(db)) return kFileErrNullHandle;
  if (record < 0) return kFileErrSeekNegative;
  // Requests that continue one another in the same file come in with one system read.
  std::vector<int> run;
  std::vector<uint8_t> bytes;
  int r = 0;
  while (r < count && requests) {
    run.clear();
    _FILE* file = nullptr;
    int64_t start = 0, end = 0;
    for (; r < count; ++r) {
      const FileDBRequest& request = requests[r];
      if (request.index < 0 || !(request.address ? request.address : address)) continue;
      _FILE* field_file = FileOfField(db, request.index);
      if (!field_file) {
        if (run.empty()) return kFileErrFailed;
        break;  // the fields before it first
      }
      const FileDBField& field = db->fields[request.index];
      const int64_t position = PositionOf(field, record);
      if (!run.empty() && (field_file != file || position != end)) break;
      if (run.empty()) {
        file = field_file;
        start = end = position;
      }
      end += std::max(field.length, 0);
      run.push_back(r);
    }
    if (run.empty()) break;
    const int64_t at = FileSeekSystem(file, start);
    if (at < 0) {
      const int error = SystemError(at);
      if (error != kSystemErrorInvalidFile && db->record_count > record) db->record_count = record;
      return kFileErrSystemBase - error;
    }
    bytes.resize(static_cast<size_t>(end - start));
    const long got = bytes.empty() ? 0 : FileReadSystem(file, bytes.data(), static_cast<long>(bytes.size()));
    if (got < 0) return kFileErrSystemBase - SystemError(got);
    int64_t offset = 0;
    for (const int i : run) {
      const FileDBRequest& request = requests[i];
      const FileDBField& field = db->fields[request.index];
      auto* destination = static_cast<uint8_t*>(request.address ? request.address : address) + request.offset;
      const int32_t stored = std::max(field.length, 0), wanted = std::max(request.length, 0);
      const uint8_t* source = bytes.data() + offset;
      const bool raw = TypeClass(field.type) == FILEDB_RAW || TypeClass(request.type) == FILEDB_RAW;
      const bool same = TypeClass(field.type) == TypeClass(request.type) && stored == wanted;
      // A field too large to convert is skipped, as if not asked for.
      if (!raw && !same && stored >= kScratch) {
        offset += stored;
        continue;
      }
      const int64_t needed = raw ? std::min(stored, wanted) : stored;
      if (offset + needed > got) {
        // The file ends inside the field: what it holds is delivered, the read fails.
        if (raw || same) std::memcpy(destination, source, static_cast<size_t>(std::max<int64_t>(got - offset, 0)));
        return kFileErrRead;
      }
      if (raw) std::memcpy(destination, source, static_cast<size_t>(needed));
      else if (same) std::memcpy(destination, source, static_cast<size_t>(stored));
      else FileDBDataConvert(destination, wanted, request.type, source, stored, field.type);
      offset += stored;
    }
  }
  if (db->record_count <= record) db->record_count = CountWith(record);
  return 0;
}

int FileDBWriteRecord(_FILEDB* db, int32_t record, const void* address, FileDBRequest* requests, int count) {
  if (!DbOf(db)) return kFileErrFailed;
  if (record < 0) return kFileErrSeekNegative;
  if (record > db->record_count) {
    FileDBQueryHeader(db);
    if (record > db->record_count) return kFileErrSeekBeyond;
  }
  // Requests that continue one another in the same file go out as one system write, in request
  // order: on a write-through file each system write is a synchronous disk write.
  PendingWrite pending;
  for (int r = 0; r < count && requests; ++r) {
    const FileDBRequest& request = requests[r];
    if (request.index < 0) continue;
    const auto* source = static_cast<const uint8_t*>(request.address ? request.address : address);
    if (!source) continue;
    source += request.offset;
    _FILE* file = FileOfField(db, request.index);
    if (!file) return kFileErrFailed;
    const FileDBField& field = db->fields[request.index];
    const int64_t position = PositionOf(field, record);
    if (position < 0) return kFileErrSeekNegative;
    const int32_t stored = std::max(field.length, 0), wanted = std::max(request.length, 0);
    if (pending.file && !pending.Continues(file, position))
      if (const int error = pending.Flush()) return error;
    if (!pending.file) {
      pending.file = file;
      pending.position = position;
    }
    if (TypeClass(field.type) == FILEDB_RAW || TypeClass(request.type) == FILEDB_RAW) {
      pending.bytes.insert(pending.bytes.end(), source, source + std::min(stored, wanted));
    } else if (TypeClass(field.type) == TypeClass(request.type) && stored == wanted) {
      pending.bytes.insert(pending.bytes.end(), source, source + stored);
    } else {
      if (stored >= kScratch) continue;
      uint8_t scratch[kScratch] = {};
      FileDBDataConvert(scratch, stored, field.type, source, wanted, request.type);
      pending.bytes.insert(pending.bytes.end(), scratch, scratch + stored);
    }
  }
  if (pending.file)
    if (const int error = pending.Flush()) return error;
  if (record >= db->record_count) {
    db->record_count = CountWith(record);
    return FileDBSetHeader(db);
  }
  return 0;
}

int FileDBQueryHeader(_FILEDB* db) {
  if (!db) return kFileErrNullHandle;
  if (!DbOf(db)) return kFileErrFailed;
  if (const int64_t at = FileSeekSystem(db->file, 0); at < 0) return ErrorOf(static_cast<int>(at));
  FileDBHeaderDisk header;
  if (!ReadExactly(db->file, &header, sizeof header)) return kFileErrFailed;
  db->record_count = std::max(db->record_count, header.record_count);
  return 0;
}

int FileDBSetHeader(_FILEDB* db) {
  if (!DbOf(db)) return kFileErrFailed;
  int32_t stored = 0;
  if (const int64_t at = FileSeekSystem(db->file, kRecordCountOffset); at < 0) return ErrorOf(static_cast<int>(at));
  if (!ReadExactly(db->file, &stored, sizeof stored)) stored = 0;
  if (db->record_count <= stored) {
    db->record_count = stored;
    return 0;
  }
  if (const int64_t at = FileSeekSystem(db->file, kRecordCountOffset); at < 0) return ErrorOf(static_cast<int>(at));
  return FileWriteSystem(db->file, &db->record_count, sizeof db->record_count) == sizeof db->record_count
             ? 0
             : kFileErrFailed;
}
