// FileDB record transfers: reading and writing any subset of the fields of a record, with
// conversion between the stored and the wanted type.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "files/filedb_internal.h"
#include "files/files_internal.h"
#include "yaro/file.h"
#include "yaro/filedb.h"

namespace yaro {
namespace {

constexpr int32_t kScratch = 1024;
// The largest span of a record read without first asking the file's size.
constexpr int64_t kSpanReadWhole = 64 * 1024;

_FILEDB* DbOf(_FILEDB* db) { return db && db->kind == kFileKindDB ? db : nullptr; }

int32_t TypeClass(int32_t type) { return static_cast<int32_t>(static_cast<uint32_t>(type) & 0xFFFF0000u); }

_FILE* FileOfField(_FILEDB* db, int32_t index) {
  if (index < 0 || index >= db->field_count) return nullptr;
  return db->fields[index].file;
}

// The count that takes in a record; the largest record number cannot count one further.
int32_t CountWith(int32_t record) { return record == INT32_MAX ? INT32_MAX : record + 1; }

int64_t PositionOf(const FileDBField& field, int32_t record) {
  return int64_t{field.base} + int64_t{record} * field.stride + field.offset;
}

// Copies that may be empty (an empty buffer has no data pointer).
void CopyBytes(void* to, const uint8_t* from, int64_t count) {
  if (count > 0) std::memcpy(to, from, static_cast<size_t>(count));
}

// Bytes bound for one place of one file, handed on as a single write.
struct PendingWrite {
  _FILE* file = nullptr;
  int64_t position = 0;
  std::vector<uint8_t> bytes;

  bool Continues(const _FILE* next, int64_t at) const {
    return next == file && at == position + static_cast<int64_t>(bytes.size());
  }
  // Beyond the end the gap reads as zero bytes.
  int Flush(_FILEDB* db) {
    const int result = FileDBWriteAt(db, file, bytes.data(), static_cast<long>(bytes.size()), position);
    file = nullptr;
    bytes.clear();
    return result;
  }
};

}  // namespace

int FileDBSystemError(long negative_errno) {
  const int error = static_cast<int>(-negative_errno);
  // A handle whose file went away under it.
  return kFileErrSystemBase - (error == EBADF || error == ESTALE ? kSystemErrorInvalidFile : error);
}

}  // namespace yaro

using namespace yaro;

int FileDBReadRecord(_FILEDB* db, int32_t record, void* address, FileDBRequest* requests, int count) {
  if (!DbOf(db)) return kFileErrNullHandle;
  if (record < 0) return kFileErrSeekNegative;
  // Requests that continue one another in the same file come in with one read.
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
      end += field.length;
      run.push_back(r);
    }
    if (run.empty()) break;
    if (start < 0) {
      if (db->record_count > record) db->record_count = record;
      return FileDBSystemError(-EINVAL);
    }
    // Only what the file can hold is read: a field's declared length asks for no more memory.
    // A span no larger than a usual record is read whole without asking the file's size (a
    // short read says where the file ends); a larger one is first cut to the file.
    int64_t wanted = end - start;
    if (wanted > kSpanReadWhole) {
      const int64_t size = os::FileSizeOf(file->system_handle);
      if (size < 0) return FileDBSystemError(size);
      const int64_t held = std::max(size, FileDBStagedEnd(db, file));
      // At least one byte is asked for, so that a handle that lost its file says so.
      wanted = std::clamp<int64_t>(held - start, std::min<int64_t>(end - start, 1), end - start);
    }
    try {
      bytes.resize(static_cast<size_t>(wanted));
    } catch (const std::bad_alloc&) {
      return FileDBSystemError(-ENOMEM);
    }
    const long got = bytes.empty() ? 0 : FileDBReadAt(db, file, bytes.data(), static_cast<long>(bytes.size()), start);
    if (got < 0) return FileDBSystemError(got);
    int64_t offset = 0;
    for (const int i : run) {
      const FileDBRequest& request = requests[i];
      const FileDBField& field = db->fields[request.index];
      auto* destination = static_cast<uint8_t*>(request.address ? request.address : address) + request.offset;
      const int32_t stored = field.length, wanted = std::max(request.length, 0);
      const uint8_t* source = bytes.data() + std::min<int64_t>(offset, got);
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
        if (raw || same) CopyBytes(destination, source, got - offset);
        return kFileErrRead;
      }
      if (raw || same) CopyBytes(destination, source, needed);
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
  // Requests that continue one another in the same file go out as one write, in request order.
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
    const int32_t stored = field.length, wanted = std::max(request.length, 0);
    if (pending.file && !pending.Continues(file, position))
      if (const int error = pending.Flush(db)) return error;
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
    if (const int error = pending.Flush(db)) return error;
  if (record >= db->record_count) {
    db->record_count = CountWith(record);
    return FileDBSetHeader(db);
  }
  return 0;
}
