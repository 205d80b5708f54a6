// Attaching processes to the public memory: the anchor, the segment chain, close-down, and
// the detection of a runtime whose processes are all gone.
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "anchor.h"
#include "os/instance_lock.h"
#include "os/process.h"
#include "os/registry.h"
#include "os/shm.h"
#include "os/waker.h"
#include "semaphore_core.h"
#include "yaro/file.h"
#include "yaro/memory.h"
#include "yaro/port.h"

namespace yaro {
namespace {

constexpr const char* kAnchorName = "YARO_ANCHOR_DATA";
constexpr const char* kFirstPublicName = "YARO_PUBLIC_MEMORY";
constexpr const char* kPublicSemaphoreName = "YARO_PUBLIC_MEMORY";
constexpr size_t kPage = 4096;
constexpr size_t kSegmentGrain = 65536;

size_t AnchorAreaSize() { return (sizeof(Anchor) + kPage - 1) / kPage * kPage; }

// Why the last attach failed, for the programs to say.
std::string& AttachError() {
  static std::string error;
  return error;
}

void AttachFailed(const std::string& why) { AttachError() = why; }

// An object of the instance that could not be made: why, when a shared object refused it.
void ObjectFailed(const std::string& what) {
  const char* trouble = os::ShmLastTrouble();
  AttachFailed(*trouble ? trouble : what);
}

// Segments of the chain this process has mapped, counted as the anchor counts them.
std::atomic<uint32_t> g_mapped_segments{0};
std::mutex g_refresh_lock;

// Stands in for the public-memory lock while the process is not attached.
std::recursive_mutex& UnattachedPoolLock() {
  static std::recursive_mutex lock;
  return lock;
}

std::string SanitisedInstance() {
  const char* value = std::getenv("YARO_INSTANCE");
  std::string name = value && *value ? value : "";
  if (name.empty()) {
    if (const passwd* user = getpwuid(geteuid())) name = user->pw_name;
  }
  if (name.empty()) name = "default";
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  return name.substr(0, 48);
}

void CopyName(char (&to)[32], const char* from) {
  const size_t length = strnlen(from, sizeof to - 1);
  std::memcpy(to, from, length);
  std::memset(to + length, 0, sizeof to - length);
}

// Maps a segment object at its base: the one given, or the one its header records.
void* MapSegment(int fd, uintptr_t wanted_base, size_t size) {
  if (wanted_base == 0) {
    void* peek = os::MapAnywhere(fd, kSegmentHeaderSize);
    if (!peek) return nullptr;
    wanted_base = static_cast<SegmentHeader*>(peek)->own_base;
    os::UnmapAnywhere(peek, kSegmentHeaderSize);
  }
  void* base = os::MapFixed(fd, wanted_base, size);
  if (!base) return nullptr;
  auto* header = static_cast<SegmentHeader*>(base);
  if (header->own_base != 0 && header->own_base != wanted_base) {
    os::UnmapFixed(wanted_base, size);
    base = os::MapFixed(fd, header->own_base, size);
  }
  return base;
}

bool AnyProcessAlive(Anchor* anchor) {
  for (int i = 0; i < kProcessSlots; ++i) {
    const int32_t pid = anchor->process_table[i].load();
    if (pid != 0 && pid != os::CurrentPid() && os::ProcessAlive(pid, anchor->process_start[i])) return true;
  }
  return false;
}

// Clears what processes that died without closing down left in the tables; the count of them.
// Runs under the instance lock, as every attach and detach does, so the attach count is then
// set to the slots in use: a process killed while it attached leaves no count behind.
int ReapDeadProcesses(Anchor* anchor) {
  int reaped = 0, attached = 0;
  for (int i = 0; i < kProcessSlots; ++i) {
    int32_t pid = anchor->process_table[i].load();
    if (pid == 0) continue;
    if (os::ProcessAlive(pid, anchor->process_start[i]) || !anchor->process_table[i].compare_exchange_strong(pid, 0)) {
      ++attached;
      continue;
    }
    PortsReleaseOf(pid, false);
    DeadProcessRecordsFree(&anchor->process_records[i]);
    SemaphoreSlotsOfDeadRelease(&anchor->public_semaphore, pid);
    for (_PORT& port : anchor->ports) SemaphoreSlotsOfDeadRelease(&port.semaphore, pid);
    os::WakeChannelsRemove(pid);
    ++reaped;
  }
  anchor->attach_count.store(attached);
  return reaped;
}

bool ClaimProcessSlot(Anchor* anchor) {
  const int32_t pid = os::CurrentPid();
  for (int i = 0; i < kProcessSlots; ++i) {
    int32_t expected = 0;
    if (anchor->process_table[i].compare_exchange_strong(expected, pid)) {
      anchor->attach_count.fetch_add(1);
      anchor->process_start[i] = os::ProcessStartTime(pid);
      ListNew(&anchor->process_records[i]);
      Process().process_slot = i;
      return true;
    }
  }
  return false;
}

bool InitMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  const bool ok = pthread_mutex_init(mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  return ok;
}

// Builds a new anchor and the first public segment. Runs under the instance lock.
bool CreateRuntime(Anchor* anchor) {
  anchor->creator_version = kRuntimeVersion;
  anchor->oldest_version = kRuntimeVersion;
  anchor->attach_count.store(0);  // counted when the creator takes its process slot
  ListNew(&anchor->public_pool);
  ListNew(&anchor->port_list);
  ListNew(&anchor->assign_list);
  anchor->clock_rate = 1.0;
  std::string error;
  const std::string wake_directory = os::WakeDirectoryCreate(&error);
  if (wake_directory.empty()) {
    AttachFailed("no private wake-up directory: " + error);
    return false;
  }
  os::WakeChannelsRemoveAll();  // a new runtime: whatever is there is stale
  std::snprintf(anchor->wake_directory, sizeof anchor->wake_directory, "%s", wake_directory.c_str());
  if (!InitMutex(&anchor->name_table_lock) || !SemaphoreCreate(&anchor->public_semaphore, 0, kPublicSemaphoreName)) {
    AttachFailed("the public-memory lock cannot be made");
    return false;
  }
  Process().attached = true;  // the pools may be used from here on
  if (!PublicResourcesCreate(anchor)) {
    ObjectFailed("the public-resource sections cannot be made");
    return false;
  }

  void* area = reinterpret_cast<void*>(kFirstPublicBase + kSegmentHeaderSize);
  const size_t size = kFirstPublicSize - kSegmentHeaderSize;
  if (DosAllocSharedMem(&area, kFirstPublicName, size, 15) != 0) {
    ObjectFailed("the first public segment cannot be mapped at its address");
    return false;
  }
  SegmentHeader* chain = AnchorSegment();
  chain->next_base = static_cast<uint32_t>(kFirstPublicBase);
  chain->next_handle = reinterpret_cast<SegmentHeader*>(kFirstPublicBase)->own_handle;
  chain->next_creator_pid = os::CurrentPid();
  CopyName(chain->next_name, kFirstPublicName);
  PoolAddBigBlock(&anchor->public_pool, area, static_cast<uint32_t>(size));
  anchor->segment_count.store(1);
  g_mapped_segments.store(1);
  return true;
}

// Maps every segment of the chain this process has not mapped yet. The count is read before
// the walk: a segment added meanwhile is found by the next refresh.
bool MapChain() {
  const uint32_t count = TheAnchor()->segment_count.load();
  for (SegmentHeader* header = AnchorSegment(); header->next_handle != 0;) {
    const uintptr_t next = header->next_base;
    if (os::MappedAt(next)) {
      header = reinterpret_cast<SegmentHeader*>(next);
      continue;
    }
    const int fd = os::ShmOpen(header->next_name);
    if (fd < 0) {
      AttachFailed(os::ShmLastTrouble());
      return false;
    }
    void* base = MapSegment(fd, next, os::ShmSize(fd));
    close(fd);
    if (!base) {
      AttachFailed(std::string("public segment ") + header->next_name + " cannot be mapped at its address");
      return false;
    }
    header = static_cast<SegmentHeader*>(base);
  }
  g_mapped_segments.store(count);
  return true;
}

bool AttachExisting(Anchor* anchor) {
  if (anchor->creator_version < kRuntimeVersion || anchor->oldest_version > kRuntimeVersion) {
    AttachFailed("the running runtime has another version");
    return false;
  }
  std::string error;
  if (!os::WakeDirectoryUse(anchor->wake_directory, &error)) {
    AttachFailed("wake-up directory refused: " + error);
    return false;
  }
  if (!MapChain()) return false;
  Process().attached = true;
  if (MemoryLocalPublicHandlesCreate() != 0) {
    Process().attached = false;
    AttachFailed("the public-resource sections cannot be mapped");
    return false;
  }
  // Settling what the dead left queued frees and replies messages: only once attached. This
  // process is counted when it takes its slot.
  ReapDeadProcesses(anchor);
  return true;
}

// Opens or creates the anchor, rebuilding it when every process it knew is gone.
bool AttachProcess() {
  AttachError().clear();
  // A registry someone else could write would choose where this station keeps its files.
  if (const std::string why = os::RegistryTrouble(); !why.empty()) {
    AttachFailed(why);
    return false;
  }
  os::InstanceLock lock;
  if (!lock.held()) {
    AttachFailed(std::string("instance lock: ") + os::ShmLastTrouble());
    return false;
  }
  if (!os::ReservePublicRange()) {
    AttachFailed("the public memory's address range is taken in this process");
    return false;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    void* area = reinterpret_cast<void*>(kAnchorBase + kSegmentHeaderSize);
    const int created = DosAllocSharedMem(&area, kAnchorName, AnchorAreaSize(), 15);
    if (created < 0) {
      AttachFailed(os::ShmLastTrouble());
      return false;
    }
    Anchor* anchor = TheAnchor();
    Process().anchor_mapped = true;
    if (created == 0) {
      if (!CreateRuntime(anchor)) {
        Process().attached = false;
        os::ShmUnlinkInstance(os::kInstanceLockName);
        return false;
      }
    } else if (AnchorSegment()->own_size != AnchorAreaSize() + kSegmentHeaderSize) {
      AttachFailed("the running runtime was built with another anchor layout");
      return false;
    } else if (!AnyProcessAlive(anchor)) {
      // A stale runtime (a crash, or a reboot without clean-up; zombies count as dead): never
      // trusted, rebuilt.
      os::UnmapFixed(kAnchorBase, kPublicRangeEnd - kAnchorBase);
      os::ShmUnlinkInstance(os::kInstanceLockName);
      continue;
    } else if (!AttachExisting(anchor)) {
      return false;
    }
    if (!ClaimProcessSlot(anchor)) {
      Process().attached = false;
      AttachFailed("all 256 process slots of the runtime are taken");
      return false;
    }
    AttachError().clear();
    // A new runtime starts with the assigns and drives of the registry.
    if (created == 0) FileRegistryLoad();
    return true;
  }
  return false;
}

void CloseDownAtExit() { YAROCloseDown(); }

}  // namespace

ProcessState& Process() {
  static ProcessState* state = [] {
    auto* s = new ProcessState;
    ListNew(&s->local_pool);
    ListNew(&s->global_pool);
    ListNew(&s->small_pool);
    ListNew(&s->task_resources);
    return s;
  }();
  return *state;
}

bool Attached() { return Process().attached; }

YaroList* ProcessRecords() {
  const int slot = Process().process_slot;
  return slot >= 0 ? &TheAnchor()->process_records[slot] : nullptr;
}

bool EnsureAttached() { return Attached() || (!Process().closed_down && YAROInitialize(nullptr) == 1); }

bool SegmentsRefresh() {
  if (!Attached() || TheAnchor()->segment_count.load(std::memory_order_acquire) == g_mapped_segments.load()) return true;
  std::lock_guard guard(g_refresh_lock);
  return MapChain();
}

bool ProcessAttachedAlive(int32_t pid) {
  if (pid <= 0 || !Process().anchor_mapped) return false;
  if (pid == os::CurrentPid()) return Attached();
  Anchor* anchor = TheAnchor();
  for (int i = 0; i < kProcessSlots; ++i)
    if (anchor->process_table[i].load() == pid) return os::ProcessAlive(pid, anchor->process_start[i]);
  return false;
}

PoolGuard::PoolGuard() : shared_(Attached()) {
  if (shared_) {
    SemaphoreWaitFree(&TheAnchor()->public_semaphore, 0, -1);
    // The pool's big blocks may lie in segments added since this process last looked.
    SegmentsRefresh();
  } else {
    UnattachedPoolLock().lock();
  }
}

PoolGuard::~PoolGuard() {
  if (shared_)
    SemaphoreSignalFree(&TheAnchor()->public_semaphore);
  else
    UnattachedPoolLock().unlock();
}

void UnlinkInstanceObjects() {
  os::ShmUnlinkInstance(os::kInstanceLockName);
  os::ShmUnlink(os::kInstanceLockName);
  os::WakeDirectoryRemove();
}

SemaphoreCore* NamedSemaphoreOpen(const char* name) {
  Anchor* anchor = TheAnchor();
  if (!Process().anchor_mapped) return nullptr;
  if (pthread_mutex_lock(&anchor->name_table_lock) == EOWNERDEAD)
    pthread_mutex_consistent(&anchor->name_table_lock);
  NamedSemaphore* found = nullptr;
  NamedSemaphore* free_entry = nullptr;
  for (NamedSemaphore& entry : anchor->named_semaphores) {
    if (entry.references.load() == 0) {
      if (!free_entry) free_entry = &entry;
    } else if (std::strncmp(entry.name, name, kSemaphoreNameMax) == 0) {
      found = &entry;
      break;
    }
  }
  if (!found && free_entry && SemaphoreCoreInit(&free_entry->core)) {
    found = free_entry;
    CopyName(found->name, name);
  }
  if (found) found->references.fetch_add(1);
  pthread_mutex_unlock(&anchor->name_table_lock);
  return found ? &found->core : nullptr;
}

void NamedSemaphoreRelease(SemaphoreCore* core) {
  if (!core || !Process().anchor_mapped) return;
  Anchor* anchor = TheAnchor();
  if (pthread_mutex_lock(&anchor->name_table_lock) == EOWNERDEAD)
    pthread_mutex_consistent(&anchor->name_table_lock);
  for (NamedSemaphore& entry : anchor->named_semaphores) {
    if (&entry.core != core) continue;
    if (entry.references.fetch_sub(1) == 1) {
      SemaphoreCoreDestroy(&entry.core);
      entry.name[0] = '\0';
    }
  }
  pthread_mutex_unlock(&anchor->name_table_lock);
}

}  // namespace yaro

using namespace yaro;

const char* YaroInstanceName() {
  static const std::string name = SanitisedInstance();
  return name.c_str();
}

int DosAllocSharedMem(void** address, const char* name, size_t size, uint32_t) {
  if (!address || !name) return -1;
  const uintptr_t wanted = *address ? reinterpret_cast<uintptr_t>(*address) - kSegmentHeaderSize : 0;
  bool existed = true;
  int fd;
  if (size) {
    fd = os::ShmCreate(name, size + kSegmentHeaderSize, &existed);
  } else {
    fd = os::ShmOpen(name);
  }
  const size_t mapped = fd >= 0 ? os::ShmSize(fd) : 0;
  // A new segment needs its base from the caller; an existing one may name its own.
  void* base = (fd >= 0 && mapped >= kSegmentHeaderSize && (existed || wanted)) ? MapSegment(fd, wanted, mapped) : nullptr;
  if (!base) {
    if (fd >= 0) {
      close(fd);
      if (!existed) os::ShmUnlink(name);
    }
    *address = nullptr;
    return -1;
  }
  auto* header = static_cast<SegmentHeader*>(base);
  if (!existed) {
    std::memset(header, 0, sizeof *header);
    header->own_handle = static_cast<uint32_t>(fd) + 1;  // 0 would end the chain
    header->own_base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base));
    header->own_size = static_cast<uint32_t>(mapped);
    CopyName(header->own_name, name);
  } else {
    close(fd);
  }
  *address = static_cast<uint8_t*>(base) + kSegmentHeaderSize;
  return existed ? 1 : 0;
}

int YAROInitialize(const char* port_name) {
  static std::recursive_mutex attach_lock;
  std::lock_guard guard(attach_lock);
  ProcessState& process = Process();
  if (process.attached) {
    if (port_name) PortSetName(PortFind(nullptr), port_name);
    return 1;
  }
  if (process.closed_down) return 0;
  if (!AttachProcess()) {
    if (AttachError().empty()) AttachFailed("the runtime could not be set up");
    return 0;
  }
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(CloseDownAtExit); });
  PortCreate(0, 0, port_name);
  return 1;
}

int YAROCloseDown() {
  ProcessState& process = Process();
  if (process.closed_down) return 0;
  process.closed_down = true;
  if (!process.attached) return 1;
  ResourceFreeAll();
  os::InstanceLock lock;
  Anchor* anchor = TheAnchor();
  const int32_t pid = os::CurrentPid();
  anchor->attach_count.fetch_sub(1);
  process.process_slot = -1;
  for (auto& slot : anchor->process_table) {
    int32_t expected = pid;
    slot.compare_exchange_strong(expected, 0);
  }
  PortsReleaseOf(pid, true);
  SemaphoreClose(&anchor->public_semaphore);
  process.attached = false;
  // The last process out removes the instance's objects, as the system expects named
  // shared memory to vanish with its last user.
  if (!AnyProcessAlive(anchor)) UnlinkInstanceObjects();
  return 1;
}

int TaskSaveWinInstance(void* instance) {
  Process().win_instance = instance;
  return 0;
}

void* TaskGetWinInstance() { return Process().win_instance; }

int YaroReapDeadProcesses() {
  if (!Attached()) return 0;
  os::InstanceLock lock;
  return ReapDeadProcesses(TheAnchor());
}

const char* YaroAttachError() { return AttachError().c_str(); }

void* PublicSegmentAdd(size_t size) {
  if (!Attached() || size == 0 || size > 0x40000000) return nullptr;
  Anchor* anchor = TheAnchor();
  // Held so that no process attaches (and walks the chain) while it grows.
  os::InstanceLock lock;
  if (!SegmentsRefresh()) return nullptr;
  SegmentHeader* last = AnchorSegment();
  while (last->next_handle != 0) last = reinterpret_cast<SegmentHeader*>(uintptr_t{last->next_base});
  const uintptr_t base = last == AnchorSegment() ? kFirstPublicBase : uintptr_t{last->own_base} + last->own_size;
  const size_t mapped = (size + kSegmentGrain - 1) / kSegmentGrain * kSegmentGrain;
  if (base + mapped > kPublicRangeEnd) return nullptr;
  char name[32];
  std::snprintf(name, sizeof name, "YARO_PUBLICMEM_%X", static_cast<unsigned>(base));
  void* area = reinterpret_cast<void*>(base + kSegmentHeaderSize);
  if (DosAllocSharedMem(&area, name, mapped - kSegmentHeaderSize, 15) != 0) return nullptr;
  const auto* added = reinterpret_cast<SegmentHeader*>(base);
  // Under the pool's lock: every other process takes it before it walks the pool, and then
  // maps the segment first (SegmentsRefresh).
  PoolGuard guard;
  last->next_base = static_cast<uint32_t>(base);
  last->next_handle = added->own_handle;
  last->next_creator_pid = os::CurrentPid();
  CopyName(last->next_name, name);
  g_mapped_segments.store(anchor->segment_count.fetch_add(1) + 1);
  PoolAddBigBlock(&anchor->public_pool, area, static_cast<uint32_t>(mapped - kSegmentHeaderSize));
  return area;
}

__attribute__((constructor)) static void LoadRuntime() { YAROInitialize(nullptr); }
__attribute__((destructor)) static void UnloadRuntime() { YAROCloseDown(); }
