// Reads arbitrary bytes as SHIFT.cfg, writes the table back and reads that again, then
// recomputes the table (with and without inserting missing headers) and asks for hour
// summaries. Nothing may crash or touch memory outside the table; the written file must hold
// exactly the slots that were read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "supervisor/shift/shift.h"

namespace {

// Groups whose name has an even length exist, with a cart count and total length from the name.
bool Group(void*, const char* name, ShiftGroupFacts* facts) {
  const size_t length = std::strlen(name);
  facts->cart_count = static_cast<uint32_t>(length ? name[0] & 7 : 0);
  facts->total_length_ms = static_cast<uint32_t>(length * 0x10000001u);
  return length % 2 == 0;
}

bool Cart(void*, const char* identifier, ShiftCartFacts* facts) {
  const size_t length = std::strlen(identifier);
  facts->length_ms = static_cast<int32_t>(length * 0x7000001u);
  std::memset(facts->title, 'T', sizeof facts->title);  // no NUL: the recompute must bound it
  return length % 3 != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<ShiftSlot> table(kShiftSlots);
  ShiftSlot* slots = table.data();
  AscReader reader;
  if (!AscOpenText(&reader, std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  const int read = ShiftSlotsRead(slots, &reader);

  AscReader again;
  if (!AscOpenText(&again, ShiftSlotsText(slots))) std::abort();
  std::vector<ShiftSlot> copy(kShiftSlots);
  if (ShiftSlotsRead(copy.data(), &again) != read) std::abort();

  const ShiftLookup lookup{nullptr, Group, Cart};
  for (intptr_t options : {intptr_t{0}, kShiftRecomputeInsertHeaders | kShiftRecomputeKeepWeekday}) {
    ShiftRecompute words{};
    words.options = options;
    words.weekday = size ? data[0] % 8 : 0;
    ShiftTableRecompute(slots, &lookup, &words);
    if (words.slots_used != ShiftTableUsed(slots)) std::abort();
  }
  ShiftSlotsText(slots);
  intptr_t position = 0;
  for (int weekday = 0; weekday < 8; ++weekday)
    for (int hour = 0; hour < 24; hour += 5) ShiftHourSummary(slots, weekday, hour, &position);
  return 0;
}
