// st_supervisor: the first task of the station. Start-up in its fixed order, the periodic
// housekeeping, and the ordered shutdown of the registered tasks.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "supervisor/library/cart_text.h"
#include "supervisor/config/config.h"
#include "supervisor/core/priority.h"
#include "supervisor/core/life.h"
#include "supervisor/core/supervisor.h"
#include "supervisor/core/window.h"
#include "supervisor/index/index_file.h"
#include "supervisor/requests/requests.h"
#include "tasklib/request.h"
#include "tasklib/task.h"
#include "yaro_nt.h"

namespace {

constexpr const char* kCartInfo = "CART_INFO:";
constexpr uint32_t kBackupTicks = 8642;
constexpr uint32_t kIndexSaveTicks = 61;
// A slice of the start-up reading (MARVANE3.idx, the record heads): short enough that requests waiting meanwhile are
// answered well within 100 ms.
constexpr int kIndexLoadSliceMs = 15;

bool AssignDefined(const char* name) {
  char value[kPathBufferSize];
  return FileAssignFind(value, name) != nullptr;
}

std::string CurrentDirectory() {
  char here[PATH_MAX];
  if (!getcwd(here, sizeof here)) return "";
  std::string path = std::string("C::") + (here + 1);
  if (path.back() != '/') path += '/';
  return path;
}

// A station's files stay inside the directory its supervisor was started in: CART_INFO: is the
// folder CartInfo there, never one at the root of the file system.
void AssignsGuarantee() {
  const std::string here = CurrentDirectory();
  if (!AssignDefined("Marvane:")) {
    FileAssignSet("Marvane:", here.c_str());
    FileAssignSet("PRINT_FORMATS:", (here + "Formats\\").c_str());
  }
  if (!AssignDefined("CART_INFO:")) FileAssignSet("CART_INFO:", (here + "CartInfo\\").c_str());
  if (!AssignDefined("AUTOCUE:")) FileAssignSet("AUTOCUE:", "CART_INFO:autocue\\");
  if (!AssignDefined("SHIFT_CFG:")) FileAssignSet("SHIFT_CFG:", "CART_INFO:ShiftCFG\\");
}

void MemoryInfo() {
  MemStatsRecord stats{};
  MemStats(&stats, MEMF_PUBLIC);
  Printf("---- memory info ----\n Total %fMB,  Avail %fMB,  In Use %fMB\n", stats.total / 1048576.0,
         stats.free / 1048576.0, stats.in_use / 1048576.0);
  Printf("Big Blocks %d,  Sub Blocks %d,  Largest %d\n", static_cast<int>(stats.big_blocks),
         static_cast<int>(stats.free_blocks), static_cast<int>(stats.largest_free));
}

// Processes attached already (a yaroctl, say) map the new segments when they first need them.
void SegmentsCreate() {
  PublicSegmentAdd(16u << 20);
  for (int i = 0; i < 4; ++i) PublicSegmentAdd(64u << 20);
  MemoryInfo();
}

void Keywords(Supervisor& sv, int argc, char** argv) {
  static const char* const kNames[] = {"FILE", "START_DELAY", "BACKUP", "INDEXSAVE", "HIDE"};
  for (int i = 1; i < argc; ++i) {
    const char* value = nullptr;
    const int which = TaskKeywordFind(argv[i], kNames, 5, &value);
    const char* equals = std::strchr(argv[i], '=');
    if (which == 0) {
      if (value && static_cast<unsigned char>(value[0]) > ' ' && std::strlen(value) <= 79) {
        sv.station_dir.clear();
        sv.station_name = value;
      }
    } else if (which == 2) {
      sv.backup = strcasecmp(value, "OFF") != 0 && (strcasecmp(value, "ON") == 0 || std::atoi(value) != 0);
    } else if (which == 3) {
      sv.index_save = strcasecmp(value, "ON") == 0;
    } else if (which == 4) {
      sv.hide = strcasecmp(value, "ON") == 0;
    } else if (which < 0 && equals) {
      const long megabytes = std::strtol(equals + 1, nullptr, 10);  // ADDMEM=n and any other name
      MemorySegmentAdd(megabytes > 0 && megabytes < 200 ? static_cast<int>(megabytes) : 0);
    }
  }
}

bool SameStamp(const FileStamp& a, const FileStamp& b) { return a.day == b.day && a.milliseconds == b.milliseconds; }

// Copies a file in 1024-byte pieces; the copy replaces the target only when complete.
void BackupCopy(const char* from, const char* to) {
  _FILE* source = FileOpen(OWNER_TASK, kCartInfo, from, FILEF_READ | FILEF_SHARE_ALL);
  if (!source) return;
  std::string content;
  char piece[1024];
  long n = 0;
  while ((n = FileRead(source, piece, sizeof piece)) > 0) content.append(piece, static_cast<size_t>(n));
  FileClose(source);
  if (n == 0) FileWriteAtomic(kCartInfo, to, content);
}

void StationReread(Supervisor& sv) {
  for (GroupRecord* group : ListRange<GroupRecord>(sv.groups)) group->flags |= 0x80000000u;
  ConfigFileRead(sv, sv.station_dir.c_str(), sv.station_name.c_str());
  for (GroupRecord* group : ListRange<GroupRecord>(sv.groups))
    if (group->flags & 0x80000000u) group->flags = 0;
}

void Housekeeping(Supervisor& sv) {
  ++sv.ticks10;
  FileStamp stamp{};
  if (StationFileStamp(sv, &stamp) && !SameStamp(stamp, sv.station_stamp)) {
    sv.station_stamp = stamp;
    StationReread(sv);
  }
  // The file a save in progress is writing is not another program's.
  IndexSaveCollect(sv, false);
  if (!IndexSaving(sv) && IndexFileStamp(&stamp) && !SameStamp(stamp, sv.index_stamp)) {
    Printf("MARVANE3.idx, %dms != %dms file\n", sv.index_stamp.milliseconds, stamp.milliseconds);
    IndexLoadStart(sv);
    IndexCheckRestart(sv);
  }
  ShiftHousekeeping(sv);
  // While MARVANE3.idx is being read the index waits: the check pass and the save with it.
  if (!IndexLoading(sv)) IndexCheck(sv, 0);
  if (sv.ticks10 % kIndexSaveTicks == 0 && sv.index.dirty && !IndexLoading(sv)) IndexSaveStart(sv);
  if (sv.backup && sv.ticks10 % kBackupTicks == 0) {
    BackupCopy("MARVANE3.db1", "MARVANE3.db2");
    BackupCopy("MARVANE3.db", "MARVANE3.db1");
  }
}

// The start-up reading between requests on the 1 ms timer: MARVANE3.idx first, then the
// database's record heads, so that the first request that needs a cart's records does not read
// them all at once.
void StartupReadStep(Supervisor& sv) {
  if (IndexLoading(sv)) {
    IndexLoadStep(sv, kIndexLoadSliceMs);
    return;
  }
  if (CartDbHeadsFill(&sv.db, kIndexLoadSliceMs) == 0) return;
  KillTimer(nullptr, sv.timer_load);
  sv.timer_load = 0;
}

// A registered task is there while the port it registered from is still its own: the runtime
// frees the ports of processes that ended or died (zombies included).
bool TaskGone(const Registration& slot) {
  const _PORT* port = slot.reply_port;
  return slot.pid > 0 && (!port || !(port->flags.load() & PORTF_IN_USE) || port->owner_pid != slot.pid);
}

void SecondWork(Supervisor& sv) {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  if (StoreInUse(sv)) StoreUpkeep(sv, 50);
  // Rotations recorded by the scheduling runs since the last tick reach the packed index.
  IndexRotationsSettle(&sv.index);
  IndexSaveCollect(sv, false);
  if (!IndexLoading(sv)) IndexCheck(sv, 0);
  // Tasks that died without unregistering (killed, crashed) give back their slot and cart
  // lists; one asked to quit no longer holds up the shutdown.
  YaroReapDeadProcesses();
  for (int i = 0; i < kRegistrationSlots; ++i) {
    if (!(sv.registered & (1u << i)) || !TaskGone(sv.slots[i])) continue;
    Printf("Task of slot %d is gone: unregistered\n", i);
    if (Unregister(sv, sv.slots[i].bit) || sv.stopping) {
      ShutdownStep(sv);
      return;
    }
  }
}

int Message(void* state, _MESSAGE* m) {
  Supervisor& sv = *static_cast<Supervisor*>(state);
  const uint32_t code = m->code;
  if (code & MSGC_REPLIED) {
    if ((code & MSGC_CODE_MASK) == MSG_REQUEST && m->command == SV_READ_CONFIG_FILE && m->argument[0] == 0)
      ShutdownStep(sv);
    return TASK_MSG_UNHANDLED;  // the loop deletes replies to messages sent without waiting
  }
  if (code == MSG_TIMER) {
    if (m->command == sv.timer10) Housekeeping(sv);
    else if (m->command == sv.timer1) SecondWork(sv);
    else if (sv.timer_load && m->command == sv.timer_load) StartupReadStep(sv);
    return TASK_MSG_REPLY;  // the reply frees the event record
  }
  // Window control asking for mode 0 means: hide the supervisor's window.
  if ((code & (MSGC_CODE_MASK | MSGC_WINDOW_EVENT)) == MSG_WINDOW_CONTROL && m->command == WINDOW_CONTROL_MODE &&
      m->argument[2] == 0)
    m->argument[2] = 0x2000000;
  if ((code & MSGC_CODE_MASK) == MSG_SYSTEM && m->command == 16) {
    MsgReply(nullptr, m);
    ShutdownStep(sv);
    return TASK_MSG_DONE;
  }
  if ((code & MSGC_CODE_MASK) != MSG_REQUEST) return TASK_MSG_UNHANDLED;
  if (m->command == CMD_QUIT || m->command == SV_STOP) {
    m->secondary = 0;
    m->status = REQ_OK;
    MsgReply(nullptr, m);
    ShutdownStep(sv);
    return TASK_MSG_DONE;
  }
  return RequestServe(sv, m);
}

// The platform lines, with figures as wide as the machine's: the memory in bytes, the
// processor's family.
void SystemFacts() {
  TagItem info[] = {{SYSINFO_PLATFORM, 0}, {SYSINFO_BUILD, 0}, {SYSINFO_PROCESSOR_LEVEL, 0}, {SYSINFO_PHYS_TOTAL, 0}, {0, 0}};
  SystemInfoGet(info);
  Printf("Platform %llu\n", static_cast<unsigned long long>(info[0].value));
  Printf("PlatformVer %llu\n", static_cast<unsigned long long>(info[1].value));
  Printf("Processor %llu\n", static_cast<unsigned long long>(info[2].value));
  Printf("Mem %llu\n", static_cast<unsigned long long>(info[3].value));
}

// The index lies in public memory. When the pool has no room for it, a segment of the size the
// index needs is added; false when even that cannot be had.
bool IndexInPublic(Supervisor& sv, size_t* added) {
  *added = 0;
  if (IndexInitPublic(&sv.index, sv.index_capacity, sv.artist_capacity)) return true;
  // Room for the two arrays with their block headers, rounded up to whole megabytes.
  const size_t bytes = (IndexPublicBytes(sv.index_capacity, sv.artist_capacity) + (2u << 20)) & ~((1u << 20) - 1);
  if (!PublicSegmentAdd(bytes)) return false;
  *added = bytes;
  return IndexInitPublic(&sv.index, sv.index_capacity, sv.artist_capacity);
}

// The index of the sizes the script asked for, in public memory sized for it; an index that does
// not fit is refused for the smallest sizes.
void IndexAllocate(Supervisor& sv) {
  size_t added = 0;
  if (!IndexInPublic(sv, &added)) {
    Printf("ERROR an index of %d carts and %d artists does not fit in public memory, using %d and %d\n",
           sv.index_capacity, sv.artist_capacity, kCartIndexMin, kArtistIndexMin);
    sv.index_capacity = kCartIndexMin;
    sv.artist_capacity = kArtistIndexMin;
    if (!IndexInPublic(sv, &added)) {
      Printf("ERROR no public memory for the index: kept by the supervisor alone\n");
      IndexInit(&sv.index, sv.index_capacity, sv.artist_capacity);
      return;
    }
  }
  Printf("Index of %d carts and %d artists: %zu MB of public memory (%zu MB added)\n", sv.index_capacity,
         sv.artist_capacity, (IndexPublicBytes(sv.index_capacity, sv.artist_capacity) + (1u << 20) - 1) >> 20,
         added >> 20);
}

int SupervisorMain(int argc, char** argv) {
  static Supervisor sv;  // the station's one state, kept to the end of the process
  AssignsGuarantee();
  GroupListsCreate(sv);
  SupervisorWindowOpen();
  Printf("Supervisor - Marvane V%d.%d\n", kVersionMajor, kVersionMinor);
  SegmentsCreate();
  Keywords(sv, argc, argv);
  if (!TaskPortName(kSupervisorPortName, true)) {
    // Another supervisor runs: end without touching anything shared, and say so.
    std::fprintf(stderr, "st_supervisor: a port named \"%s\" exists already (instance %s): another supervisor runs\n",
                 kSupervisorPortName, YaroInstanceName());
    YAROCloseDown();
    std::exit(1);
  }
  sv.timer10 = SetTimer(nullptr, 0, 10000);
  sv.timer1 = SetTimer(nullptr, 0, 1000);
  SystemFacts();
  PriorityRaise();
  ConfigFileRead(sv, nullptr, "MARVANE3.cfg", &kStationScript);
  IndexAllocate(sv);
  FileDirCreate("CART_INFO:x");
  CartDbOpen(&sv.db, kCartInfo, "MARVANE3.db");
  ConfigFileRead(sv, sv.station_dir.c_str(), sv.station_name.c_str());
  ShiftStart(sv);
  IndexLoadStart(sv);
  const TaskLoopSetup loop{Message, &sv, REQ_UNKNOWN_SUPERVISOR};
  TaskLoop(&loop);
}

}  // namespace

int main(int argc, char** argv) { TaskStart(argc, argv, SupervisorMain); }
