// FileDB transactions and their write-ahead journal.
//
// A transaction's writes are collected in memory. Commit writes them as one frame to the
// journal beside the main file and syncs it (the one sync of a transaction), then writes them
// into the main file without a sync. The main file is synced only when the journal is reused,
// so every write the main file may have lost in a power cut is in a complete journal frame;
// opening the file replays those frames. A frame whose checksum does not hold was torn by the
// power cut: none of its writes reached the main file (they follow the journal's sync), so it
// is discarded with everything after it.
//
// Journal layout: frames one after another from offset 0, each at a multiple of 4096. Frame: a 32-byte head (magic, format
// version, epoch, sequence number, payload length, CRC-32 of head and payload) and the
// payload, one entry per write: position (64-bit), length (32-bit), 0 (32-bit), the bytes.
// Frames of one journal generation share a random epoch and count up from sequence 0; a reused
// journal starts a new epoch at offset 0, so frames of older generations that remain beyond the
// newest ones never match.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "files/filedb_internal.h"
#include "files/files_internal.h"
#include "yaro/memory.h"

namespace yaro {
namespace {

constexpr uint32_t kFrameMagic = 0x4C4E4A59;  // "YJNL"
constexpr uint32_t kFrameVersion = 1;
// The journal is reused from its start once a frame would take it beyond this size.
constexpr int64_t kJournalReuseSize = 4 << 20;
// Disk space for a growing main file is reserved this far ahead.
constexpr int64_t kReserveStep = 1 << 20;
// Limits for reading a journal back, which may be damaged like any file.
constexpr uint32_t kFramePayloadMax = 64u << 20;
constexpr int64_t kWritePositionMax = int64_t{1} << 40;

// Frames begin on block boundaries: a cart's frame is one block for the disk to write.
constexpr int64_t kFrameAlign = 4096;

int64_t FrameEnd(int64_t at, int64_t size) { return (at + size + kFrameAlign - 1) / kFrameAlign * kFrameAlign; }

struct FrameHead {
  uint32_t magic;
  uint32_t version;
  uint64_t epoch;
  uint32_t sequence;
  uint32_t payload;
  uint32_t crc;
  uint32_t zero;
};
static_assert(sizeof(FrameHead) == 32);

struct EntryHead {
  int64_t position;
  uint32_t length;
  uint32_t zero;
};
static_assert(sizeof(EntryHead) == 16);

struct StagedWrite {
  int64_t position;
  std::vector<uint8_t> bytes;
  int64_t End() const { return position + static_cast<int64_t>(bytes.size()); }
};

uint64_t NewEpoch() {
  std::random_device random;
  return (uint64_t{random()} << 32) ^ random();
}

uint32_t FrameCrc(FrameHead head, const uint8_t* payload, size_t size) {
  head.crc = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(&head), sizeof head);
  if (size) crc = crc32(crc, payload, static_cast<uInt>(size));
  return static_cast<uint32_t>(crc);
}


}  // namespace
}  // namespace yaro

using namespace yaro;

struct FileDBJournal {
  std::string path;
  int fd = -1;           // open from the first commit (or a replay) on; held exclusively
  uint64_t epoch = NewEpoch();
  uint32_t sequence = 0;  // of the next frame
  int64_t end = 0;        // where the next frame goes
  int64_t reserved_end = 0;  // of the main file: space reserved up to there
  bool active = false;
  int32_t record_count_before = 0;
  std::vector<StagedWrite> staged;

  ~FileDBJournal() {
    if (fd >= 0) os::CloseFile(fd);
  }
};

namespace yaro {
namespace {

void JournalFree(void* memory) { static_cast<FileDBJournal*>(memory)->~FileDBJournal(); }

int MainFd(_FILEDB* db) { return db->file->system_handle; }

// Opens the journal, creating it when asked; 0 or -errno. Only this handle may use it: another
// writer of the same file cannot take it while it is open.
int JournalFileOpen(FileDBJournal* journal, bool create) {
  if (journal->fd >= 0) return 0;
  os::OpenRequest request;
  request.read = request.write = true;
  request.creation = create ? os::Creation::kOpenAlways : os::Creation::kOpenExisting;
  request.no_follow = true;
  const int fd = os::OpenFile(journal->path, request);
  if (fd < 0) return fd;
  journal->fd = fd;
  if (!create) return 0;
  // Written through once with zeros, the journal's frames are overwrites of blocks the disk
  // already holds: syncing one has no file size or block map to make durable with it. Short
  // of room for that, the journal grows frame by frame instead.
  const int64_t size = os::FileSizeOf(fd);
  if (size < 0) return static_cast<int>(size);
  if (size < kJournalReuseSize) {
    const std::vector<uint8_t> zeros(static_cast<size_t>(kJournalReuseSize - size));
    if (os::WriteFileAt(fd, zeros.data(), zeros.size(), size) < 0 || os::SyncFile(fd) != 0)
      os::TruncateFile(fd, size);
  }
  // The journal's name must survive a power cut as surely as its frames.
  const size_t slash = journal->path.find_last_of('/');
  return os::SyncDirectory(slash == std::string::npos ? "" : journal->path.substr(0, slash + 1));
}

// Makes the main file durable; the journal's frames are then no longer needed and the next
// frame starts a new generation at its start.
int Checkpoint(_FILEDB* db) {
  FileDBJournal* journal = db->journal;
  if (const int error = os::SyncFile(MainFd(db))) return error;
  journal->epoch = NewEpoch();
  journal->sequence = 0;
  journal->end = 0;
  return 0;
}

// Empties the journal for good: before a write outside a transaction, replaying its older
// frames after a crash could undo that write.
int JournalDiscard(_FILEDB* db) {
  FileDBJournal* journal = db->journal;
  if (const int error = Checkpoint(db)) return error;
  if (journal->fd < 0) return 0;
  if (const int error = os::TruncateFile(journal->fd, 0)) return error;
  if (const int error = os::SyncFile(journal->fd)) return error;
  // Opened again by the next commit, which lays it out anew.
  os::CloseFile(journal->fd);
  journal->fd = -1;
  return 0;
}

// Reads the frame at offset: its payload, or false when no complete frame of the generation
// (epoch, sequence) is there. A zero epoch takes the frame's own.
bool FrameRead(int fd, int64_t offset, int64_t size, uint64_t* epoch, uint32_t sequence, FrameHead* head,
               std::vector<uint8_t>* payload) {
  if (size - offset < static_cast<int64_t>(sizeof *head)) return false;
  if (os::ReadFileAt(fd, head, sizeof *head, offset) != static_cast<long>(sizeof *head)) return false;
  if (head->magic != kFrameMagic || head->version != kFrameVersion || head->zero != 0 || head->sequence != sequence ||
      (*epoch && head->epoch != *epoch) || head->payload > kFramePayloadMax ||
      head->payload > size - offset - static_cast<int64_t>(sizeof *head))
    return false;
  payload->resize(head->payload);
  if (head->payload &&
      os::ReadFileAt(fd, payload->data(), head->payload, offset + static_cast<int64_t>(sizeof *head)) !=
          static_cast<long>(head->payload))
    return false;
  if (FrameCrc(*head, payload->data(), payload->size()) != head->crc) return false;
  *epoch = head->epoch;
  return true;
}

// Splits a payload into its writes; false when it is not made of whole entries.
bool FrameWrites(const std::vector<uint8_t>& payload, std::vector<StagedWrite>* writes) {
  writes->clear();
  size_t at = 0;
  while (at < payload.size()) {
    EntryHead entry;
    if (payload.size() - at < sizeof entry) return false;
    std::memcpy(&entry, payload.data() + at, sizeof entry);
    at += sizeof entry;
    if (entry.zero != 0 || entry.position < 0 || entry.length > payload.size() - at ||
        entry.position > kWritePositionMax - entry.length)
      return false;
    writes->push_back({entry.position, {payload.begin() + static_cast<long>(at),
                                        payload.begin() + static_cast<long>(at + entry.length)}});
    at += entry.length;
  }
  return true;
}

// Applies every complete frame of the journal to the main file, makes the file durable and
// empties the journal. 0 or -errno.
int Replay(_FILEDB* db) {
  FileDBJournal* journal = db->journal;
  const int64_t size = os::FileSizeOf(journal->fd);
  if (size < 0) return static_cast<int>(size);
  uint64_t epoch = 0;
  int64_t offset = 0;
  FrameHead head;
  std::vector<uint8_t> payload;
  std::vector<StagedWrite> writes;
  for (uint32_t sequence = 0; FrameRead(journal->fd, offset, size, &epoch, sequence, &head, &payload); ++sequence) {
    if (!FrameWrites(payload, &writes)) break;
    // A damaged journal may not grow the file without bound.
    const int64_t main_size = os::FileSizeOf(MainFd(db));
    if (main_size < 0) return static_cast<int>(main_size);
    if (std::any_of(writes.begin(), writes.end(),
                    [&](const StagedWrite& write) { return write.position > main_size + kFramePayloadMax; }))
      break;
    for (const StagedWrite& write : writes) {
      const long written = os::WriteFileAt(MainFd(db), write.bytes.data(), write.bytes.size(), write.position);
      if (written < 0) return static_cast<int>(written);
    }
    offset = FrameEnd(offset, static_cast<int64_t>(sizeof head) + head.payload);
  }
  if (offset == 0 && size == 0) return 0;
  return JournalDiscard(db);
}

void TransactionEnd(FileDBJournal* journal) {
  journal->active = false;
  journal->staged.clear();
}

size_t PayloadSize(const FileDBJournal* journal) {
  size_t payload = 0;
  for (const StagedWrite& write : journal->staged) payload += sizeof(EntryHead) + write.bytes.size();
  return payload;
}

// The frame of the staged writes, for the journal's current generation and sequence.
std::vector<uint8_t> FrameOf(const FileDBJournal* journal) {
  const size_t payload = PayloadSize(journal);
  std::vector<uint8_t> frame(sizeof(FrameHead) + payload);
  size_t at = sizeof(FrameHead);
  for (const StagedWrite& write : journal->staged) {
    const EntryHead entry{write.position, static_cast<uint32_t>(write.bytes.size()), 0};
    std::memcpy(frame.data() + at, &entry, sizeof entry);
    at += sizeof entry;
    if (!write.bytes.empty()) std::memcpy(frame.data() + at, write.bytes.data(), write.bytes.size());
    at += write.bytes.size();
  }
  FrameHead head{kFrameMagic, kFrameVersion, journal->epoch, journal->sequence, static_cast<uint32_t>(payload), 0, 0};
  head.crc = FrameCrc(head, frame.data() + sizeof head, payload);
  std::memcpy(frame.data(), &head, sizeof head);
  return frame;
}

// Reserves the disk space the staged writes need beyond the main file's end, so that writing
// them after the journal's sync cannot run out of space half-way.
// Space is reserved ahead in steps, so that a growing file costs one reservation per step.
int ReserveStaged(_FILEDB* db) {
  FileDBJournal* journal = db->journal;
  int64_t end = 0;
  for (const StagedWrite& write : journal->staged) end = std::max(end, write.End());
  if (end <= journal->reserved_end) return 0;
  const int64_t size = os::FileSizeOf(MainFd(db));
  if (size < 0) return static_cast<int>(size);
  if (end <= size) return 0;
  const int64_t ahead = end + kReserveStep;
  if (os::ReserveFile(MainFd(db), size, ahead - size) != 0)
    return os::ReserveFile(MainFd(db), size, end - size);  // no room for the step: this write alone
  journal->reserved_end = ahead;
  return 0;
}

// Writes the committed frame's bytes into the main file. Should a write fail (a file size
// limit, a disk without reservations), the bytes it had are put back and the frame is struck
// from the journal, so that the transaction is undone rather than left half-applied; only when
// that fails too does the frame stay for the next open to apply. 0 or -errno.
int Apply(_FILEDB* db, int64_t frame_at) {
  FileDBJournal* journal = db->journal;
  const int fd = MainFd(db);
  const int64_t size = os::FileSizeOf(fd);
  if (size < 0) return static_cast<int>(size);
  std::vector<StagedWrite> before;
  for (const StagedWrite& write : journal->staged) {
    StagedWrite old{write.position, std::vector<uint8_t>(static_cast<size_t>(
                                        std::clamp<int64_t>(size - write.position, 0, write.End() - write.position)))};
    if (!old.bytes.empty() && os::ReadFileAt(fd, old.bytes.data(), old.bytes.size(), old.position) !=
                                  static_cast<long>(old.bytes.size()))
      return -EIO;
    before.push_back(std::move(old));
  }
  size_t applied = 0;
  long failed = 0;
  for (; applied < journal->staged.size() && failed >= 0; ++applied) {
    const StagedWrite& write = journal->staged[applied];
    failed = os::WriteFileAt(fd, write.bytes.data(), write.bytes.size(), write.position);
  }
  if (failed >= 0) return 0;
  bool undone = true;
  for (size_t i = applied; i-- > 0;)
    undone = undone && (before[i].bytes.empty() ||
                        os::WriteFileAt(fd, before[i].bytes.data(), before[i].bytes.size(), before[i].position) >= 0);
  undone = undone && os::TruncateFile(fd, size) == 0;
  const uint32_t struck = 0;
  if (undone && os::WriteFileAt(journal->fd, &struck, sizeof struck, frame_at) >= 0 && os::SyncFile(journal->fd) == 0) {
    journal->end = frame_at;
    --journal->sequence;
  }
  return static_cast<int>(failed);
}

_FILEDB* WritableDb(_FILEDB* db) {
  return db && db->kind == kFileKindDB && db->journal && db->file ? db : nullptr;
}

}  // namespace

bool FileDBJournalOpen(_FILEDB* db, const std::string& main_path) {
  void* memory = MemAlloc(db, 0, sizeof(FileDBJournal), MEMF_LOCAL | MEMF_CLEAR);
  if (!memory) return false;
  db->journal = new (memory) FileDBJournal;
  ResourceSet(memory, RES_TAG_FREE_CALLBACK, &JournalFree);
  db->journal->path = FileDBJournalPath(main_path);
  // Another writer holding the journal is at work on the file: nothing to replay then.
  const int opened = JournalFileOpen(db->journal, false);
  if (opened == -ENOENT || opened == -EBUSY) return true;
  if (opened < 0) return false;
  return Replay(db) == 0;
}

int FileDBJournalClose(_FILEDB* db) {
  FileDBJournal* journal = db->journal;
  if (!journal || journal->fd < 0) return 0;
  // Frames are only removed once the file they describe is durable.
  if (os::SyncFile(MainFd(db)) != 0) return kFileErrFailed;
  os::Unlink(journal->path);
  os::CloseFile(journal->fd);
  journal->fd = -1;
  return 0;
}

long FileDBReadAt(_FILEDB* db, _FILE* file, void* data, long count, int64_t position) {
  if (!(file->open_flags & FILEF_READ)) return -EACCES;
  if (position < 0) return -EINVAL;
  long got = os::ReadFileAt(file->system_handle, data, static_cast<size_t>(count), position);
  FileDBJournal* journal = db->journal;
  if (got < 0 || !journal || !journal->active || file != db->file) return got;
  // Staged writes lie over the disk's bytes, and may reach beyond its end.
  auto* bytes = static_cast<uint8_t*>(data);
  std::memset(bytes + got, 0, static_cast<size_t>(count - got));
  const int64_t end = position + count;
  for (bool grown = true; grown;) {
    grown = false;
    for (const StagedWrite& write : journal->staged)
      if (write.position <= position + got && write.End() > position + got && got < count) {
        got = static_cast<long>(std::min(write.End(), end) - position);
        grown = true;
      }
  }
  for (const StagedWrite& write : journal->staged) {
    const int64_t from = std::max(write.position, position), to = std::min(write.End(), end);
    if (from < to) std::memcpy(bytes + (from - position), write.bytes.data() + (from - write.position), static_cast<size_t>(to - from));
  }
  return got;
}

int64_t FileDBStagedEnd(_FILEDB* db, _FILE* file) {
  const FileDBJournal* journal = db->journal;
  int64_t end = 0;
  if (journal && journal->active && file == db->file)
    for (const StagedWrite& write : journal->staged) end = std::max(end, write.End());
  return end;
}

int FileDBWriteAt(_FILEDB* db, _FILE* file, const void* data, long count, int64_t position) {
  if (!(file->open_flags & FILEF_WRITE)) return kFileErrSystemBase - EACCES;
  if (position < 0) return kFileErrSeekNegative;
  FileDBJournal* journal = db->journal;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (journal && journal->active) {
    if (file != db->file) return kFileErrFailed;
    if (count <= 0) return 0;
    try {
      // A write that continues the last one joins it: one entry per record, usually.
      if (!journal->staged.empty() && journal->staged.back().End() == position)
        journal->staged.back().bytes.insert(journal->staged.back().bytes.end(), bytes, bytes + count);
      else
        journal->staged.push_back({position, {bytes, bytes + count}});
    } catch (const std::bad_alloc&) {
      return kFileErrSystemBase - ENOMEM;
    }
    return 0;
  }
  if (journal && journal->end > 0 && file == db->file)
    if (const int error = JournalDiscard(db)) return FileDBSystemError(error);
  const long written = count ? os::WriteFileAt(file->system_handle, data, static_cast<size_t>(count), position) : 0;
  if (written < 0) return FileDBSystemError(written);
  return written == count ? 0 : kFileErrFailed;
}

}  // namespace yaro

int FileDBTransactionBegin(_FILEDB* db) {
  if (!WritableDb(db) || db->journal->active) return kFileErrFailed;
  db->journal->active = true;
  db->journal->staged.clear();
  db->journal->record_count_before = db->record_count;
  return 0;
}

int FileDBTransactionCancel(_FILEDB* db) {
  if (!WritableDb(db) || !db->journal->active) return kFileErrFailed;
  db->record_count = db->journal->record_count_before;
  TransactionEnd(db->journal);
  return 0;
}

int FileDBTransactionCommit(_FILEDB* db) {
  if (!WritableDb(db) || !db->journal->active) return kFileErrFailed;
  FileDBJournal* journal = db->journal;
  if (journal->staged.empty()) {
    TransactionEnd(journal);
    return 0;
  }
  // Until the frame is durable nothing reached the main file: a failure leaves it as it was.
  const int64_t frame_size = static_cast<int64_t>(sizeof(FrameHead) + PayloadSize(journal));
  if (PayloadSize(journal) > kFramePayloadMax) {
    FileDBTransactionCancel(db);
    return kFileErrFailed;
  }
  int error = JournalFileOpen(journal, true);
  if (!error) error = ReserveStaged(db);
  if (!error && journal->end > 0 && journal->end + frame_size > kJournalReuseSize) error = Checkpoint(db);
  std::vector<uint8_t> frame;
  if (!error) {
    try {
      frame = FrameOf(journal);
    } catch (const std::bad_alloc&) {
      FileDBTransactionCancel(db);
      return kFileErrSystemBase - ENOMEM;
    }
    const long written = os::WriteFileAt(journal->fd, frame.data(), frame.size(), journal->end);
    error = written < 0 ? static_cast<int>(written) : os::SyncFile(journal->fd);
  }
  if (error) {
    db->record_count = journal->record_count_before;
    TransactionEnd(journal);
    return FileDBSystemError(error);
  }
  const int64_t frame_at = journal->end;
  journal->end = FrameEnd(frame_at, static_cast<int64_t>(frame.size()));
  ++journal->sequence;
  try {
    error = Apply(db, frame_at);
  } catch (const std::bad_alloc&) {
    error = -ENOMEM;  // nothing applied: the frame is replayed at the next open
  }
  if (error) db->record_count = journal->record_count_before;
  TransactionEnd(journal);
  return error ? FileDBSystemError(error) : 0;
}
