// Reading the TYPE SHSL blocks of SHIFT.cfg into the slot table.
#include <cstring>
#include <string_view>

#include "supervisor/shift/shift.h"

namespace {

struct Key {
  const char* key;
  uint32_t kind;
};
constexpr Key kKinds[] = {
    {"NOTE", SHIFT_KIND_NOTE}, {"GRUP", SHIFT_KIND_GROUP}, {"CART", SHIFT_KIND_CART}, {"CLOK", SHIFT_KIND_CLOCK}};

struct Timing {
  const char* key;
  uint32_t timing;
};
constexpr Timing kTimings[] = {
    {"EVNT", SHIFT_TIMING_START}, {"TESD", SHIFT_TIMING_START}, {"TEED", SHIFT_TIMING_END}, {"TEAD", SHIFT_TIMING_TEAD}};

// The number after the four-character key; false (value untouched) when none follows.
bool NumberAfterKey(const char* line, int32_t* value) {
  const char* cursor = line + 4;
  return AscNumber32Read(&cursor, value);
}

// A number read as the unsigned value the field takes, clamped to the limit (a negative number
// is above every limit).
uint32_t Clamped(int64_t value, uint32_t limit) {
  const auto wide = static_cast<uint64_t>(value);
  return wide > limit ? limit : static_cast<uint32_t>(wide);
}

// "TYPE SHSL day hour": a day above 6 makes a clock, whose hour is the clock number.
void OpenSlot(ShiftSlot* slot, const char* rest) {
  int64_t day = 0;
  int64_t hour = 0;
  if (AscNumberRead(&rest, &day)) AscNumberRead(&rest, &hour);
  *slot = ShiftSlot{};
  slot->flags = SHIFT_IN_USE;
  if (Clamped(day, 7) > 6) {
    slot->weekday = kShiftClockWeekday;
    slot->hour = static_cast<uint8_t>(Clamped(hour, 255));
  } else {
    slot->weekday = static_cast<uint8_t>(day);
    slot->hour = static_cast<uint8_t>(Clamped(hour, 23));
  }
}

void ReadFlag(ShiftSlot* slot, const char* line) {
  const char* word = line + 4;
  while (*word == ' ' || *word == '\t') ++word;
  size_t length = 0;
  while (word[length] && word[length] != ' ' && word[length] != '\t') ++length;
  const std::string_view name(word, length);
  if (name == "FSAF") slot->flags |= SHIFT_FAILSAFE;
  if (name == "COND") slot->flags |= SHIFT_COND;
}

// The text every text line shares; cleared first, so that the slot holds no rest of an
// earlier, longer text.
void TextRead(ShiftSlot* slot, const char* line) {
  std::memset(slot->text, 0, sizeof slot->text);
  const char* cursor = line;
  AscTextRead(&cursor, slot->text, sizeof slot->text);
}

// Up to four characters of the braces, ending at the first control character.
void ReadType(ShiftSlot* slot, const char* line) {
  char text[sizeof slot->type + 1];
  const char* cursor = line;
  AscTextRead(&cursor, text, sizeof text);
  std::memset(slot->type, 0, sizeof slot->type);
  for (size_t i = 0; i < sizeof slot->type && static_cast<unsigned char>(text[i]) >= ' '; ++i) slot->type[i] = text[i];
}

void ReadEnergy(ShiftSlot* slot, const char* line) {
  const char* cursor = line + 4;
  int32_t minimum = 0;
  if (!AscNumber32Read(&cursor, &minimum)) return;
  int32_t maximum = 0;
  slot->energy_min = static_cast<uint8_t>(minimum);
  slot->energy_max = AscNumber32Read(&cursor, &maximum) && maximum > 0 ? static_cast<uint8_t>(maximum) : slot->energy_min;
}

void ReadLine(ShiftSlot* slot, const char* line) {
  int32_t number = 0;
  for (const Key& kind : kKinds) {
    if (!AscKeyIs(line, kind.key)) continue;
    slot->flags = (slot->flags & ~SHIFT_KIND_MASK) | kind.kind;
    TextRead(slot, line);
    return;
  }
  for (const Timing& timing : kTimings) {
    if (!AscKeyIs(line, timing.key)) continue;
    if (NumberAfterKey(line, &number)) {
      slot->offset = number;
      slot->flags = (slot->flags & ~SHIFT_TIMING_MASK) | timing.timing;
    }
    return;
  }
  if (AscKeyIs(line, "SHFT")) {
    slot->flags |= SHIFT_HEADER;
    TextRead(slot, line);
  } else if (AscKeyIs(line, "FLAG")) {
    ReadFlag(slot, line);
  } else if (AscKeyIs(line, "NBRK")) {
    if (NumberAfterKey(line, &number)) slot->flags |= static_cast<uint32_t>(number) & SHIFT_HARD_MASK;
  } else if (AscKeyIs(line, "STYP")) {
    ReadType(slot, line);
  } else if (AscKeyIs(line, "ENRG")) {
    ReadEnergy(slot, line);
  } else if (!NumberAfterKey(line, &number)) {
    return;  // every other key carries a number; without one the line changes nothing
  } else if (AscKeyIs(line, "PRTY")) {
    slot->priority = static_cast<uint8_t>(number);
  } else if (AscKeyIs(line, "LENG")) {
    slot->length = number;
  } else if (AscKeyIs(line, "DIG_")) {
    slot->dig = static_cast<uint8_t>(number);
  } else if (AscKeyIs(line, "ASEP")) {
    slot->artist_separation = static_cast<uint16_t>(number);
  } else if (AscKeyIs(line, "SSEP")) {
    slot->song_separation = static_cast<uint16_t>(number);
  } else if (AscKeyIs(line, "YSEP")) {
    slot->yesterday_separation = static_cast<uint16_t>(number);
  }
}

}  // namespace

int ShiftSlotsRead(ShiftSlot* slots, AscReader* reader) {
  ShiftTableClear(slots);
  int used = 0;
  while (AscBlockNext(reader)) {
    if (std::strcmp(reader->block, "SHSL") != 0 || used >= kShiftSlotsReadMax) continue;
    ShiftSlot& slot = slots[used];
    OpenSlot(&slot, reader->block_rest);
    while (AscLineNext(reader)) ReadLine(&slot, reader->line);
    // An untimed slot follows the one before it in the same hour; the first of an hour is at 0.
    if (!(slot.flags & SHIFT_TIMING_MASK)) {
      const ShiftSlot* previous = used > 0 ? &slots[used - 1] : nullptr;
      const bool same_hour = previous && previous->weekday == slot.weekday && previous->hour == slot.hour;
      slot.offset = same_hour ? static_cast<int32_t>(int64_t{previous->offset} + previous->length) : 0;
    }
    ++used;
  }
  return used;
}
