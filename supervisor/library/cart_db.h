// The cart database MARVANE3.db: one FileDB record per cart part, a cart being a run of
// records that share its identifier.
#pragma once
#include <cstdint>
#include <string>
#include <set>
#include <unordered_map>
#include <vector>

#include "tasklib/cart_entry.h"
#include "tasklib/record_summary.h"
#include "yaro/filedb.h"

constexpr int kDbFieldCount = 37;  // the table's fields
constexpr int kUserValueSize = 80;
// A read's report that the file went away under the handle.
constexpr int kDbErrHandleLost = kFileErrSystemBase - kSystemErrorInvalidFile;

// One record as the supervisor transfers it.
struct DbRecord {
  uint32_t index;
  int32_t cart_id[3];
  char user_id[32];
  char group[32];
  int32_t cart_id_copy[3];
  uint32_t flags;
  TimeStamp event;
  uint32_t play_bus;
  uint32_t record_bus;
  char resident_group[32];
  char archive_group[32];
  char user[kCartUserFields][kUserValueSize];
  AudioData audio;
  PlayParams play;
};

// The fields in file order: name, type, size, offset in DbRecord.
struct DbFieldSpec {
  const char* name;
  int32_t type;
  int32_t size;
  int32_t offset;
};
extern const DbFieldSpec kDbFields[kDbFieldCount];
constexpr int kDbFieldIndex = 0, kDbFieldCartId = 1, kDbFieldUserId = 2, kDbFieldGroup = 3, kDbFieldUser0 = 11;
constexpr int kDbFieldAudio = 35, kDbFieldPlay = 36;

// A record's head: the four fields that open it (DB_INDEX, DB_CART_ID, DB_USER_ID, DB_GROUP), as
// the walks over the file compare them and a record summary shows them.
struct DbHead {
  uint32_t index;
  char user_id[32];
  int32_t cart_id[3];
  char group[32];
};

struct CartDb {
  _FILEDB* file = nullptr;
  FileDBRequest requests[kDbFieldCount];  // index -1 for a field the file lacks
  int32_t lookup[kDbFieldCount];          // FileDB field index, -1 when missing
  // Every field is in the file as the table defines it, so a read of all fields fills every
  // byte of a DbRecord.
  bool records_whole = false;
  // The heads of every record, kept beside the file so that finding a cart's records or a free
  // record costs no disk reads; every write through CartDbWrite keeps it true, and a write that
  // fails leaves it to be read again from the file.
  std::vector<DbHead> heads;
  // The records in use of every identifier known to the head table (the key folded as
  // identifiers compare), in record order: once every head is known, a cart's records are found
  // without walking the file.
  std::unordered_map<std::string, std::vector<int32_t>> records_by_id;
  // The records of the head table not in use, so that a new cart finds room without a walk.
  std::set<int32_t> free_records;
  DbHead scratch;  // a head read beyond the head table
  bool in_transaction = false;
  std::string directory, name;  // where it was opened: a lost handle is opened there again
};

// Opens CART_INFO:MARVANE3.db, creating it when it cannot be opened; false without a database.
// A record count in the header that disagrees with the records the file holds is reported on
// the console: records in use beyond it are taken in (and the count written back); records it
// counts beyond the end of the file are free, and the count is taken down to the records held.
bool CartDbOpen(CartDb* db, const char* directory, const char* name);
void CartDbClose(CartDb* db);
int32_t CartDbCount(CartDb* db);
// Reads or writes the fields given by number (kDbFields order); all fields when count is 0.
// A read that finds the handle lost opens the database again for the next request.
// Writes outside a transaction are each a transaction of their own.
int CartDbRead(CartDb* db, int32_t record, DbRecord* out, const int* fields = nullptr, int count = 0);
int CartDbWrite(CartDb* db, int32_t record, const DbRecord* in, const int* fields = nullptr, int count = 0);
// Reads consecutive records with all their fields into out[0] to out[count - 1], the file's
// records coming in with a few long reads: the number read from first on, fewer than count up to
// a record that cannot be read so (CartDbRead on that record then says why) or the end of the
// records counted. Fields the file lacks read as zero, as with CartDbRead into a cleared record.
int32_t CartDbReadRun(CartDb* db, int32_t first, int32_t count, DbRecord* out);
int CartDbWriteAll(CartDb* db, int32_t record, const DbRecord* in);
// A cart's writes as one: everything written between CartDbBegin and CartDbCommit reaches the
// file all or nothing, even across a power cut, at one disk sync (FileDB transactions). Reads
// and the head table see the writes at once. Commit returns 0 or the FileDB error after which
// the file is as before; Cancel drops the writes. After either failure the head table is read
// again from the file.
int CartDbBegin(CartDb* db);
int CartDbCommit(CartDb* db);
void CartDbCancel(CartDb* db);
// The head of a record, or null beyond the end or when it cannot be read. A record beyond the
// head table is read on its own (valid until the next call), without walking to it.
const DbHead* CartDbHead(CartDb* db, int32_t record);
// Reads every head the table lacks (once: the check pass fills the table on its way), so that
// CartDbRecordsOf answers for the whole file. False when the file cannot be read to its end.
bool CartDbHeadsComplete(CartDb* db);
// The same for at most budget_ms: 1 once the table is complete, 0 when the time ran out first,
// -1 when the file cannot be read to its end.
int CartDbHeadsFill(CartDb* db, int budget_ms);
// The head of a record for its summary: 0 with *head set, or the error a read of the record's
// head fields from the file gives (kFileErrSeekBeyond outside the records counted).
int CartDbHeadRead(CartDb* db, int32_t record, const DbHead** head);
// The records in use that carry the identifier, in record order; empty for none. Only complete
// after CartDbHeadsComplete.
const std::vector<int32_t>& CartDbRecordsOf(const CartDb* db, const char* id);
// The first record from `from` on that a cart with the identifier may take: one not in use or
// already the identifier's. Where the head table ends (without such a record) that is returned,
// and the records from there on must be looked at one by one.
int32_t CartDbNextRoom(const CartDb* db, int32_t from, const char* id);
// A record's head read by another walk in record order (the check pass, which read at least the
// head fields into the record): taken into the table when it is the next one the table lacks.
void CartDbHeadSeen(CartDb* db, int32_t record, const DbRecord& read);
// Looks a field up by name in the open file: its FileDB field, or false.
bool CartDbField(CartDb* db, const char* name, FileDBField* field);

// Field numbers of the requests: 2 identifier, 3 group, 4-27 user fields, 30/31 resident and
// archive group, 32-35 the audio block, 36 the play-parameter block. -1 for the unused ones.
int DbFieldOfNumber(int number);

// Entries and records.
void RecordFromEntry(DbRecord* record, const CartEntry* entry);
void EntryFromRecord(CartEntry* entry, const DbRecord* record);
