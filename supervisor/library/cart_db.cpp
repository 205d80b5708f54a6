// MARVANE3.db: the field table, open or create, and record transfers.
#include "supervisor/library/text_copy.h"
#include "supervisor/library/cart_db.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>

#include "yaro/console.h"
#include "yaro/memory.h"

#define DB_FIELD(name, type, member) {name, type, static_cast<int32_t>(sizeof(DbRecord::member)), static_cast<int32_t>(offsetof(DbRecord, member))}
#define DB_USER(name, n) {name, FILEDB_TEXT, kUserValueSize, static_cast<int32_t>(offsetof(DbRecord, user) + (n) * kUserValueSize)}

const DbFieldSpec kDbFields[kDbFieldCount] = {
    DB_FIELD("DB_INDEX", FILEDB_INT32, index),
    DB_FIELD("DB_CART_ID", FILEDB_RAW, cart_id),
    DB_FIELD("DB_USER_ID", FILEDB_TEXT, user_id),
    DB_FIELD("DB_GROUP", FILEDB_TEXT, group),
    DB_FIELD("CART_ID", FILEDB_RAW, cart_id_copy),
    DB_FIELD("CART_Flags", FILEDB_INT32, flags),
    DB_FIELD("CART_Event", FILEDB_RAW, event),
    DB_FIELD("CART_PBus", FILEDB_INT32, play_bus),
    DB_FIELD("CART_RBus", FILEDB_INT32, record_bus),
    DB_FIELD("CART_ResGroup", FILEDB_TEXT, resident_group),
    DB_FIELD("CART_ArcGroup", FILEDB_TEXT, archive_group),
    DB_USER("USER_CART_ID", 0),
    DB_USER("USER_TITLE", 1),
    DB_USER("USER_ARTIST", 2),
    DB_USER("USER_ARTISTLIST", 3),
    DB_USER("USER_INTRO", 4),
    DB_USER("USER_OUTTRO", 5),
    DB_USER("USER_TYPE", 6),
    DB_USER("USER_ENERGY", 7),
    DB_USER("USER_PACKET", 8),
    DB_USER("USER_COMPOSER", 9),
    DB_USER("USER_ALBUM", 10),
    DB_USER("USER_LABEL", 11),
    DB_USER("USER_APRA", 12),
    DB_USER("USER_CUST_0", 13),
    DB_USER("USER_CUST_1", 14),
    DB_USER("USER_CUST_2", 15),
    DB_USER("USER_CUST_3", 16),
    DB_USER("USER_CUST_4", 17),
    DB_USER("USER_CUST_5", 18),
    DB_USER("USER_CUST_6", 19),
    DB_USER("USER_CUST_7", 20),
    DB_USER("USER_LASTPLAY", 21),
    DB_USER("USER_LASTERROR", 22),
    DB_USER("USER_DAYPARTING", 23),
    DB_FIELD(kAudioDataFieldName, FILEDB_RAW, audio),
    DB_FIELD("PLAY_PRAM", FILEDB_RAW, play),
};
static_assert(sizeof(AudioData) == 368 && sizeof(PlayParams) == 208);

namespace {

bool StoredAsTable(CartDb* db, int field);

// The table's fields cover every byte of a DbRecord, one after the other.
bool FieldsFillRecord() {
  int32_t covered = 0;
  for (const DbFieldSpec& spec : kDbFields) {
    if (spec.offset != covered) return false;
    covered += spec.size;
  }
  return covered == static_cast<int32_t>(sizeof(DbRecord));
}

bool FieldsResolve(CartDb* db, bool report) {
  bool complete = true;
  for (int i = 0; i < kDbFieldCount; ++i) {
    FileDBField field{};
    const bool found = FileDBFieldFind(db->file, &field, kDbFields[i].name) >= 0;
    db->lookup[i] = found ? field.index : -1;
    if (!found) {
      complete = false;
      if (report) Printf("DB_data Not Found <%s>\n", kDbFields[i].name);
    }
    FileDBRequest& request = db->requests[i];
    request = FileDBRequest{};
    request.index = db->lookup[i];
    SetText(request.name, sizeof request.name, kDbFields[i].name);
    request.type = kDbFields[i].type;
    request.length = kDbFields[i].size;
    request.offset = kDbFields[i].offset;
  }
  static const bool fill_record = FieldsFillRecord();
  db->records_whole = complete && fill_record;
  for (int i = 0; i < kDbFieldCount && db->records_whole; ++i) db->records_whole = StoredAsTable(db, i);
  return complete;
}

constexpr int kHeadFields[] = {kDbFieldIndex, kDbFieldCartId, kDbFieldUserId, kDbFieldGroup};

// Where a record lies in the file and how many whole records the file holds.
int64_t RecordStart(CartDb* db, int32_t record) {
  const FileDBField& index = db->file->fields[db->lookup[kDbFieldIndex]];
  return int64_t{index.base} + int64_t{record} * index.stride;
}

int32_t RecordsHeld(CartDb* db) {
  const FileDBField& index = db->file->fields[db->lookup[kDbFieldIndex]];
  const int64_t size = FileSize(db->file->file);
  if (index.stride <= 0 || size <= index.base) return 0;
  return static_cast<int32_t>(std::min<int64_t>((size - index.base) / index.stride, INT32_MAX));
}

// The head fields of a read record, cut as a head keeps them.
DbHead HeadOf(const DbRecord& r) {
  DbHead head{};
  head.index = r.index;
  std::memcpy(head.user_id, r.user_id, sizeof head.user_id);
  head.user_id[31] = '\0';
  std::memcpy(head.cart_id, r.cart_id, sizeof head.cart_id);
  std::memcpy(head.group, r.group, sizeof head.group);
  head.group[31] = '\0';
  return head;
}

int HeadReadFromDisk(CartDb* db, int32_t record, DbHead* head) {
  // DB_INDEX, DB_CART_ID, DB_USER_ID and DB_GROUP lie side by side: one read.
  FileDBRequest picked[std::size(kHeadFields)];
  for (size_t i = 0; i < std::size(kHeadFields); ++i) picked[i] = db->requests[kHeadFields[i]];
  DbRecord r{};
  const int result = FileDBReadRecord(db->file, record, &r, picked, static_cast<int>(std::size(kHeadFields)));
  // A record the count takes in but the file does not hold is free: it holds no cart.
  if (result == kFileErrRead && db->lookup[kDbFieldIndex] >= 0 &&
      RecordStart(db, record) >= FileSize(db->file->file)) {
    *head = DbHead{};
    return 0;
  }
  if (result < 0) return result;
  *head = HeadOf(r);
  return 0;
}

bool HeadFromDisk(CartDb* db, int32_t record, DbHead* head) { return HeadReadFromDisk(db, record, head) == 0; }

// The key of the identifier table: the compared part of an identifier, letters folded.
std::string IdKey(const char* id) {
  std::string key;
  for (size_t i = 0; i < 31 && id[i]; ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
    key += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  return key;
}

void RecordsForget(CartDb* db, int32_t record, const DbHead& head) {
  if (!(head.index & DBI_IN_USE)) return;
  const auto found = db->records_by_id.find(IdKey(head.user_id));
  if (found == db->records_by_id.end()) return;
  std::vector<int32_t>& records = found->second;
  const auto at = std::lower_bound(records.begin(), records.end(), record);
  if (at != records.end() && *at == record) records.erase(at);
  if (records.empty()) db->records_by_id.erase(found);
}

void RecordsLearn(CartDb* db, int32_t record, const DbHead& head) {
  if (!(head.index & DBI_IN_USE)) return;
  std::vector<int32_t>& records = db->records_by_id[IdKey(head.user_id)];
  const auto at = std::lower_bound(records.begin(), records.end(), record);
  if (at == records.end() || *at != record) records.insert(at, record);
}

// Every change of the head table goes through these, so that the identifier table follows.
void HeadStore(CartDb* db, int32_t record, const DbHead& head) {
  if (record == static_cast<int32_t>(db->heads.size())) {
    db->heads.push_back(head);
  } else {
    RecordsForget(db, record, db->heads[static_cast<size_t>(record)]);
    db->heads[static_cast<size_t>(record)] = head;
  }
  RecordsLearn(db, record, head);
  if (head.index & DBI_IN_USE) db->free_records.erase(record);
  else db->free_records.insert(record);
}

void HeadsTruncate(CartDb* db, size_t size) {
  db->free_records.erase(db->free_records.lower_bound(static_cast<int32_t>(std::min<size_t>(size, INT32_MAX))),
                         db->free_records.end());
  if (size == 0) {
    db->heads.clear();
    db->records_by_id.clear();
    return;
  }
  for (size_t record = size; record < db->heads.size(); ++record)
    RecordsForget(db, static_cast<int32_t>(record), db->heads[record]);
  db->heads.resize(std::min(size, db->heads.size()));
}

bool IsHeadField(int field) { return std::find(std::begin(kHeadFields), std::end(kHeadFields), field) != std::end(kHeadFields); }

// True when the file holds the field as the table defines it, so that what is written is what
// a read gives back.
bool StoredAsTable(CartDb* db, int field) {
  const int32_t at = db->lookup[field];
  if (at < 0) return true;  // not in the file: nothing is written
  const FileDBField& stored = db->file->fields[at];
  return stored.length == kDbFields[field].size && stored.type == kDbFields[field].type;
}

// Brings the head table in line with a record just written (or not: then the disk says).
void HeadAfterWrite(CartDb* db, int32_t record, const DbRecord* in, const int* fields, int count, bool written) {
  if (record < 0 || record > static_cast<int32_t>(db->heads.size())) return;
  DbHead head{};
  if (record < static_cast<int32_t>(db->heads.size())) head = db->heads[record];
  // A head field that an older file stores in another form is converted on its way to the
  // file: the head then takes what the file holds.
  for (int i = 0; i < count && written; ++i)
    if (IsHeadField(fields[i]) && !StoredAsTable(db, fields[i])) written = false;
  if (!written) {
    if (!HeadFromDisk(db, record, &head)) {
      HeadsTruncate(db, static_cast<size_t>(record));  // read again later
      return;
    }
  } else {
    // Only what reached the file: a field an older file lacks is not written.
    DbHead written_head = HeadOf(*in);
    for (int i = 0; i < count; ++i) {
      if (db->lookup[fields[i]] < 0) continue;
      switch (fields[i]) {
        case kDbFieldIndex:
          head.index = written_head.index;
          break;
        case kDbFieldCartId:
          std::memcpy(head.cart_id, written_head.cart_id, sizeof head.cart_id);
          break;
        case kDbFieldUserId:
          std::memcpy(head.user_id, written_head.user_id, sizeof head.user_id);
          break;
        case kDbFieldGroup:
          std::memcpy(head.group, written_head.group, sizeof head.group);
          break;
        default:
          break;
      }
    }
  }
  HeadStore(db, record, head);
}

bool Exists(const char* directory, const char* name) {
  _FILELOCK* lock = FileLock(directory, name);
  if (lock) FileUnLock(lock);
  return lock != nullptr;
}

// Cart writes are made durable by the FileDB journal, one sync per cart: the file itself is
// opened without write-through.
constexpr uint32_t kDbFlags = FILEF_READ | FILEF_WRITE;

// The record count against the records themselves. A count below the last record in use
// would let new carts overwrite the ones beyond it: it is raised to take them in, and written
// back. Records counted beyond the end of the file are free: the count is taken down to the
// records held and written back, so that no walk, table or allocation is sized by a number
// only the header claims (a damaged count can reach two thousand million).
void CountCheck(CartDb* db) {
  if (db->lookup[kDbFieldIndex] < 0 || db->lookup[kDbFieldUserId] < 0) return;
  const int32_t counted = db->file->record_count;
  const int32_t held = RecordsHeld(db);
  if (counted == held) return;
  int32_t in_use_end = counted;
  for (int32_t record = counted; record < held; ++record) {
    DbHead head{};
    if (HeadFromDisk(db, record, &head) && (head.index & DBI_IN_USE)) in_use_end = record + 1;
  }
  db->file->record_count = counted;  // reading beyond the count raised it
  if (in_use_end > counted) {
    Printf("DB header counts %d records, the file holds carts up to record %d: counting %d\n", counted,
           in_use_end - 1, in_use_end);
    db->file->record_count = in_use_end;
    if (FileDBTransactionBegin(db->file) == 0) {
      FileDBSetHeader(db->file);
      FileDBTransactionCommit(db->file);
    }
  } else if (counted > held) {
    Printf("DB header counts %d records, the file holds %d: the missing ones are free\n", counted, held);
    if (FileDBTransactionBegin(db->file) == 0) {
      FileDBRecordCountRepair(db->file, held);
      FileDBTransactionCommit(db->file);
    }
    db->file->record_count = held;  // even when the file cannot be written
  }
}

bool Create(CartDb* db, const char* directory, const char* name) {
  db->file = FileDBOpen(OWNER_TASK, directory, name, kDbFlags | FILEF_CREATE_ALWAYS | FILEF_WRITE_THROUGH);
  if (!db->file) return false;
  // Records hold the fields one after the other, in table order.
  int32_t stride = 0;
  for (const DbFieldSpec& spec : kDbFields) stride += spec.size;
  int32_t offset = 0;
  for (const DbFieldSpec& spec : kDbFields) {
    FileDBField field{};
    SetText(field.name, sizeof field.name, spec.name);
    field.type = spec.type;
    field.length = spec.size;
    field.offset = offset;
    field.stride = stride;
    offset += spec.size;
    if (FileDBFieldCreate(db->file, &field) < 0) {
      FileDBClose(db->file);
      db->file = nullptr;
      return false;
    }
  }
  const bool written = FileDBClose(db->file) == 0;
  db->file = written ? FileDBOpen(OWNER_TASK, directory, name, kDbFlags) : nullptr;
  return db->file != nullptr;
}

}  // namespace

bool CartDbOpen(CartDb* db, const char* directory, const char* name) {
  CartDbClose(db);
  db->directory = directory;
  db->name = name;
  db->file = FileDBOpen(OWNER_TASK, directory, name, kDbFlags);
  // A file with none of the table's fields is not a cart database: it is not taken over.
  bool usable = db->file != nullptr;
  if (usable) {
    FileDBField probe{};
    usable = FileDBFieldFind(db->file, &probe, "DB_INDEX") >= 0 && FileDBFieldFind(db->file, &probe, "DB_USER_ID") >= 0;
    if (!usable) {
      FileDBClose(db->file);
      db->file = nullptr;
    }
  }
  if (usable) {
    Printf("DB Opened\n");
  } else if (!Exists(directory, name) && Create(db, directory, name)) {
    // Only a missing database is created: a damaged or foreign file is left for repair.
    Printf("New DB Created\n");
  } else {
    Printf("ERROR in opening Marvane DBase\n");
    return false;
  }
  FileDBQueryHeader(db->file);
  FieldsResolve(db, true);
  CountCheck(db);
  Printf("Num Records %d\n", db->file->record_count);
  return true;
}

void CartDbClose(CartDb* db) {
  if (db->file) FileDBClose(db->file);
  db->file = nullptr;
  HeadsTruncate(db, 0);
  db->in_transaction = false;
}

int CartDbBegin(CartDb* db) {
  if (!db->file || db->in_transaction) return kFileErrFailed;
  if (const int error = FileDBTransactionBegin(db->file)) return error;
  db->in_transaction = true;
  return 0;
}

int CartDbCommit(CartDb* db) {
  if (!db->file || !db->in_transaction) return kFileErrFailed;
  db->in_transaction = false;
  const int result = FileDBTransactionCommit(db->file);
  if (result < 0) HeadsTruncate(db, 0);  // the file is as it was: its heads are read again
  return result;
}

void CartDbCancel(CartDb* db) {
  if (!db->file || !db->in_transaction) return;
  db->in_transaction = false;
  FileDBTransactionCancel(db->file);
  HeadsTruncate(db, 0);
}

int32_t CartDbCount(CartDb* db) {
  if (!db->file) return 0;
  FileDBQueryHeader(db->file);
  return db->file->record_count;
}

int CartDbRead(CartDb* db, int32_t record, DbRecord* out, const int* fields, int count) {
  if (!db->file) return kFileErrFailed;
  if (record < 0 || record >= db->file->record_count) return kFileErrSeekBeyond;
  int result;
  if (!fields) {
    result = FileDBReadRecord(db->file, record, out, db->requests, kDbFieldCount);
  } else {
    FileDBRequest picked[kDbFieldCount];
    for (int i = 0; i < count; ++i) picked[i] = db->requests[fields[i]];
    result = FileDBReadRecord(db->file, record, out, picked, count);
  }
  if (result == kDbErrHandleLost) {
    const std::string directory = db->directory, name = db->name;
    CartDbOpen(db, directory.c_str(), name.c_str());
  }
  return result;
}

int32_t CartDbReadRun(CartDb* db, int32_t first, int32_t count, DbRecord* out) {
  if (!db->file || first < 0 || first >= db->file->record_count || count <= 0) return 0;
  count = std::min(count, db->file->record_count - first);
  if (!db->records_whole) std::memset(static_cast<void*>(out), 0, static_cast<size_t>(count) * sizeof(DbRecord));
  return std::max(FileDBReadRecords(db->file, first, count, out, sizeof(DbRecord), db->requests, kDbFieldCount), 0);
}

namespace {

// A write of the given fields (all of them for null), inside the open transaction or as one of
// its own.
int WriteFields(CartDb* db, int32_t record, const DbRecord* in, const int* fields, int count) {
  if (!db->file) return kFileErrFailed;
  const bool own = !db->in_transaction;
  if (own)
    if (const int error = CartDbBegin(db)) return error;
  int result;
  if (!fields) {
    result = FileDBWriteRecord(db->file, record, in, db->requests, kDbFieldCount);
    fields = kHeadFields;
    count = static_cast<int>(std::size(kHeadFields));
  } else {
    FileDBRequest picked[kDbFieldCount];
    for (int i = 0; i < count; ++i) picked[i] = db->requests[fields[i]];
    result = FileDBWriteRecord(db->file, record, in, picked, count);
  }
  HeadAfterWrite(db, record, in, fields, count, result >= 0);
  if (!own) return result;
  if (result < 0) {
    CartDbCancel(db);
    return result;
  }
  return CartDbCommit(db);
}

}  // namespace

int CartDbWrite(CartDb* db, int32_t record, const DbRecord* in, const int* fields, int count) {
  return WriteFields(db, record, in, fields, fields ? count : 0);
}

int CartDbWriteAll(CartDb* db, int32_t record, const DbRecord* in) { return WriteFields(db, record, in, nullptr, 0); }

const DbHead* CartDbHead(CartDb* db, int32_t record) {
  if (!db->file || record < 0) return nullptr;
  if (record < static_cast<int32_t>(db->heads.size())) return &db->heads[static_cast<size_t>(record)];
  if (record >= CartDbCount(db) || !HeadFromDisk(db, record, &db->scratch)) return nullptr;
  if (record == static_cast<int32_t>(db->heads.size())) HeadStore(db, record, db->scratch);
  return &db->scratch;
}

int CartDbHeadRead(CartDb* db, int32_t record, const DbHead** head) {
  *head = nullptr;
  if (!db->file) return kFileErrFailed;
  if (record >= 0 && record < static_cast<int32_t>(db->heads.size())) {
    *head = &db->heads[static_cast<size_t>(record)];
    return 0;
  }
  if (record < 0 || record >= CartDbCount(db)) return kFileErrSeekBeyond;
  if (const int error = HeadReadFromDisk(db, record, &db->scratch); error < 0) return error;
  if (record == static_cast<int32_t>(db->heads.size())) HeadStore(db, record, db->scratch);
  *head = &db->scratch;
  return 0;
}

bool CartDbHeadsComplete(CartDb* db) { return CartDbHeadsFill(db, -1) == 1; }

int CartDbHeadsFill(CartDb* db, int budget_ms) {
  if (!db->file) return -1;
  const int32_t count = CartDbCount(db);
  db->heads.reserve(static_cast<size_t>(std::max(count, 0)));
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget_ms);
  for (int n = 1; static_cast<int32_t>(db->heads.size()) < count; ++n) {
    if (budget_ms >= 0 && n % 64 == 0 && std::chrono::steady_clock::now() > until) return 0;
    DbHead head{};
    if (!HeadFromDisk(db, static_cast<int32_t>(db->heads.size()), &head)) return -1;
    HeadStore(db, static_cast<int32_t>(db->heads.size()), head);
  }
  return 1;
}

const std::vector<int32_t>& CartDbRecordsOf(const CartDb* db, const char* id) {
  static const std::vector<int32_t> kNone;
  const auto found = db->records_by_id.find(IdKey(id));
  return found == db->records_by_id.end() ? kNone : found->second;
}

int32_t CartDbNextRoom(const CartDb* db, int32_t from, const char* id) {
  const auto known = static_cast<int32_t>(db->heads.size());
  if (from >= known) return std::max(from, 0);
  from = std::max(from, 0);
  const auto free_record = db->free_records.lower_bound(from);
  int32_t room = free_record == db->free_records.end() ? known : *free_record;
  const std::vector<int32_t>& own = CartDbRecordsOf(db, id);
  if (const auto mine = std::lower_bound(own.begin(), own.end(), from); mine != own.end()) room = std::min(room, *mine);
  return std::min(room, known);
}

void CartDbHeadSeen(CartDb* db, int32_t record, const DbRecord& read) {
  if (!db->file || db->in_transaction || record != static_cast<int32_t>(db->heads.size())) return;
  HeadStore(db, record, HeadOf(read));
}

bool CartDbField(CartDb* db, const char* name, FileDBField* field) {
  return db->file && FileDBFieldFind(db->file, field, name) >= 0;
}

int DbFieldOfNumber(int number) {
  if (number == 2) return kDbFieldUserId;
  if (number == 3) return kDbFieldGroup;
  if (number >= 4 && number <= 27) return kDbFieldUser0 + number - 4;
  if (number == 30) return 9;
  if (number == 31) return 10;
  if (number >= 32 && number <= 35) return kDbFieldAudio;
  if (number == 36) return kDbFieldPlay;
  return -1;
}

void RecordFromEntry(DbRecord* record, const CartEntry* entry) {
  std::memcpy(record->cart_id, entry->created, sizeof record->cart_id);
  std::memcpy(record->cart_id_copy, entry->created, sizeof record->cart_id_copy);
  record->flags = entry->flags;
  record->event = entry->event;
  record->play_bus = entry->play_bus;
  record->record_bus = entry->record_bus;
  std::memcpy(record->resident_group, entry->resident_group, sizeof record->resident_group);
  std::memcpy(record->archive_group, entry->archive_group, sizeof record->archive_group);
  for (int i = 0; i < kCartUserFields; ++i) {
    std::memcpy(record->user[i], entry->user_fields[i].value, kUserValueSize);
    record->user[i][kUserValueSize - 1] = '\0';
  }
  record->audio = *entry->audio;
  record->play = *entry->play;
  record->play.audio_block = 0;  // an in-memory reference: meaningless on disk
}

void EntryFromRecord(CartEntry* entry, const DbRecord* record) {
  std::memcpy(entry->created, record->cart_id_copy, sizeof entry->created);
  entry->flags = record->flags;
  entry->event = record->event;
  entry->play_bus = record->play_bus;
  entry->record_bus = record->record_bus;
  std::memcpy(entry->resident_group, record->resident_group, sizeof entry->resident_group);
  entry->resident_group[31] = '\0';
  std::memcpy(entry->archive_group, record->archive_group, sizeof entry->archive_group);
  entry->archive_group[31] = '\0';
  for (int i = 0; i < kCartUserFields; ++i) {
    std::memcpy(entry->user_fields[i].value, record->user[i], kUserValueSize);
    entry->user_fields[i].value[kUserValueSize - 1] = '\0';
  }
  const uint32_t reference = entry->play->audio_block;
  *entry->audio = record->audio;
  *entry->play = record->play;
  entry->play->audio_block = reference;
}
