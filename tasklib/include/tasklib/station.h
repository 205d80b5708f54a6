// The records the supervisor publishes in public memory for every task: the group list and the
// handler list with their media. The supervisor writes them; the tasks read them without a lock
// through the list heads they receive when they connect. Records are updated in place and never
// freed while the system runs.
#pragma once
#include <cstdint>

#include "yaro/list.h"
#include "yaro/port.h"

// Group flags (GI_*).
constexpr uint32_t GI_TYPE_MASK = 0x0000FF;
constexpr uint32_t GI_RESIDENT = 0x000001;   // resident playable group
constexpr uint32_t GI_ARCHIVE = 0x000002;    // archiving group, not playable
constexpr uint32_t GI_SHIFT = 0x000004;      // group of shift lists
constexpr uint32_t GI_CATEGORY = 0x000008;   // also selects carts of groups of its category
constexpr uint32_t GI_OBSOLETE = 0x000010;   // alias: the path names the replacing group
constexpr uint32_t GI_STORAGE_MASK = 0x003F00;
constexpr uint32_t GI_DBASE = 0x000100;      // carts in the cart database
constexpr uint32_t GI_FILE = 0x000200;       // one text file per cart in the media path
constexpr uint32_t GI_TEXT_STORE = 0x000400; // per-cart text files under CART_INFO:DataBase/
constexpr uint32_t GI_BACKUP = 0x001000;
constexpr uint32_t GI_NORECORD = 0x004000;
constexpr uint32_t GI_CLONE = 0x008000;
constexpr uint32_t GI_NO_WEBPOST = 0x100000;

// Media flags.
constexpr uint32_t MEDIA_KIND_MASK = 0x0F;   // kinds a media look-up may ask for
constexpr uint32_t MEDIA_ALIAS = 0x10;       // the path names the media to use instead
constexpr uint32_t MEDIA_EXCLUDED = 0x100;   // matched by a kind look-up only when asked for

constexpr int kGroupNameMax = 31;
constexpr int kHandlerNameMax = 15;
constexpr int kMediaNameMax = 31;
constexpr int kHandlerBuses = 32;
constexpr int kHandlerInfoTexts = 16;
constexpr int kAssignmentMedia = 50;

// One storage place of an audio handler (a directory, a card's command media, ...).
struct MediaRecord {
  YaroNode link;  // in the handler's media list
  char name[kMediaNameMax + 1];
  uint32_t flags;
  char path[256];  // for an alias: the name of the media to use instead
  char description[64];
};

// One entry of a handler's play or record bus table.
struct BusEntry {
  uint32_t flags;
  char name[32];
  int32_t number;
  char text[2][64];
};

struct HandlerRecord {
  YaroNode link;  // in the handler list
  uint32_t flags;
  char name[kHandlerNameMax + 1];  // e.g. "STDMM_AH"
  _PORT* port;  // filled by the running handler; null while none runs
  BusEntry play_buses[kHandlerBuses];
  BusEntry record_buses[kHandlerBuses];
  char info[kHandlerInfoTexts][64];
  YaroList media;  // MediaRecord
};

// A group's play or record bus: the bus number and two numbers the handler interprets.
struct GroupBus {
  int32_t bus;
  int32_t value[2];
  char name[32];
};

// Which handler plays a group's carts, from which media, on which buses.
struct HandlerAssignment {
  YaroNode link;  // in the group's assignment list
  HandlerRecord* handler;
  MediaRecord* media[kAssignmentMedia];  // null where unused
  GroupBus play_bus;
  GroupBus record_bus;
};

struct GroupRecord {
  YaroNode link;  // in the group list
  uint32_t flags;  // GI_*
  char name[kGroupNameMax + 1];  // the key, compared without regard to case
  char path[128];  // media path, or for an alias the name of the group that replaces it
  char extra[16];
  YaroList assignments;  // HandlerAssignment
  uint32_t cart_count;  // indexed carts of the group
  uint32_t total_length_ms;
};

// The lists this task received from the supervisor (null before SupervisorConnect). They lie
// in public memory and stay the supervisor's: read them, never change or free them.
YaroList* StationGroupList();
YaroList* StationHandlerList();

// Look-ups by name, without regard to case. A group or media alias is followed to the record it
// names; a chain that comes back to an alias already followed finds nothing.
GroupRecord* GroupFind(const char* name);
// The same look-up over a given group list (the supervisor's own).
GroupRecord* GroupFindIn(YaroList* groups, const char* name);
// The handler record of that name in the task's handler list, or null (also for a null name or
// before connecting).
HandlerRecord* HandlerFind(const char* name);
// With a non-zero kind mask a media matches only if its flags share one of the mask's low four
// bits and, unless the mask carries MEDIA_EXCLUDED, the media is not flagged MEDIA_EXCLUDED.
MediaRecord* MediaFind(HandlerRecord* handler, const char* name, uint32_t kind_mask);
