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

// The longest stretch of the file that FileDBReadRecords reads at once.
constexpr int64_t kChunkBytes = 256 * 1024;

// Requests that continue one another in the same file, read with one transfer: where they lie
// for the record they were found for, and the stride their fields share (0 when they differ).
struct ReadRun {
  _FILE* file = nullptr;
  int64_t start = 0, end = 0;
  int64_t stride = 0;
  std::vector<int> requests;
};

// The run that begins at request *r (requests skipped on the way), for the record; *r moves
// behind it. An empty run when no request is left; kFileErrFailed for a first request whose
// field has no file.
int RunFrom(_FILEDB* db, int32_t record, void* address, FileDBRequest* requests, int count, int* r, ReadRun* run) {
  run->requests.clear();
  run->file = nullptr;
  run->start = run->end = run->stride = 0;
  for (; *r < count; ++*r) {
    const FileDBRequest& request = requests[*r];
    if (request.index < 0 || !(request.address ? request.address : address)) continue;
    _FILE* field_file = FileOfField(db, request.index);
    if (!field_file) {
      if (run->requests.empty()) return kFileErrFailed;
      break;  // the fields before it first
    }
    const FileDBField& field = db->fields[request.index];
    const int64_t position = PositionOf(field, record);
    if (!run->requests.empty() && (field_file != run->file || position != run->end)) break;
    if (run->requests.empty()) {
      run->file = field_file;
      run->start = run->end = position;
      run->stride = field.stride;
    } else if (run->stride != field.stride) {
      run->stride = 0;
    }
    run->end += field.length;
    run->requests.push_back(*r);
  }
  return 0;
}

// How a field's stored bytes reach a request: copied as they are (so many of them), converted,
// or skipped when too large to convert, as if not asked for.
struct Delivery {
  bool copied = false;
  bool skipped = false;
  int64_t length = 0;
};

Delivery DeliveryOf(const FileDBField& field, const FileDBRequest& request) {
  const int32_t stored = field.length, wanted = std::max(request.length, 0);
  const bool raw = TypeClass(field.type) == FILEDB_RAW || TypeClass(request.type) == FILEDB_RAW;
  const bool same = TypeClass(field.type) == TypeClass(request.type) && stored == wanted;
  if (raw || same) return {true, false, raw ? std::min(stored, wanted) : stored};
  return {false, stored >= kScratch, 0};
}

// Hands a run's bytes, `got` of them read, to its requests, each destination moved by `shift`:
// 0, or kFileErrRead when the file ends inside a field (what it holds is delivered).
int RunDeliver(_FILEDB* db, const ReadRun& run, const uint8_t* bytes, int64_t got, void* address,
               const FileDBRequest* requests, int64_t shift) {
  int64_t offset = 0;
  for (const int i : run.requests) {
    const FileDBRequest& request = requests[i];
    const FileDBField& field = db->fields[request.index];
    auto* destination = static_cast<uint8_t*>(request.address ? request.address : address) + shift + request.offset;
    const int32_t stored = field.length;
    const uint8_t* source = bytes + std::min<int64_t>(offset, got);
    const Delivery delivery = DeliveryOf(field, request);
    if (delivery.skipped) {
      offset += stored;
      continue;
    }
    const int64_t needed = delivery.copied ? delivery.length : stored;
    if (offset + needed > got) {
      // The file ends inside the field: what it holds is delivered, the read fails.
      if (delivery.copied) CopyBytes(destination, source, got - offset);
      return kFileErrRead;
    }
    if (delivery.copied) CopyBytes(destination, source, needed);
    else FileDBDataConvert(destination, std::max(request.length, 0), request.type, source, stored, field.type);
    offset += stored;
  }
  return 0;
}

// One step of handing a whole run to its requests: bytes copied unchanged (neighbouring
// copies joined into one), or one request's field converted.
struct CopySegment {
  int64_t from = 0;                  // inside the run
  uint8_t* to = nullptr;             // for the first record
  int64_t length = 0;                // of a copy
  const FileDBRequest* convert = nullptr;
  const FileDBField* field = nullptr;
};

// What RunDeliver does with a run the file holds whole, as steps that hold for every record.
std::vector<CopySegment> CopyPlan(_FILEDB* db, const ReadRun& run, void* address, const FileDBRequest* requests) {
  std::vector<CopySegment> plan;
  int64_t offset = 0;
  for (const int i : run.requests) {
    const FileDBRequest& request = requests[i];
    const FileDBField& field = db->fields[request.index];
    auto* destination = static_cast<uint8_t*>(request.address ? request.address : address) + request.offset;
    const int32_t stored = field.length;
    const Delivery delivery = DeliveryOf(field, request);
    if (delivery.copied) {
      const int64_t length = delivery.length;
      CopySegment* last = plan.empty() ? nullptr : &plan.back();
      if (last && !last->convert && last->from + last->length == offset && last->to + last->length == destination)
        last->length += length;
      else if (length > 0)
        plan.push_back({offset, destination, length, nullptr, nullptr});
    } else if (!delivery.skipped) {
      plan.push_back({offset, destination, 0, &request, &field});
    }
    offset += stored;
  }
  return plan;
}

void CopyPlanApply(const std::vector<CopySegment>& plan, const uint8_t* bytes, int64_t shift) {
  for (const CopySegment& step : plan) {
    if (step.convert)
      FileDBDataConvert(step.to + shift, std::max(step.convert->length, 0), step.convert->type, bytes + step.from,
                        step.field->length, step.field->type);
    else
      std::memcpy(step.to + shift, bytes + step.from, static_cast<size_t>(step.length));
  }
}

// The runs of the first record, when every record's runs lie one stride after the record
// before's: each run's fields share a positive stride at least as long as the run, a run is
// no longer than a record read whole, and none lies before the file's start.
bool RunsRegular(_FILEDB* db, int32_t first, void* address, FileDBRequest* requests, int count,
                 std::vector<ReadRun>* runs) {
  for (int r = 0; r < count && requests;) {
    ReadRun run;
    if (RunFrom(db, first, address, requests, count, &r, &run)) return false;
    if (run.requests.empty()) break;
    const int64_t length = run.end - run.start;
    if (run.stride <= 0 || run.stride < length || length > kSpanReadWhole || run.start < 0) return false;
    runs->push_back(std::move(run));
  }
  return true;
}

// Records read one at a time, each request's destination moved on by the record size: the
// number read before the first that fails.
int ReadOneByOne(_FILEDB* db, int32_t first, int32_t count, void* address, int32_t record_size,
                 const FileDBRequest* requests, int request_count) {
  std::vector<FileDBRequest> moved(requests, requests + (requests ? request_count : 0));
  for (int32_t n = 0; n < count; ++n) {
    const int64_t shift = int64_t{n} * record_size;
    for (int i = 0; i < static_cast<int>(moved.size()); ++i)
      if (requests[i].address) moved[i].address = static_cast<uint8_t*>(requests[i].address) + shift;
    void* record_address = address ? static_cast<uint8_t*>(address) + shift : nullptr;
    if (FileDBReadRecord(db, first + n, record_address, moved.data(), static_cast<int>(moved.size())) < 0) return n;
  }
  return count;
}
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
  ReadRun run;
  std::vector<uint8_t> bytes;
  for (int r = 0; r < count && requests;) {
    if (const int error = RunFrom(db, record, address, requests, count, &r, &run)) return error;
    if (run.requests.empty()) break;
    if (run.start < 0) {
      if (db->record_count > record) db->record_count = record;
      return FileDBSystemError(-EINVAL);
    }
    // Only what the file can hold is read: a field's declared length asks for no more memory.
    // A span no larger than a usual record is read whole without asking the file's size (a
    // short read says where the file ends); a larger one is first cut to the file.
    int64_t wanted = run.end - run.start;
    if (wanted > kSpanReadWhole) {
      const int64_t size = os::FileSizeOf(run.file->system_handle);
      if (size < 0) return FileDBSystemError(size);
      const int64_t held = std::max(size, FileDBStagedEnd(db, run.file));
      // At least one byte is asked for, so that a handle that lost its file says so.
      wanted = std::clamp<int64_t>(held - run.start, std::min<int64_t>(run.end - run.start, 1), run.end - run.start);
    }
    try {
      bytes.resize(static_cast<size_t>(wanted));
    } catch (const std::bad_alloc&) {
      return FileDBSystemError(-ENOMEM);
    }
    const long got = bytes.empty() ? 0 : FileDBReadAt(db, run.file, bytes.data(), static_cast<long>(bytes.size()), run.start);
    if (got < 0) return FileDBSystemError(got);
    if (const int error = RunDeliver(db, run, bytes.data(), got, address, requests, 0)) return error;
  }
  if (db->record_count <= record) db->record_count = CountWith(record);
  return 0;
}

int FileDBReadRecords(_FILEDB* db, int32_t first, int32_t count, void* address, int32_t record_size,
                      FileDBRequest* requests, int request_count) {
  if (!DbOf(db)) return kFileErrNullHandle;
  if (first < 0) return kFileErrSeekNegative;
  if (count < 0 || record_size < 0 || request_count < 0) return kFileErrFailed;
  // Record numbers stay within 32 bits.
  count = static_cast<int32_t>(std::min<int64_t>(count, int64_t{INT32_MAX} - first + 1));
  if (count == 0) return 0;
  std::vector<ReadRun> runs;
  if (!RunsRegular(db, first, address, requests, request_count, &runs))
    return ReadOneByOne(db, first, count, address, record_size, requests, request_count);
  // The runs of a record lie one stride after those of the record before, so a run of many
  // records comes in with one read. The records go in chunks that bound the bytes held.
  int64_t strides = 1;
  for (const ReadRun& run : runs) strides += run.stride;
  const auto per_chunk = static_cast<int32_t>(std::clamp<int64_t>(kChunkBytes / strides, 1, count));
  std::vector<std::vector<CopySegment>> plans;
  for (const ReadRun& run : runs) plans.push_back(CopyPlan(db, run, address, requests));
  std::vector<uint8_t> bytes;
  for (int32_t done = 0; done < count;) {
    const int32_t chunk = std::min(per_chunk, count - done);
    int32_t complete = chunk;  // the records of the chunk before the first that fails
    for (size_t i = 0; i < runs.size() && complete > 0; ++i) {
      const ReadRun& run = runs[i];
      const int64_t length = run.end - run.start;
      bytes.resize(static_cast<size_t>(int64_t{complete - 1} * run.stride + length));
      const long got = bytes.empty() ? 0
                                     : FileDBReadAt(db, run.file, bytes.data(), static_cast<long>(bytes.size()),
                                                    run.start + int64_t{done} * run.stride);
      if (got < 0) return done;  // FileDBReadRecord says why
      for (int32_t n = 0; n < complete; ++n) {
        const int64_t at = int64_t{n} * run.stride;
        const int64_t shift = int64_t{done + n} * record_size;
        if (got - at >= length) {
          CopyPlanApply(plans[i], bytes.data() + at, shift);
        } else if (RunDeliver(db, run, bytes.data() + at, std::max<int64_t>(got - at, 0), address, requests,
                              shift)) {
          complete = n;
        }
      }
    }
    if (complete > 0) {
      const int32_t last = first + (done + complete - 1);  // within 32 bits, as count was cut
      if (db->record_count <= last) db->record_count = CountWith(last);
    }
    if (complete < chunk) return done + complete;
    done += chunk;
  }
  return count;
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
