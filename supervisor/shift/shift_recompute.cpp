// The recompute: sections, missing headers, references and start times of the slot table.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "supervisor/shift/shift.h"

namespace {

constexpr const char* kWeekdayNames[] = {"Sunday", "Monday", "Tuesday", "Wednsday", "Thursday", "Friday", "Saturday"};
constexpr uint32_t kSectionFlags = SHIFT_FAILSAFE | SHIFT_COND;

bool InUse(const ShiftSlot* slots, int i) { return i < kShiftSlots && (slots[i].flags & SHIFT_IN_USE); }

// A slot's text as a string even when the manager left no NUL in it.
std::string_view TextOf(const char (&text)[kShiftTextMax + 1]) { return {text, strnlen(text, kShiftTextMax)}; }

// The text's leading decimal number, as a clock reference carries it ("5: Morning"); 0 when none.
int64_t LeadingNumber(const char (&text)[kShiftTextMax + 1]) {
  char copy[kShiftTextMax + 1];
  const std::string_view view = TextOf(text);
  view.copy(copy, view.size());
  copy[view.size()] = '\0';
  return std::strtoll(copy, nullptr, 10);  // saturates on overflow
}

int32_t Narrow(int64_t value) { return static_cast<int32_t>(value); }

// Walking in table order with an expected weekday and hour from Sunday 0:00, every weekday hour
// that has no header before the first later one (or the end of the table) gets one.
void InsertMissingHeaders(ShiftSlot* slots) {
  int day = 0;
  int hour = 0;
  auto advance = [&] {
    if (++hour == 24) hour = 0, ++day;
  };
  for (int i = 0; i < kShiftSlots && day <= 6; ++i) {
    const ShiftSlot& slot = slots[i];
    const bool in_use = slot.flags & SHIFT_IN_USE;
    const bool header = in_use && (slot.flags & (SHIFT_HEADER | SHIFT_FAILSAFE)) == SHIFT_HEADER;
    if (in_use && !header) continue;
    const bool later = !in_use || slot.weekday > day || (slot.weekday == day && slot.hour > hour);
    if (later) {
      ShiftSlot inserted{};
      inserted.flags = SHIFT_IN_USE | SHIFT_HEADER | SHIFT_KIND_NOTE;
      inserted.weekday = static_cast<uint8_t>(day);
      inserted.hour = static_cast<uint8_t>(hour);
      std::snprintf(inserted.text, sizeof inserted.text, "%s %d:00  Start Of Shift", kWeekdayNames[day], hour);
      ShiftSlotInsert(slots, i, &inserted, sizeof inserted);
    }
    advance();  // the header met, or the one just inserted
  }
}

struct Section {
  ShiftSlot* header = nullptr;
  uint8_t weekday = 0;
  uint8_t hour = 0;
  uint32_t flags = 0;  // fail-safe and COND bits of the header
  int64_t running = 0;
  int64_t items = 0;

  int64_t Base() const { return weekday == kShiftClockWeekday ? 0 : int64_t{hour} * kMsPerHour; }

  void Close() {
    if (!header) return;
    header->count = Narrow(items);
    header->length = Narrow(running - Base());
  }

  void Open(ShiftSlot* slot) {
    Close();
    header = slot;
    weekday = slot->weekday;
    hour = slot->hour;
    flags = slot->flags & kSectionFlags;
    running = Base();
    items = 0;
  }
};

const ShiftSlot* FindClock(const ShiftSlot* slots, int64_t number) {
  constexpr uint32_t kClockHeader = SHIFT_IN_USE | SHIFT_HEADER;
  for (int i = 0; InUse(slots, i); ++i) {
    const ShiftSlot& slot = slots[i];
    if (slot.weekday == kShiftClockWeekday && slot.hour == number && (slot.flags & kClockHeader) == kClockHeader)
      return &slot;
  }
  return nullptr;
}

void Found(ShiftSlot* slot, bool found) {
  if (found)
    slot->flags &= ~SHIFT_NOT_FOUND;
  else
    slot->flags |= SHIFT_NOT_FOUND;
}

// Fills a group, cart or clock item from what it refers to; returns the items it stands for.
int64_t Resolve(const ShiftSlot* slots, ShiftSlot* slot, const ShiftLookup* lookup) {
  if (!(slot->flags & SHIFT_KIND_MASK)) slot->flags |= SHIFT_KIND_GROUP;
  char name[kShiftTextMax + 1];
  const std::string_view text = TextOf(slot->text);
  text.copy(name, text.size());
  name[text.size()] = '\0';
  switch (slot->flags & SHIFT_KIND_MASK) {
    case SHIFT_KIND_NOTE:
      Found(slot, true);
      break;
    case SHIFT_KIND_GROUP: {
      ShiftGroupFacts group{};
      const bool found = lookup && lookup->group && lookup->group(lookup->user, name, &group);
      if (found) {
        slot->length = group.cart_count ? Narrow(group.total_length_ms / group.cart_count) : 0;
        slot->count = Narrow(group.cart_count);
      }
      Found(slot, found);
      break;
    }
    case SHIFT_KIND_CART: {
      ShiftCartFacts cart{};
      const bool found = lookup && lookup->cart && lookup->cart(lookup->user, name, &cart);
      if (found) {
        // A fixed cart is not subject to the selection rules.
        slot->length = cart.length_ms;
        const std::string_view title = TextOf(cart.title);
        std::memset(slot->title, 0, sizeof slot->title);
        title.copy(slot->title, title.size());
        std::memset(slot->type, 0, sizeof slot->type);
        slot->energy_min = slot->energy_max = 0;
        slot->dig = 0;
        slot->artist_separation = slot->song_separation = slot->yesterday_separation = 0;
      }
      Found(slot, found);
      break;
    }
    case SHIFT_KIND_CLOCK: {
      const int64_t number = LeadingNumber(slot->text);
      const ShiftSlot* clock = FindClock(slots, number);
      char label[kShiftTextMax + 1] = {};
      if (clock) {
        const std::string_view title = TextOf(clock->text);
        std::snprintf(label, sizeof label, "%d: %.*s", static_cast<int>(number),
                      static_cast<int>(std::min<size_t>(title.size(), 50)), title.data());
        slot->length = clock->length;
        slot->count = clock->count;
      } else {
        std::snprintf(label, sizeof label, "%lld: *** Unknown Clock ***", static_cast<long long>(number));
        slot->length = 0;
        slot->count = 0;
      }
      std::memcpy(slot->text, label, sizeof label);
      Found(slot, clock != nullptr);
      return clock ? clock->count : 1;
    }
    default:
      break;  // a mix of kind bits: nothing to resolve
  }
  return 1;
}

// Start time of a slot and the running time after it.
void Time(ShiftSlot* slot, Section* section) {
  const bool item = !(slot->flags & SHIFT_HEADER);
  switch (slot->flags & SHIFT_TIMING_MASK) {
    case SHIFT_TIMING_START:
    case SHIFT_TIMING_TEAD:
      section->running = section->Base() + slot->offset;
      break;
    case SHIFT_TIMING_END:
      section->running = section->Base() + slot->offset - (item ? slot->length : 0);
      break;
    default:
      slot->offset = Narrow(section->running);
      break;
  }
  if (item) section->running += slot->length;
}

}  // namespace

int ShiftTableRecompute(ShiftSlot* slots, const ShiftLookup* lookup, ShiftRecompute* words) {
  words->table_size = kShiftSlots;
  if (!(words->options & kShiftRecomputeKeepWeekday)) words->weekday = slots[0].weekday;
  // The first section is always the fail-safe list the announcer draws from.
  slots[0].flags |= SHIFT_HEADER | SHIFT_FAILSAFE;
  if (words->options & kShiftRecomputeInsertHeaders) InsertMissingHeaders(slots);

  Section section;
  words->weekday_slots = 0;
  int used = 0;
  for (; InUse(slots, used); ++used) {
    ShiftSlot* slot = &slots[used];
    const bool header = slot->flags & SHIFT_HEADER;
    if (header) section.Open(slot);
    slot->weekday = section.weekday;
    slot->hour = section.hour;
    slot->flags = (slot->flags & ~kSectionFlags) | section.flags;
    if (slot->weekday == words->weekday) ++words->weekday_slots;
    if (!header)
      section.items += Resolve(slots, slot, lookup);
    else if ((slot->flags & SHIFT_KIND_MASK) == SHIFT_KIND_NOTE)
      ++section.items;
    Time(slot, &section);
  }
  section.Close();
  words->slots_used = used;
  return 1;
}
