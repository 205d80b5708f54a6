// The database records and fields: record summaries (one or a batch, from the head table
// kept beside the file), a field read by its name, and the searches of the records by pattern.
#include <algorithm>
#include <climits>
#include <cstring>

#include "supervisor/core/supervisor.h"
#include "supervisor/library/pattern.h"
#include "supervisor/requests/routes.h"
#include "tasklib/request.h"
#include "tasklib/request_service.h"

namespace {

// The byte size of one summary; batches are laid out back to back in buffer 2.
constexpr size_t kSummarySize = sizeof(RecordSummary);

// The store kind a summary is asked for: from the template in buffer 0, 0 meaning the
// configured one.
int32_t SummaryKind(const Supervisor& sv, _MESSAGE* m) {
  int32_t kind = 0;
  // The kind is taken from buffer 0 only when it holds at least 4 bytes. A kind of 0 picks the
  // text store when db_kind is 2 and the database otherwise.
  if (m->buffer[0].pointer && m->buffer[0].capacity >= 4) std::memcpy(&kind, m->buffer[0].pointer, 4);
  return kind ? kind : sv.station.db_kind == 2 ? kSummaryTextStore : kSummaryDatabase;
}

// One record's summary: store kind, record number, DB_INDEX word, creation stamp, identifier,
// group. The database's come from the head table, not the file. 0 or the error of the record.
int SummaryOf(Supervisor& sv, int32_t kind, int32_t record, uint8_t* out) {
  RecordSummary summary{};
  summary.kind = kind;
  summary.record = record;
  if (kind == kSummaryTextStore) {
    // The whole store is loaded before the bounds check, so that nodes covers every record.
    // Numbers outside 0..size-1 give kFileErrSeekBeyond.
    StoreLoadAll(sv);
    if (record < 0 || record >= static_cast<int32_t>(sv.store.nodes.size())) return kFileErrSeekBeyond;
    const StoreNode& node = *sv.store.nodes[static_cast<size_t>(record)];
    // A text-store node has no DB_INDEX word, so the summary always shows it as in use and first.
    summary.index = DBI_IN_USE | DBI_FIRST;
    std::memcpy(summary.stamp, node.stamp, sizeof summary.stamp);
    std::memcpy(summary.id, node.id, sizeof summary.id);
    std::memcpy(summary.group, node.group, sizeof summary.group);
  } else {
    const DbHead* head = nullptr;
    if (const int error = CartDbHeadRead(&sv.db, record, &head); error < 0) return error;
    summary.index = head->index;
    // The stamp is filled from the head's cart_id bytes, as many as the summary's stamp holds.
    std::memcpy(summary.stamp, head->cart_id, sizeof summary.stamp);
    std::memcpy(summary.id, head->user_id, sizeof summary.id);
    std::memcpy(summary.group, head->group, sizeof summary.group);
  }
  // The summary is built in a local and copied out as bytes, so `out` needs no particular
  // alignment.
  std::memcpy(out, &summary, sizeof summary);
  return 0;
}

void RecordSummary(Supervisor& sv, _MESSAGE* m) {
  const auto record = static_cast<int32_t>(m->argument[0]);
  uint8_t summary[kSummarySize];
  // On an error the answer is -1 and the status is that error code.
  if (const int error = SummaryOf(sv, SummaryKind(sv, m), record, summary); error < 0) return RequestAnswer(m, -1, error);
  RequestBufferWrite(m, 2, summary, sizeof summary);
  RequestAnswer(m, record, REQ_OK);
}

// Fills buffer 2 with consecutive summaries starting at record argument[0]. The count is the
// smallest of argument[1], the whole summaries that fit in the buffer, and
// SV_SUMMARIES_PER_REQUEST. For example, room for 3.5 summaries with argument[1] of 10 gives 3.
// The first failing record ends the batch, and the summaries already written are still returned.
void RecordSummaries(Supervisor& sv, _MESSAGE* m) {
  const auto first = static_cast<int32_t>(m->argument[0]);
  MsgBuffer& out = m->buffer[2];
  const int64_t room = out.pointer ? out.capacity / kSummarySize : 0;
  const int64_t wanted = std::min<int64_t>({m->argument[1], room, SV_SUMMARIES_PER_REQUEST});
  if (wanted <= 0) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
  const int32_t kind = SummaryKind(sv, m);
  auto* bytes = static_cast<uint8_t*>(out.pointer);
  int32_t written = 0;
  int error = 0;
  // The records from first on; a record number stays within 32 bits.
  for (; written < wanted && int64_t{first} + written <= INT32_MAX; ++written) {
    error = SummaryOf(sv, kind, first + written, bytes + static_cast<size_t>(written) * kSummarySize);
    if (error < 0) break;
  }
  // If the very first record fails, nothing is returned and the answer carries that record's
  // error.
  if (written == 0) return RequestAnswer(m, -1, error < 0 ? error : kFileErrSeekBeyond);
  out.length = static_cast<uint32_t>(static_cast<size_t>(written) * kSummarySize);
  m->argument[1] = written;
  RequestAnswer(m, written, REQ_OK);
}

void FieldByName(Supervisor& sv, _MESSAGE* m) {
  char name[64];
  FileDBField field{};
  // A name longer than 63 characters or a field the database does not know sets both length and
  // type to -1.
  if (!RequestBufferText(m, 0, name, sizeof name) || !CartDbField(&sv.db, name, &field)) {
    m->argument[2] = m->argument[3] = -1;
    return RequestAnswer(m, -1, REQ_NOT_FOUND);
  }
  m->argument[2] = field.length;
  m->argument[3] = field.type;
  MsgBuffer& out = m->buffer[3];
  // Length and type are already reported here. With no buffer 3, or one smaller than the field,
  // the answer is 0 and OK without any read, so the caller can size a buffer and ask again.
  if (!out.pointer || out.capacity < static_cast<uint32_t>(std::max(field.length, 0))) return RequestAnswer(m, 0, REQ_OK);
  FileDBRequest request{};
  request.index = field.index;
  request.type = field.type;
  request.length = field.length;
  // Reads just this one field of record argument[0] into buffer 3.
  const int error = FileDBReadRecord(sv.db.file, static_cast<int32_t>(m->argument[0]), out.pointer, &request, 1);
  if (error < 0) return RequestAnswer(m, 0, error);
  out.length = static_cast<uint32_t>(field.length);
  RequestAnswer(m, field.length, REQ_OK);
}

// The text a search compares for a field number, from a record read with that field.
const char* SearchText(DbRecord* r, int number) {
  // Maps a search field number to the text it compares: 2 and 3 are the identifier and group, 4 to
  // 27 are user fields 0 to 23, and 31 to 34 are archive and audio texts. Every other number gives
  // null.
  if (number == 2) return r->user_id;
  if (number == 3) return r->group;
  if (number >= 4 && number <= 27) return r->user[number - 4];
  if (number == 31) return r->archive_group;
  if (number == 32) return r->audio.resident_media;
  if (number == 33) return r->audio.source;
  if (number == 34) return r->audio.handler;
  return nullptr;
}

// Forces the last byte of each compared text to nul, so pattern matching stays inside the field
// even when a stored value fills it.
void TerminateTexts(DbRecord* r) {
  r->user_id[31] = r->group[31] = r->archive_group[31] = '\0';
  for (auto& value : r->user) value[kUserValueSize - 1] = '\0';
  r->audio.handler[15] = r->audio.resident_media[31] = r->audio.source[255] = '\0';
}

// Finds the first in-use record after argument[0] whose field argument[1] matches the pattern in
// buffer 1, and answers its number. An argument of -1 starts at record 0, and passing the answer
// back continues the search. Field numbers 30, 35 and 36, and numbers with no field, are answered
// with REQ_NOT_FOUND.
void Search(Supervisor& sv, _MESSAGE* m) {
  char pattern[256];
  RequestBufferText(m, 1, pattern, sizeof pattern);
  const int number = static_cast<int>(m->argument[1]);
  const int field = DbFieldOfNumber(number);
  if (field < 0 || number == 30 || number == 35 || number == 36) return RequestAnswer(m, -1, REQ_NOT_FOUND);
  const int fields[] = {kDbFieldIndex, field};
  const int32_t count = CartDbCount(&sv.db);
  // Adding 1 in 64 bits keeps INT32_MAX from wrapping; the clamp to 0..count then keeps the loop
  // in range.
  const int64_t start = int64_t{static_cast<int32_t>(m->argument[0])} + 1;
  for (int32_t record = static_cast<int32_t>(std::clamp<int64_t>(start, 0, count)); record < count; ++record) {
    DbRecord r{};
    // Only the index word and the searched field are read. A failed read ends the search, and
    // records not in use are skipped.
    if (CartDbRead(&sv.db, record, &r, fields, 2) < 0) break;
    if (!(r.index & DBI_IN_USE)) continue;
    TerminateTexts(&r);
    if (PatternMatch(pattern, SearchText(&r, number))) return RequestAnswer(m, record, REQ_OK);
  }
  RequestAnswer(m, -1, REQ_NOT_FOUND);
}

void TestRecord(Supervisor& sv, _MESSAGE* m) {
  char pattern[256];
  RequestBufferText(m, 1, pattern, sizeof pattern);
  const auto record = static_cast<int32_t>(m->argument[0]);
  const int kind = static_cast<int>(m->argument[1]);
  // Only kinds 2, 3, 5 and 6 are tested. They select the identifier, the group, or user fields 1
  // and 2 through SearchText.
  const int number = kind == 2 ? 2 : kind == 3 ? 3 : kind == 5 ? 5 : kind == 6 ? 6 : -1;
  DbRecord r{};
  const int fields[] = {kDbFieldIndex, number > 0 ? DbFieldOfNumber(number) : 1};
  // An unsupported kind, a failed read or a record not in use all answer -1 with REQ_NOT_FOUND.
  // The placeholder field 1 is never read, because number < 0 is checked first.
  if (number < 0 || CartDbRead(&sv.db, record, &r, fields, 2) < 0 || !(r.index & DBI_IN_USE))
    return RequestAnswer(m, -1, REQ_NOT_FOUND);
  TerminateTexts(&r);
  if (PatternMatch(pattern, SearchText(&r, number))) return RequestAnswer(m, record, REQ_OK);
  RequestAnswer(m, -1, REQ_NOT_FOUND);
}

const RequestRoute<Supervisor> kRecordRoutes[] = {
    {SV_RECORD_SUMMARY, RecordSummary, RW_A0},
    {SV_RECORD_SUMMARIES, RecordSummaries, RW_A0 | RW_A1},
    {SV_FIELD_READ, FieldByName, RW_A0},
    {SV_RECORD_SEARCH, Search, RW_A0 | RW_A1},
    {SV_RECORD_TEST, TestRecord, RW_A0 | RW_A1},
};

}  // namespace

std::span<const RequestRoute<Supervisor>> RecordRoutes() { return kRecordRoutes; }
