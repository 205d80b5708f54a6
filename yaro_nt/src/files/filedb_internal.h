// Pieces shared by the FileDB sources: the byte access every record and header transfer goes
// through, and the write-ahead journal behind transactions.
#pragma once
#include <cstdint>
#include <string>

#include "yaro/filedb.h"

namespace yaro {

// The longest field a file may declare: a slot asking for more describes no usable field.
constexpr int32_t kFileDBFieldLengthMax = 1 << 20;

// The file API code of a system error (-errno): kFileErrSystemBase - errno, a handle whose file
// went away under it reported as kSystemErrorInvalidFile.
int FileDBSystemError(long negative_errno);

// Reads up to count bytes of a FileDB's file at a position, as the file will read once the open
// transaction is committed (its staged writes laid over what the disk holds). Returns the
// bytes read (fewer at the end of the file) or -errno.
long FileDBReadAt(_FILEDB* db, _FILE* file, void* data, long count, int64_t position);

// Where the open transaction's staged writes to the file end (0 without any).
int64_t FileDBStagedEnd(_FILEDB* db, _FILE* file);

// Writes bytes at a position of a FileDB's file: staged in the open transaction (main file
// only; a separate field file in a transaction is refused), else written to the file at once.
// Returns 0 or a file API error code (kFileErrSystemBase - errno for system errors).
int FileDBWriteAt(_FILEDB* db, _FILE* file, const void* data, long count, int64_t position);

// The journal beside the main file (its system path followed by ".journal"). At open, a
// writable FileDB replays the complete frames an earlier process left there; returns false
// when they could not be applied (the open then fails, leaving the journal in place).
bool FileDBJournalOpen(_FILEDB* db, const std::string& main_path);
// At close: makes the file durable and removes the journal (kept when that fails).
int FileDBJournalClose(_FILEDB* db);

// The journal file's name beside a main file.
inline std::string FileDBJournalPath(const std::string& main_path) { return main_path + ".journal"; }

}  // namespace yaro
