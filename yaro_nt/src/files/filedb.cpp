// FileDB record files: opening and closing, the header and the field slots.
#include <strings.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "anchor.h"
#include "files/filedb_internal.h"
#include "files/files_internal.h"
#include "yaro/file.h"
#include "yaro/filedb.h"
#include "yaro/memory.h"

static_assert(std::endian::native == std::endian::little, "FileDB files are little-endian");

namespace yaro {
namespace {

constexpr int32_t kBlockHeader = 1, kBlockField = 2, kBlockEnd = 3;
constexpr uint32_t kFieldFileFlags = FILEF_READ | FILEF_WRITE | FILEF_OPEN_ALWAYS | FILEF_SHARE_ALL;
constexpr int64_t kRecordCountOffset = offsetof(FileDBHeaderDisk, record_count);

_FILEDB* DbOf(void* handle) {
  auto* db = static_cast<_FILEDB*>(handle);
  return db && db->kind == kFileKindDB ? db : nullptr;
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

bool ReadExactly(_FILEDB* db, void* data, long count, int64_t position) {
  return FileDBReadAt(db, db->file, data, count, position) == count;
}

// A description a file may hold: lengths, offsets and strides that are not negative, and no
// field longer than any record transfer may take.
bool FieldUsable(const FileDBField& field) {
  return field.length >= 0 && field.length <= kFileDBFieldLengthMax && field.offset >= 0 && field.stride >= 0;
}

// A record count read from a file: none below zero.
int32_t CountOf(int32_t stored) { return std::max(stored, 0); }

// Writes the header, one slot per field, empty slots up to 256, and, while the file has no
// record 0 to overwrite, the end marker: one write.
int WriteHeaderArea(_FILEDB* db) {
  std::vector<uint8_t> area(sizeof(FileDBHeaderDisk) + kFileDBMaxFields * sizeof(FileDBSlotDisk));
  const FileDBHeaderDisk header{kFileDBHeaderLength, kBlockHeader, 0, 1, db->field_count, db->record_area, db->record_count};
  std::memcpy(area.data(), &header, sizeof header);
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
    std::memcpy(area.data() + sizeof header + i * sizeof slot, &slot, sizeof slot);
  }
  if (db->record_count == 0) {
    const FileDBEndMarkerDisk marker{-1, kBlockEnd, 0};
    const auto* bytes = reinterpret_cast<const uint8_t*>(&marker);
    area.insert(area.end(), bytes, bytes + sizeof marker);
  }
  if (const int error = FileDBWriteAt(db, db->file, area.data(), static_cast<long>(area.size()), 0)) return error;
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
  if (db->header_changed)
    if (const int error = WriteHeaderArea(db)) result = error;
  if (closing)
    if (const int error = FileDBJournalClose(db)) result = error;
  return result;
}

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
  const ResolvedPath resolved = ResolvePath(directory, name);
  db->file = resolved.error ? nullptr : FileOpen(db, directory, name, flags | kFileDBOpenExtraFlags);
  if (!db->file) {
    MemFree(db);
    return nullptr;
  }
  db->kind = kFileKindDB;
  db->record_area = kFileDBRecordArea;
  // What an earlier writer committed and a crash kept from the file comes back first.
  if ((flags & FILEF_WRITE) && !FileDBJournalOpen(db, resolved.path)) {
    MemFree(db);
    return nullptr;
  }
  FileDBHeaderDisk header{};
  if (!ReadExactly(db, &header, sizeof header, 0)) {
    if (flags & FILEF_OPEN_ALWAYS) return db;
    MemFree(db);
    return nullptr;
  }
  if (header.length != kFileDBHeaderLength || header.block_type != kBlockHeader) {
    MemFree(db);
    return nullptr;
  }
  db->record_area = header.record_area;
  db->record_count = CountOf(header.record_count);
  db->field_count = std::clamp(header.field_count, 0, kFileDBMaxFields);
  for (int i = 0; i < db->field_count; ++i) {
    FileDBSlotDisk slot;
    if (!ReadExactly(db, &slot, sizeof slot, kFileDBHeaderLength + int64_t{i} * kFileDBSlotLength) ||
        slot.length != kFileDBSlotLength || slot.block_type != kBlockField)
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
    if (!FieldUsable(field)) {
      // Described beyond what a record may hold: the field is listed, its data never touched.
      field.file = nullptr;
    } else if (!field.file_name[0]) {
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
  if (!DbOf(db) || !field || db->field_count >= kFileDBMaxFields || !FieldUsable(*field)) return kFileErrFailed;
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

int FileDBQueryHeader(_FILEDB* db) {
  if (!db) return kFileErrNullHandle;
  if (!DbOf(db)) return kFileErrFailed;
  FileDBHeaderDisk header;
  if (!ReadExactly(db, &header, sizeof header, 0)) return kFileErrFailed;
  db->record_count = std::max(db->record_count, CountOf(header.record_count));
  return 0;
}

int FileDBRecordCountRepair(_FILEDB* db, int32_t count) {
  if (!db) return kFileErrNullHandle;
  if (!DbOf(db) || count < 0) return kFileErrFailed;
  db->record_count = count;
  return FileDBWriteAt(db, db->file, &db->record_count, sizeof db->record_count, kRecordCountOffset);
}

int FileDBSetHeader(_FILEDB* db) {
  if (!DbOf(db)) return kFileErrFailed;
  int32_t stored = 0;
  if (!ReadExactly(db, &stored, sizeof stored, kRecordCountOffset)) stored = 0;
  if (db->record_count <= CountOf(stored)) {
    db->record_count = CountOf(stored);
    return 0;
  }
  return FileDBWriteAt(db, db->file, &db->record_count, sizeof db->record_count, kRecordCountOffset);
}
