// FileDB: files of fixed-size records behind a self-describing header of up to 256 named,
// typed fields. Any program can open such a file, look fields up by name and read or write any
// subset of the fields of any record, converting between the stored and the wanted type.
#pragma once
#include <cstdint>

#include "yaro/file.h"

constexpr int kFileDBMaxFields = 256;
constexpr int kFileDBNameSize = 32;       // field names: at most 31 characters
constexpr int kFileDBFileNameSize = 256;  // separate field files
constexpr int32_t kFileDBHeaderLength = 28;
constexpr int32_t kFileDBSlotLength = 320;
constexpr int32_t kFileDBRecordArea = kFileDBHeaderLength + kFileDBMaxFields * kFileDBSlotLength;  // 81,948
constexpr int32_t kFileDBEndMarkerLength = 12;

// Field types: only the high 16 bits count.
constexpr int32_t FILEDB_RAW = 0;
constexpr int32_t FILEDB_TEXT = 0x10000;
constexpr int32_t FILEDB_INT8 = 0x20000;
constexpr int32_t FILEDB_INT16 = 0x30000;
constexpr int32_t FILEDB_INT32 = 0x40000;
constexpr int32_t FILEDB_FLOAT = 0x80000;

// FileDBOpen adds these to the caller's flags for the main file (both access hints).
constexpr uint32_t kFileDBOpenExtraFlags = 0x1800040;

// The file header as stored (little-endian 32-bit words).
struct FileDBHeaderDisk {
  int32_t length;      // 28
  int32_t block_type;  // 1
  int32_t zero;
  int32_t one;
  int32_t field_count;
  int32_t record_area;
  int32_t record_count;
};
static_assert(sizeof(FileDBHeaderDisk) == 28);

// A field descriptor slot as stored.
struct FileDBSlotDisk {
  int32_t length;      // 320
  int32_t block_type;  // 2
  int32_t zero;
  char name[kFileDBNameSize];
  int32_t type;
  int32_t field_length;
  int32_t offset;  // inside a record
  int32_t base;    // file offset of record 0
  int32_t stride;  // the record size
  char file_name[kFileDBFileNameSize];
};
static_assert(sizeof(FileDBSlotDisk) == 320);

// The end marker written behind the last slot when the header is rewritten.
struct FileDBEndMarkerDisk {
  int32_t minus_one;
  int32_t three;
  int32_t zero;
};
static_assert(sizeof(FileDBEndMarkerDisk) == kFileDBEndMarkerLength);

// A field as the program sees it (FileDBFieldCreate, FileDBFieldFind).
struct FileDBField {
  int32_t index;
  char name[kFileDBNameSize];
  int32_t type;
  int32_t length;
  int32_t offset;
  int32_t base;
  int32_t stride;
  _FILE* file;  // where the field's data lives
  char file_name[kFileDBFileNameSize];
};

// One field of a read or write. A negative index skips the request.
struct FileDBRequest {
  int32_t index;
  char name[kFileDBNameSize];  // only for looking the index up
  int32_t type;                // the caller's type and length
  int32_t length;
  int32_t offset;  // inside the caller's record
  void* address;   // null: the record address passed to the call
};

// The write-ahead journal of a FileDB's transactions (private to the runtime).
struct FileDBJournal;

// An open FileDB (kind 2).
struct _FILEDB {
  uint16_t kind;
  uint16_t header_changed;  // fields were created since the header was last written
  uint32_t open_flags;
  _FILE* file;
  int32_t field_count;
  int32_t record_area;
  int32_t record_count;
  char directory[kFileDBFileNameSize];  // where separate field files given by plain name live
  FileDBField fields[kFileDBMaxFields];
  FileDBJournal* journal;  // of a writable FileDB; its transaction state
};

// Opens a FileDB (flags as FileOpen; with 0x100 a new or empty file gives a FileDB without
// fields). With write access it first completes, from the journal beside the file, the
// transactions a crash kept from it (see FileDBTransactionCommit); null when that fails. Field
// slots that describe a negative length, offset or stride, or a field longer than 1 MiB, stay
// listed but are refused by every record transfer (-1); a negative record count reads as 0.
// The handle is a resource owned by `owner`, as FileOpen's: freeing the owner closes it.
_FILEDB* FileDBOpen(void* owner, const char* directory, const char* name, uint32_t flags);
// Writes back a changed header, closes the journal and the field files and frees the handle,
// which must not be used again (an open transaction is dropped). 0, an error of the last
// write, kFileErrFailed for a handle of another kind; 0 for null.
int FileDBClose(_FILEDB* db);
// Writes back a changed header and syncs the files. 0, an error, or kFileErrFailed for a
// handle of another kind or without a file.
int FileDBFlush(_FILEDB* db);
// Adds the described field (names cut to their sizes); with a file name, the field lives in
// that file (a plain name: in the FileDB's directory), opened or created now, else in the main
// file's record area. The caller's description receives the new index and what was filled in.
// The index, or kFileErrFailed for a wrong kind, 256 fields already, an unusable description or
// a field file that cannot be opened.
int FileDBFieldCreate(_FILEDB* db, FileDBField* field);
// The index of the field called `name` (null: the description's name), case ignored, copying
// its whole description into `field` when given; kFileErrFailed when there is none.
int FileDBFieldFind(_FILEDB* db, FileDBField* field, const char* name);
// Reads the record's fields the requests name, each into its own address (null: the record
// address) plus its offset, converted to the request's type and length; a request of index -1
// is skipped. Reading a record at or beyond the count raises the count past it. 0, or
// kFileErrNullHandle for a wrong kind, kFileErrSeekNegative for a negative record, -1 for a
// refused field, or a system error of the read (short reads of a record the file does not
// hold whole are errors).
int FileDBReadRecord(_FILEDB* db, int32_t record, void* address, FileDBRequest* requests, int count);
// Reads the records first to first + count - 1 as FileDBReadRecord reads each, record n into
// the places record_size × (n - first) bytes after the record address and after each request's
// own address, taking each field's records in from the file in long reads instead of one read
// per record. Returns how many records were read, counted from first: all of them, or fewer up
// to the first record that cannot be read whole (FileDBReadRecord on that record gives its
// error; the places of the records from there on may hold parts of what the file holds).
// Raises the record count as the single reads would. Errors: kFileErrNullHandle for a wrong
// kind, kFileErrSeekNegative for a negative first record, kFileErrFailed for a negative count
// or size. It holds at most a few hundred kilobytes of the file at a time, whatever is asked.
int FileDBReadRecords(_FILEDB* db, int32_t first, int32_t count, void* address, int32_t record_size,
                      FileDBRequest* requests, int request_count);
// Writes the requested fields of the record from their addresses (as FileDBReadRecord reads
// them), converting each to the field's type and length. A record up to the count may be
// written; writing the record at the count appends it and writes the new count to the header.
// Inside a transaction the bytes are only collected. 0, or kFileErrFailed for a wrong kind or
// field, kFileErrSeekNegative, kFileErrSeekBeyond past the count, or a write error.
int FileDBWriteRecord(_FILEDB* db, int32_t record, const void* address, FileDBRequest* requests, int count);
// Re-reads the header's record count and raises the handle's to it when larger (another
// handle may have appended). 0, kFileErrNullHandle, or kFileErrFailed (wrong kind, short read).
int FileDBQueryHeader(_FILEDB* db);
// Writes the handle's record count to the header when larger than the file's, else takes the
// file's. 0, or an error of the write (kFileErrFailed for a wrong kind).
int FileDBSetHeader(_FILEDB* db);
// Repairs a record count the header claims beyond the records the file holds: sets the count
// of the handle and of the header to `count` (0 or more), even when that lowers it, which
// FileDBSetHeader never does. Inside a transaction the header write is collected with the rest.
// 0, or a FileDB error (kFileErrNullHandle, kFileErrFailed for a bad count or handle).
int FileDBRecordCountRepair(_FILEDB* db, int32_t count);

// Transactions: the writes between FileDBTransactionBegin and FileDBTransactionCommit reach the
// main file all or nothing, even across a crash or a power cut, at one disk sync.
//
// Begin (db) starts collecting the record and header writes made through the handle
// (FileDBWriteRecord, FileDBSetHeader) instead of writing them; reads through the handle see
// them. Only fields of the main file may be written meanwhile. Returns 0, or -1 for a wrong
// kind, a FileDB opened without write access, or a transaction already open.
//
// Commit (db) writes the collected bytes as one frame with a checksum to the journal beside the
// file (its name followed by ".journal", created on the first commit), syncs the journal
// once, and then writes them into the file without a sync; the file itself is synced when the
// journal is reused (every few megabytes), closed, or written outside a transaction. The next
// FileDBOpen with write access replays every complete frame and discards a torn one, so the
// file holds either all of a transaction or none of it. Returns 0, or an error after which the
// file is as it was before the transaction and so is the handle's record count (disk full:
// kFileErrSystemBase - 28); only when even putting the file's old bytes back failed does the
// transaction stay in the journal, to be completed by the next open. Space for records beyond
// the end of the file is reserved before the journal is written. A transaction of more than
// 64 MiB is refused (-1). The transaction is over either way.
//
// Cancel (db) drops the collected writes and restores the record count: 0, or -1 when no
// transaction is open.
int FileDBTransactionBegin(_FILEDB* db);
int FileDBTransactionCommit(_FILEDB* db);
int FileDBTransactionCancel(_FILEDB* db);

// Converts a value between the field types (text, integers of their widths, floating point),
// into at most destination_length bytes; a destination or source that is null, of no known
// type, or of no length is left alone. Always 0.
int FileDBDataConvert(void* destination, int32_t destination_length, int32_t destination_type,
                      const void* source, int32_t source_length, int32_t source_type);
