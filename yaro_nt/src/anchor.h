// The anchor block: the system-wide tables in the user area of "YARO_ANCHOR_DATA".
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "yaro/list.h"
#include "yaro/port.h"
#include "yaro/public_resource.h"
#include "yaro/semaphore.h"
#include "yaro/system.h"

namespace yaro {

constexpr int kNamedSemaphores = 64;

// One name of the named-semaphore table: the lock and signal every record of that name uses.
struct NamedSemaphore {
  char name[kSemaphoreNameMax + 1];
  std::atomic<int32_t> references;  // process slots using it; 0 = entry free
  SemaphoreCore core;
};

// Where the section table of the public-resource scheme lives.
struct SectionTableRef {
  uint32_t handle;
  int32_t creator_pid;
  uint32_t tag;
  uint32_t size;
};

// The drive table: which directory each drive letter stands for, its volume label, and the
// current drive. Loaded from the registry with the assigns.
constexpr int kDriveCount = 26;
struct DriveEntry {
  char path[256];  // absolute, with a trailing '/'; empty = no such drive
  char label[32];
};
struct DriveTable {
  uint32_t current;  // 0 = A
  uint32_t reserved;
  DriveEntry drives[kDriveCount];
};

struct Anchor {
  uint16_t creator_version;
  uint16_t oldest_version;
  std::atomic<int32_t> attach_count;
  YaroList public_pool;
  uint32_t reserved0[3];
  _SEMAPHORE public_semaphore;  // "YARO_PUBLIC_MEMORY": the single lock of every pool
  YaroList port_list;
  YaroList reserved1;
  YaroList assign_list;
  YaroList reserved2;
  SectionTableRef section_table;
  uint8_t reserved3[40];
  PublicList public_pointer_lists[3];  // the first holds the node pool's free records
  std::atomic<int32_t> process_table[kProcessSlots];
  _PORT ports[kPortCount];

  // Kept beside the process table: a pid alone can be reused after its process died.
  uint64_t process_start[kProcessSlots];
  // Guards the named-semaphore table and the claiming of its entries.
  pthread_mutex_t name_table_lock;
  NamedSemaphore named_semaphores[kNamedSemaphores];
  std::atomic<uint32_t> next_section_handle;
  // The station clock's offset and rate, kept here so that every task reads the same time.
  int64_t clock_offset_ms;
  double clock_rate;
  DriveTable drive_table;
  // Public segments in the chain; a process whose count differs maps the ones it lacks.
  std::atomic<uint32_t> segment_count;
  // Where the instance's wake-up channels live, chosen by the creator.
  char wake_directory[108];
  // The runtime's own public records of each attached process (its event records), by process
  // slot: listed here, not in the process, so that the reaper of a process that died frees
  // them. What a task allocates itself is its own: others may still hold it.
  YaroList process_records[kProcessSlots];
};

inline Anchor* TheAnchor() {
  return reinterpret_cast<Anchor*>(kAnchorBase + kSegmentHeaderSize);
}
inline SegmentHeader* AnchorSegment() { return reinterpret_cast<SegmentHeader*>(kAnchorBase); }

// Per-process runtime state.
struct ProcessState {
  bool anchor_mapped = false;
  bool attached = false;
  bool closed_down = false;
  void* win_instance = nullptr;
  YaroList local_pool;
  YaroList global_pool;
  YaroList small_pool;
  uint32_t local_growth = 65536;
  uint32_t small_growth = 65536;
  uint32_t global_growth = 65536;
  YaroList task_resources;
  int process_slot = -1;  // this process's slot in the process table, -1 while it has none
};

ProcessState& Process();
bool Attached();
// Attaches this process when it is not attached yet; false when that fails.
bool EnsureAttached();
// Maps the public segments another process added since this one last looked; false when one
// cannot be mapped. Cheap when nothing was added.
bool SegmentsRefresh();
// True while the process with this pid is attached and alive (a zombie is dead).
bool ProcessAttachedAlive(int32_t pid);

// The public-memory lock, held around every pool operation. Before this process attaches
// (and after it detaches) a lock of its own stands in for it.
class PoolGuard {
 public:
  PoolGuard();
  ~PoolGuard();
  PoolGuard(const PoolGuard&) = delete;
  PoolGuard& operator=(const PoolGuard&) = delete;

 private:
  bool shared_;
};

// Sets up the public-resource scheme in a new anchor, and this process's view of it.
bool PublicResourcesCreate(Anchor* anchor);
void PublicResourcesUnlinkAll(Anchor* anchor);

// Removes every object of this instance (its lock last) and its wake-up directory; called by
// the last process out, holding the instance lock.
void UnlinkInstanceObjects();

// Named-semaphore table.
SemaphoreCore* NamedSemaphoreOpen(const char* name);
void NamedSemaphoreRelease(SemaphoreCore* core);

// Closes every port of process pid (its detach, or its death found by another process). The
// messages still queued there are settled: requests are replied with status -1, replies and
// messages nobody waits for are freed.
void PortsReleaseOf(int32_t pid, bool close_semaphores);
// Settles the messages taken off a port that closed (see PortsReleaseOf).
void MessagesSettle(const std::vector<_MESSAGE*>& messages);

// This process's records in the anchor; null while it holds no process slot.
YaroList* ProcessRecords();
// A cleared public block of the runtime's own for this process: freed at its close-down, or
// by the reaper when it dies. Null when the public pool has no room.
void* ProcessRecordCreate(long size);
// Frees the records a process that died left.
void DeadProcessRecordsFree(YaroList* records);

// Turns a big block's area into one big block with one free sub-block and adds it to a pool.
void PoolAddBigBlock(YaroList* pool, void* area, uint32_t size);

}  // namespace yaro
