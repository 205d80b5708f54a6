// The station configuration: groups, handlers, defaults, site, database kind and user-field
// templates, read from any supervisor ASC file into the state given and written back to
// CART_INFO:station.cfg.
#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "supervisor/library/text_copy.h"
#include "supervisor/asc/asc.h"
#include "supervisor/library/cart_text.h"
#include "supervisor/config/config.h"
#include "supervisor/core/supervisor.h"
#include "supervisor/core/window.h"
#include "supervisor/index/index_file.h"
#include "yaro/console.h"
#include "yaro/list_range.h"
#include "yaro/memory.h"
#include "yaro/window.h"

namespace {

// Asks for a MEMF_CLEAR block of public memory owned by this task; null when none is left, which
// every caller checks.
template <class T>
T* NewPublic() {
  return static_cast<T*>(MemAlloc(OWNER_TASK, 0, sizeof(T), MEMF_PUBLIC | MEMF_CLEAR));
}


// Case-insensitive, first match in list order; only sizeof name - 1 characters are compared, so
// with a 16-byte field two names agreeing in their first 15 characters find the same record.
template <class Record>
Record* ByName(YaroList* list, const char* name) {
  for (Record* record : ListRange<Record>(list))
    if (strncasecmp(record->name, name, sizeof record->name - 1) == 0) return record;
  return nullptr;
}

MediaRecord* MediaFindOrCreate(HandlerRecord* handler, const char* name) {
  if (MediaRecord* media = ByName<MediaRecord>(&handler->media, name)) return media;
  auto* media = NewPublic<MediaRecord>();
  if (!media) return nullptr;
  SetText(media->name, sizeof media->name, name);
  ListAddTail(&handler->media, &media->link);
  return media;
}

// One assignment per handler in a group, matched by the handler's address rather than its name; a
// new one starts with empty media slots, which ReadGroup fills.
HandlerAssignment* AssignmentFindOrCreate(GroupRecord* group, HandlerRecord* handler) {
  for (HandlerAssignment* assignment : ListRange<HandlerAssignment>(&group->assignments))
    if (assignment->handler == handler) return assignment;
  auto* assignment = NewPublic<HandlerAssignment>();
  if (!assignment) return nullptr;
  assignment->handler = handler;
  ListAddTail(&group->assignments, &assignment->link);
  return assignment;
}

void ReadBus(const char* p, GroupBus* bus) {
  AscNumber32Read(&p, &bus->bus);
  AscNumber32Read(&p, &bus->value[0]);
  AscNumber32Read(&p, &bus->value[1]);
  AscTextRead(&p, bus->name, sizeof bus->name);
}

// Reads DFLT lines to the block's end; each key is four characters and its value follows them, and
// unknown keys are passed over.
void ReadDefaults(StationDefaults& station, AscReader* reader) {
  AudioData& audio = station.audio;
  while (AscLineNext(reader)) {
    const char* p = reader->line + 4;
    int32_t n = 0;
    // Values are pulled into range, not refused: RATE 96000 becomes 48000 and CHAN 6 becomes 2.
    // DUCK keeps only the low byte as signed dB, stored ×256: DUCK -10 gives -2560, while DUCK 300
    // gives 44, stored as 11264.
    if (AscKeyIs(reader->line, "HAND")) AscTextRead(&p, audio.handler, sizeof audio.handler);
    else if (AscKeyIs(reader->line, "FORM")) AscTextRead(&p, audio.format, sizeof audio.format);
    else if (AscKeyIs(reader->line, "MEDA")) AscTextRead(&p, audio.resident_media, 16);
    else if (AscKeyIs(reader->line, "RATE") && AscNumber32Read(&p, &n)) audio.rate = static_cast<uint16_t>(std::clamp(n, 8000, 48000));
    else if (AscKeyIs(reader->line, "CHAN") && AscNumber32Read(&p, &n)) audio.channels = static_cast<uint8_t>(std::clamp(n, 1, 2));
    else if (AscKeyIs(reader->line, "DUCK") && AscNumber32Read(&p, &n))
      station.duck = static_cast<int16_t>(static_cast<int8_t>(static_cast<uint8_t>(n & 0xFF)) * 256);
  }
}

// A NAME line selects or creates the current group and drops the current assignment; AH__NAME then
// selects that group's assignment for a handler, and AH__MEDA, PBUS and RBUS lines fill it. AH__
// lines before any usable NAME are ignored.
void ReadGroup(Supervisor& sv, AscReader* reader) {
  GroupRecord* group = nullptr;
  HandlerAssignment* assignment = nullptr;
  while (AscLineNext(reader)) {
    const char* line = reader->line;
    const char* p = line + 4;
    if (AscKeyIs(line, "NAME")) {
      int32_t flags = 0;
      AscNumber32Read(&p, &flags);
      char name[32], path[128], extra[16];
      AscTextRead(&p, name, sizeof name);
      AscTextRead(&p, path, sizeof path);
      AscTextRead(&p, extra, sizeof extra);
      // An empty name skips the line and leaves the earlier group current, so the AH__ lines after
      // it still go to that group.
      if (!name[0]) continue;
      group = GroupFindOrCreate(sv, name);
      if (!group) return;
      assignment = nullptr;
      // Whole buffers are copied, so group->path and group->extra must hold at least 128 and 16
      // bytes.
      std::memcpy(group->path, path, sizeof path);
      std::memcpy(group->extra, extra, sizeof extra);
      // The top bit is StationReread's mark for groups missing from a re-read, so it is cleared
      // here: a group named again in the file keeps its record.
      auto value = static_cast<uint32_t>(flags) & 0x7FFFFFFFu;
      // A group naming no storage takes it from its path: NAME 0x1 {NEWS}{C:news/}{} becomes 0x1 |
      // GI_FILE, and NAME 0x1 {NEWS}{}{} becomes 0x1 | GI_DBASE.
      if (!(value & GI_STORAGE_MASK)) {
        value |= path[0] ? GI_FILE : GI_DBASE;
        if (!path[0]) group->path[0] = '\0';
      }
      group->flags = value;
    } else if (AscKeyIs(line, "AH__") && group) {
      const char* key = line + 4;
      p = line + 8;
      if (!std::strncmp(key, "NAME", 4)) {
        char name[16];
        AscTextRead(&p, name, sizeof name);
        // An empty name or no memory leaves no assignment selected, so MEDA and bus lines are
        // skipped until the next AH__NAME.
        HandlerRecord* handler = name[0] ? HandlerFindOrCreate(sv, name) : nullptr;
        assignment = handler ? AssignmentFindOrCreate(group, handler) : nullptr;
      } else if (!assignment) {
        continue;
      } else if (!std::strncmp(key, "MEDA", 4)) {
        char name[16];
        AscTextRead(&p, name, sizeof name);
        MediaRecord* media = name[0] ? MediaFindOrCreate(assignment->handler, name) : nullptr;
        if (!media) continue;
        // A media already in a slot is not stored twice, a new one takes the first empty slot, and
        // with all kAssignmentMedia slots taken it is dropped here, though it stays in the
        // handler's media list.
        auto* end = assignment->media + kAssignmentMedia;
        if (std::find(assignment->media, end, media) != end) continue;
        if (auto* slot = std::find(assignment->media, end, nullptr); slot != end) *slot = media;
      } else if (!std::strncmp(key, "PBUS", 4)) {
        ReadBus(p, &assignment->play_bus);
      } else if (!std::strncmp(key, "RBUS", 4)) {
        ReadBus(p, &assignment->record_bus);
      }
    }
  }
}

// Only rows 0..kHandlerBuses-1 are written; a line with any other index changes nothing, not even
// the flags read before the check.
void ReadBusEntry(const char* p, BusEntry* table) {
  int32_t flags = 0, n = -1, number = 0;
  AscNumber32Read(&p, &flags);
  AscNumber32Read(&p, &n);
  AscNumber32Read(&p, &number);
  if (n < 0 || n >= kHandlerBuses) return;
  BusEntry& bus = table[n];
  bus.flags = static_cast<uint32_t>(flags);
  bus.number = number;
  AscTextRead(&p, bus.name, sizeof bus.name);
  AscTextRead(&p, bus.text[0], sizeof bus.text[0]);
  AscTextRead(&p, bus.text[1], sizeof bus.text[1]);
}

// NAME selects or creates a handler and overwrites its flags; the MEDA, INFO, PBUS and RBUS lines
// after it fill that handler. An empty name selects none, so lines up to the next NAME are
// skipped.
void ReadHandler(Supervisor& sv, AscReader* reader) {
  HandlerRecord* handler = nullptr;
  while (AscLineNext(reader)) {
    const char* line = reader->line;
    const char* p = line + 4;
    int32_t flags = 0;
    if (AscKeyIs(line, "NAME")) {
      AscNumber32Read(&p, &flags);
      char name[16];
      AscTextRead(&p, name, sizeof name);
      handler = name[0] ? HandlerFindOrCreate(sv, name) : nullptr;
      if (handler) handler->flags = static_cast<uint32_t>(flags);
    } else if (!handler) {
      continue;
    } else if (AscKeyIs(line, "MEDA")) {
      AscNumber32Read(&p, &flags);
      char name[32];
      AscTextRead(&p, name, sizeof name);
      MediaRecord* media = name[0] ? MediaFindOrCreate(handler, name) : nullptr;
      if (!media) continue;
      // A media read again is overwritten in place: flags, path and description are replaced, not
      // merged.
      media->flags = static_cast<uint32_t>(flags);
      AscTextRead(&p, media->path, sizeof media->path);
      AscTextRead(&p, media->description, sizeof media->description);
    } else if (AscKeyIs(line, "INFO")) {
      int32_t n = -1;
      AscNumber32Read(&p, &n);
      if (n >= 0 && n < kHandlerInfoTexts) AscTextRead(&p, handler->info[n], sizeof handler->info[n]);
    } else if (AscKeyIs(line, "PBUS")) {
      ReadBusEntry(p, handler->play_buses);
    } else if (AscKeyIs(line, "RBUS")) {
      ReadBusEntry(p, handler->record_buses);
    }
  }
}

// Lines longer than 599 characters are cut, so 700 formatted characters append only the first 599;
// a formatting error, with its negative count, appends nothing.
void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& out, const char* format, ...) {
  char line[600];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  out.append(line, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1)));
}

// Written verbatim between the DFLT block and the groups; its numbers are literal text and do not
// follow the GI_ constants the code tests.
constexpr const char* kFlagComments =
    ".NAME flags\n"
    "...GI_TYPE_MASK    0x0000FF \n"
    ".GI_RESIDENT       0x000001  /* this is a resident playable group */\n"
    ".GI_ARCHIVE        0x000002  /* this is an archiving group, not playable */\n"
    ".GI_SHIFT          0x000004  /* this group holds shift lists */\n"
    ".GI_OBSOLETE       0x000010  /* replaced, the path names the replacing group */\n"
    "...GI_STORAGE_MASK 0x003F00\n"
    ".GI_DBASE          0x000100  /* carts are stored in the cart database */\n"
    ".GI_FILE           0x000200  /* carts are stored as one file each in the path */\n"
    ".GI_NORECORD       0x004000  /* do not record into this path */\n"
    ".GI_CLONE          0x008000  /* the path is not owned by this system */\n"
    ".GI_BACKUP         0x001000  /* system base format */\n"
    ".GI_NO_WEBPOST     0x100000  // carts in this group are not posted by ftpweb module\n";

}  // namespace

// Value-initialisation returns site and db_kind to 1; then come the built-in handler and format,
// 32000 Hz stereo, 10000 ms cue-ahead and a duck of -10 dB, stored as -2560.
void StationDefaultsReset(StationDefaults& station) {
  station = StationDefaults{};
  SetText(station.audio.handler, sizeof station.audio.handler, "STDMM_AH");
  SetText(station.audio.format, sizeof station.audio.format, "MPEG2 64K");
  station.audio.rate = 32000;
  station.audio.channels = 2;
  station.audio.cue_ahead_ms = 10000;
  station.duck = -10 * 256;
}

// Must run before any reader or find-or-create call, since those append to these lists; the
// cart-list header also gets its semaphore here.
void GroupListsCreate(Supervisor& sv) {
  sv.groups = NewPublic<YaroList>();
  sv.handlers = NewPublic<YaroList>();
  sv.cart_lists = NewPublic<CartListHeader>();
  ListNew(sv.groups);
  ListNew(sv.handlers);
  ListNew(&sv.cart_lists->lists);
  SemaphoreCreate(&sv.cart_lists->semaphore, 0, nullptr);
  StationDefaultsReset(sv.station);
}

// Each node is removed before it is freed: a group's assignments before the group, a handler's
// media before the handler. The casts rely on the link being each record's first member, since the
// lists hold &record->link.
void GroupListsFree(Supervisor& sv) {
  auto free_all = [](YaroList* list, auto&& inner) {
    while (list && !ListIsEmpty(list)) {
      YaroNode* node = list->first;
      NodeRemove(node);
      inner(node);
      MemFree(node);
    }
  };
  auto nothing = [](YaroNode*) {};
  free_all(sv.groups, [&](YaroNode* node) { free_all(&reinterpret_cast<GroupRecord*>(node)->assignments, nothing); });
  free_all(sv.handlers, [&](YaroNode* node) { free_all(&reinterpret_cast<HandlerRecord*>(node)->media, nothing); });
  MemFree(sv.groups);
  MemFree(sv.handlers);
  if (sv.cart_lists) SemaphoreClose(&sv.cart_lists->semaphore);
  MemFree(sv.cart_lists);
  sv.groups = sv.handlers = nullptr;
  sv.cart_lists = nullptr;
}

GroupRecord* GroupLookup(const Supervisor& sv, const char* name) {
  if (!name || !*name) return nullptr;
  return GroupFindIn(sv.groups, name);
}

// New groups are appended, so station.cfg lists them in first-read order; their flags start at 0,
// which StationText leaves out until a NAME line sets type bits.
GroupRecord* GroupFindOrCreate(Supervisor& sv, const char* name) {
  if (GroupRecord* group = ByName<GroupRecord>(sv.groups, name)) return group;
  auto* group = NewPublic<GroupRecord>();
  if (!group) return nullptr;
  SetText(group->name, sizeof group->name, name);
  ListNew(&group->assignments);
  ListAddTail(sv.groups, &group->link);
  return group;
}

HandlerRecord* HandlerFindOrCreate(Supervisor& sv, const char* name) {
  if (HandlerRecord* handler = ByName<HandlerRecord>(sv.handlers, name)) return handler;
  auto* handler = NewPublic<HandlerRecord>();
  if (!handler) return nullptr;
  SetText(handler->name, sizeof handler->name, name);
  ListNew(&handler->media);
  ListAddTail(sv.handlers, &handler->link);
  return handler;
}

// Always true: only ConfigFileRead's failed open is ever reported as a failure.
bool ConfigRead(Supervisor& sv, AscReader* reader, const ScriptActions* script) {
  while (AscBlockNext(reader)) ConfigBlockRead(sv, reader, script);
  return true;
}

// SITE, DB#: and CUST take their value from the TYPE line itself; the other blocks read the lines
// under it.
void ConfigBlockRead(Supervisor& sv, AscReader* reader, const ScriptActions* script) {
  StationDefaults& station = sv.station;
  {
    const std::string_view block = reader->block;
    const char* rest = reader->block_rest;
    int32_t n = 0;
    if (block == "DFLT") {
      ReadDefaults(station, reader);
    } else if (block == "GRUP") {
      ReadGroup(sv, reader);
    } else if (block == "HAND") {
      ReadHandler(sv, reader);
    } else if (block == "SITE") {
      // Only 1..7 are kept: SITE 3 gives 3, while SITE 0 or SITE 9 gives 1.
      if (AscNumber32Read(&rest, &n)) station.site = (n <= 0 || n > 7) ? 1 : n;
    } else if (block == "DB#:") {
      if (AscNumber32Read(&rest, &n)) station.db_kind = n;
    } else if (block == "CUST") {
      if (AscNumber32Read(&rest, &n) && n >= 0 && n < kCartUserFields) {
        AscTextRead(&rest, station.user[n].label, sizeof station.user[n].label);
        AscTextRead(&rest, station.user[n].value, sizeof station.user[n].value);
      }
    } else if (block == "CLI:") {
      // Only the start-up script runs commands; a script block elsewhere is passed over.
      while (AscLineNext(reader))
        if (script) ScriptLineRun(sv, *script, reader->line);
    } else if (block == "CIDX" || block == "AIDX") {
      IndexBlockRead(sv, reader);
    }
  }
}

bool ConfigFileRead(Supervisor& sv, const char* directory, const char* name, const ScriptActions* script) {
  AscReader reader;
  if (!AscOpenFile(&reader, directory, name)) return false;
  return ConfigRead(sv, &reader, script);
}

// This is the file the station was read from, which after FILE= may not be CART_INFO:station.cfg;
// the lock is held only long enough to read its last-write time.
bool StationFileStamp(const Supervisor& sv, FileStamp* stamp) {
  _FILELOCK* lock = FileLock(sv.station_dir.c_str(), sv.station_name.c_str());
  if (!lock) return false;
  *stamp = lock->file.last_write;
  FileUnLock(lock);
  return true;
}

// Writes only the DFLT block, the flag text and one GRUP NAME line per group with type bits;
// handlers, site, database kind and CUST are not written. DUCK goes back to dB: -2560 / 256 = -10.
std::string StationText(const Supervisor& sv) {
  const StationDefaults& station = sv.station;
  std::string out = "Marvane ASC V1.0 SYSTEM\n\n";
  Append(out, "TYPE DFLT\nHAND {%.15s}\nFORM {%.15s}\nMEDA {%.15s}\nRATE %u\nCHAN %u\nDUCK %d\n_END\n\n",
         station.audio.handler, station.audio.format, station.audio.resident_media, station.audio.rate,
         station.audio.channels, station.duck / 256);
  out += kFlagComments;
  out += "\n";
  for (const GroupRecord* group : ListRange<const GroupRecord>(sv.groups)) {
    if (!(group->flags & GI_TYPE_MASK)) continue;
    Append(out, "TYPE GRUP\nNAME 0x%X {%.31s}{%.127s}{%.15s}\n_END\n\n", group->flags, group->name, group->path,
           group->extra);
  }
  return out;
}

int StationWrite(Supervisor& sv) {
  // Always CART_INFO:station.cfg, whichever file the station was read from.
  SupervisorWindowTitle("Saving station.cfg");
  const int result = FileWriteAtomic(kStationDir, kStationFile, StationText(sv));
  SupervisorWindowTitle(nullptr);
  if (result < 0) {
    WindowBeep(1400, 330);
    Printf("ERROR %d writing %s%s\n", result, kStationDir, kStationFile);
    return result;
  }
  // Refreshed only for the file the station is watched from, so the next Housekeeping does not
  // take this write for another program's change and read it again.
  if (sv.station_dir == kStationDir && sv.station_name == kStationFile) StationFileStamp(sv, &sv.station_stamp);
  return 0;
}
