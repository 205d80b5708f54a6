// The shift configuration: every hour of the week and the reusable clocks as a table of
// 96-byte slots in public memory, loaded from and saved to SHIFT_CFG:SHIFT.cfg, recomputed into
// timed sections for the scheduler, and edited slot by slot by the manager.
//
// The table is packed from slot 0; the first slot whose in-use bit is clear ends it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "supervisor/asc/asc.h"
#include "yaro/file.h"

constexpr int kShiftSlots = 4200;
constexpr int kShiftSlotsReadMax = 4199;  // a file never fills the last slot, so the table ends
constexpr int kShiftTextMax = 31;
constexpr int kShiftFileNameMax = 31;
constexpr const char* kShiftDirectory = "SHIFT_CFG:";
constexpr const char* kShiftDefaultFileName = "SHIFT.cfg";
constexpr int32_t kMsPerHour = 3600000;
constexpr uint8_t kShiftClockWeekday = 7;  // weekday of a clock definition; its hour is the clock number

// Slot flags.
constexpr uint32_t SHIFT_IN_USE = 0x00000001;
constexpr uint32_t SHIFT_HEADER = 0x00000002;    // SHFT
constexpr uint32_t SHIFT_FAILSAFE = 0x00000004;  // FLAG FSAF
constexpr uint32_t SHIFT_KIND_MASK = 0x000000F0;
constexpr uint32_t SHIFT_KIND_NOTE = 0x00000010;
constexpr uint32_t SHIFT_KIND_GROUP = 0x00000020;  // also kind 0 on a non-header slot
constexpr uint32_t SHIFT_KIND_CART = 0x00000040;
constexpr uint32_t SHIFT_KIND_CLOCK = 0x00000080;
constexpr uint32_t SHIFT_TIMING_MASK = 0x00000700;
constexpr uint32_t SHIFT_TIMING_START = 0x00000100;  // TESD, EVNT
constexpr uint32_t SHIFT_TIMING_END = 0x00000200;    // TEED
constexpr uint32_t SHIFT_TIMING_TEAD = 0x00000300;   // TEAD
constexpr uint32_t SHIFT_HARD_MASK = 0x00FF0000;     // NBRK: the rule excludes instead of penalising
constexpr uint32_t SHIFT_HARD_TYPE = 0x00020000;
constexpr uint32_t SHIFT_HARD_ENERGY = 0x00040000;
constexpr uint32_t SHIFT_HARD_SONG = 0x00080000;
constexpr uint32_t SHIFT_HARD_ARTIST = 0x00100000;
constexpr uint32_t SHIFT_HARD_YESTERDAY = 0x00200000;
constexpr uint32_t SHIFT_NOT_FOUND = 0x10000000;  // set by the recompute
constexpr uint32_t SHIFT_COND = 0x80000000;       // FLAG COND

// ASEP value: the cart must share an artist with the previous scheduled cart.
constexpr uint16_t kShiftSameArtist = 0xFFFF;

// One slot, exchanged byte for byte with the manager.
struct ShiftSlot {
  uint32_t flags;
  uint8_t weekday;   // 0-6 from Sunday, or kShiftClockWeekday
  uint8_t hour;      // 0-23, or the clock number
  uint8_t priority;  // PRTY
  uint8_t dig;       // DIG_: percent of the group, 0 = the whole group
  int32_t offset;    // ms from the top of the hour (timed), or the computed start
  int32_t length;    // LENG, ms
  int32_t count;     // headers: items; groups: carts; clocks: items of the clock
  char type[4];      // STYP, all zero = not tested
  uint8_t energy_min;  // ENRG, 0 = not tested
  uint8_t energy_max;
  uint16_t artist_separation;     // ASEP, minutes; kShiftSameArtist
  uint16_t song_separation;       // SSEP
  uint16_t yesterday_separation;  // YSEP
  char text[kShiftTextMax + 1];   // group, cart identifier, note, clock reference or title
  char title[kShiftTextMax + 1];  // a cart item's title, from the index
};
static_assert(sizeof(ShiftSlot) == 96);
static_assert(offsetof(ShiftSlot, weekday) == 4 && offsetof(ShiftSlot, hour) == 5);
static_assert(offsetof(ShiftSlot, priority) == 6 && offsetof(ShiftSlot, dig) == 7);
static_assert(offsetof(ShiftSlot, offset) == 8 && offsetof(ShiftSlot, length) == 12);
static_assert(offsetof(ShiftSlot, count) == 16 && offsetof(ShiftSlot, type) == 20);
static_assert(offsetof(ShiftSlot, energy_min) == 24 && offsetof(ShiftSlot, energy_max) == 25);
static_assert(offsetof(ShiftSlot, artist_separation) == 26 && offsetof(ShiftSlot, song_separation) == 28);
static_assert(offsetof(ShiftSlot, yesterday_separation) == 30 && offsetof(ShiftSlot, text) == 32);
static_assert(offsetof(ShiftSlot, title) == 64);

// The supervisor's shift configuration: the table and the file it came from.
struct ShiftConfig {
  ShiftSlot* slots;  // kShiftSlots, in public memory
  char file_name[kShiftFileNameMax + 1];
  bool stamp_known;  // the file's stamp when last read or written
  FileStamp stamp;
  int64_t size;
};

// ---- Table (shift_slots.cpp) ----------------------------------------------------------------

// Allocates the cleared table in public memory under the owner and names the file "SHIFT.cfg".
// False when the memory is not there.
bool ShiftConfigCreate(ShiftConfig* config, void* owner);
void ShiftTableClear(ShiftSlot* slots);
// Slots in use, counted from slot 0 up to the first unused one.
int ShiftTableUsed(const ShiftSlot* slots);

// Request SV_SLOT_ADDRESS: the slot at the index (argument word 0), or null for a bad index (-3). The
// table size for argument word 1 is kShiftSlots.
ShiftSlot* ShiftSlotAddress(ShiftSlot* slots, intptr_t index);
// Request SV_SLOT_REPLACE: overwrites the slot with the first 96 bytes of the buffer. 0, or -3 for a
// bad index or a buffer shorter than a slot.
int ShiftSlotReplace(ShiftSlot* slots, intptr_t index, const void* source, size_t length);
// Request SV_SLOT_INSERT: the slots from the index move down by one (the last is lost) and the buffer
// is stored at the index. The buffer may be a slot of the table itself. 0 or -3.
int ShiftSlotInsert(ShiftSlot* slots, intptr_t index, const void* source, size_t length);
// Request SV_SLOT_DELETE: copies the slot out when a buffer is given (it must hold a slot); if the
// slot was in use, the following slots move up and the last is cleared. 0 or -3.
int ShiftSlotDelete(ShiftSlot* slots, intptr_t index, void* copy, size_t capacity);

// Request SV_SHIFT_HEADER: the item count of the shift of that weekday and hour (0 when negative) with
// its header's position, or -1 (position untouched) when the hour has no header. Fail-safe
// headers never count.
int ShiftHourSummary(const ShiftSlot* slots, intptr_t weekday, intptr_t hour, intptr_t* header_position);

// ---- File text (shift_read.cpp, shift_write.cpp) ----------------------------------------------

// Clears the table and fills it from the TYPE SHSL blocks of an open reader; other blocks are
// skipped. Returns the number of slots read (at most kShiftSlotsReadMax).
int ShiftSlotsRead(ShiftSlot* slots, AscReader* reader);
// The whole file for the table: header, comment block, one block per slot in use.
std::string ShiftSlotsText(const ShiftSlot* slots);

// ---- File (shift_file.cpp) --------------------------------------------------------------------

// Request SV_SHIFT_CFG_READ (and start-up, and SV_READ_CONFIG_FILE): a given name (buffer 0, cut to 31 characters)
// becomes the current name; the table is cleared and read from SHIFT_CFG:<name>. 1, or 0 (status
// -1) when the file is missing or not an ASC file; the table then stays empty.
int ShiftFileRead(ShiftConfig* config, const char* name);
// Request SV_SHIFT_CFG_WRITE: a given name becomes the current name; the table is written to a temporary
// file beside SHIFT_CFG:<name> that then replaces it, so the previous file stays whole when
// anything fails. 1, or 0 (status -1) after a beep when the file could not be written.
int ShiftFileWrite(ShiftConfig* config, const char* name);
// Request SV_SHIFT_CFG_NAME: the current file name.
const char* ShiftFileName(const ShiftConfig* config);
// The 10-second check: re-reads the file when its stamp differs from the one last read or
// written. True when it re-read the file.
bool ShiftFileCheck(ShiftConfig* config);

// ---- Recompute (shift_recompute.cpp) ----------------------------------------------------------

// What the recompute learns about groups and carts (the station's group list and the index).
struct ShiftGroupFacts {
  uint32_t cart_count;
  uint32_t total_length_ms;
};
struct ShiftCartFacts {
  int32_t length_ms;
  char title[kShiftTextMax + 1];
};
struct ShiftLookup {
  void* user;
  // The group by name (aliases followed); false when unknown.
  bool (*group)(void* user, const char* name, ShiftGroupFacts* facts);
  // The cart by identifier in the index; false when it is not indexed.
  bool (*cart)(void* user, const char* identifier, ShiftCartFacts* facts);
};

constexpr intptr_t kShiftRecomputeInsertHeaders = 0x04;
constexpr intptr_t kShiftRecomputeKeepWeekday = 0x20;

// Request SV_SLOT_RECOMPUTE with the words it carries and returns.
struct ShiftRecompute {
  intptr_t options;        // argument word 0
  intptr_t weekday;        // argument word 2: of interest; slot 0's unless kShiftRecomputeKeepWeekday
  intptr_t weekday_slots;  // argument word 3: slots of that weekday
  intptr_t slots_used;     // extra word 4
  intptr_t table_size;     // extra word 5
};
// Makes slot 0 the fail-safe header, inserts missing headers when asked, then gives every slot
// its section's weekday, hour and flags, resolves groups, carts and clocks, and times the
// untimed items. Returns 1 (the secondary result).
int ShiftTableRecompute(ShiftSlot* slots, const ShiftLookup* lookup, ShiftRecompute* words);
