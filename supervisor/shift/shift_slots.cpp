// The slot table in public memory and the manager's slot editing.
#include <cstring>

#include "supervisor/shift/shift.h"
#include "yaro/memory.h"

namespace {

// Each slot function that takes an index checks it here first: only 0 through kShiftSlots - 1
// pass, and a negative index is rejected before any pointer arithmetic.
bool ValidIndex(intptr_t index) { return index >= 0 && index < kShiftSlots; }

}  // namespace

// The config is reset and the file name is set even when the allocation fails, so the result
// reports only whether the table of kShiftSlots slots was allocated.
bool ShiftConfigCreate(ShiftConfig* config, void* owner) {
  *config = ShiftConfig{};
  config->slots = static_cast<ShiftSlot*>(
      MemAlloc(owner, 0, static_cast<long>(sizeof(ShiftSlot)) * kShiftSlots, MEMF_PUBLIC | MEMF_CLEAR));
  std::strcpy(config->file_name, kShiftDefaultFileName);
  return config->slots != nullptr;
}

// With every flags word zero, no slot counts as in use, so ShiftTableUsed returns 0 afterwards.
void ShiftTableClear(ShiftSlot* slots) { std::memset(slots, 0, sizeof(ShiftSlot) * kShiftSlots); }

// Counts only the leading run of in-use slots: in use, in use, free, in use gives 2.
int ShiftTableUsed(const ShiftSlot* slots) {
  int used = 0;
  while (used < kShiftSlots && (slots[used].flags & SHIFT_IN_USE)) ++used;
  return used;
}

ShiftSlot* ShiftSlotAddress(ShiftSlot* slots, intptr_t index) { return ValidIndex(index) ? &slots[index] : nullptr; }

// Returns -3 for a bad index, a null source or a source shorter than one slot, otherwise 0;
// exactly one slot is copied, and memmove allows the source to be the target itself.
int ShiftSlotReplace(ShiftSlot* slots, intptr_t index, const void* source, size_t length) {
  if (!ValidIndex(index) || !source || length < sizeof(ShiftSlot)) return -3;
  std::memmove(&slots[index], source, sizeof(ShiftSlot));
  return 0;
}

int ShiftSlotInsert(ShiftSlot* slots, intptr_t index, const void* source, size_t length) {
  if (!ValidIndex(index) || !source || length < sizeof(ShiftSlot)) return -3;
  ShiftSlot slot;  // taken first: the source may be one of the slots about to move
  std::memcpy(&slot, source, sizeof slot);
  // Slots from index up to the next-to-last move up one and the last slot is dropped; at index
  // kShiftSlots - 1 nothing moves and the last slot is overwritten.
  std::memmove(&slots[index + 1], &slots[index], sizeof(ShiftSlot) * static_cast<size_t>(kShiftSlots - 1 - index));
  slots[index] = slot;
  return 0;
}

int ShiftSlotDelete(ShiftSlot* slots, intptr_t index, void* copy, size_t capacity) {
  // The copy is filled before the in-use check, so deleting a free slot still hands it back but
  // leaves the table unchanged.
  if (!ValidIndex(index) || (copy && capacity < sizeof(ShiftSlot))) return -3;
  if (copy) std::memmove(copy, &slots[index], sizeof(ShiftSlot));
  if (!(slots[index].flags & SHIFT_IN_USE)) return 0;
  std::memmove(&slots[index], &slots[index + 1], sizeof(ShiftSlot) * static_cast<size_t>(kShiftSlots - 1 - index));
  slots[kShiftSlots - 1] = ShiftSlot{};
  return 0;
}

// Fail-safe headers are skipped; a negative count is reported as 0, and -1 means no header exists
// for that weekday and hour.
int ShiftHourSummary(const ShiftSlot* slots, intptr_t weekday, intptr_t hour, intptr_t* header_position) {
  for (int i = 0; i < kShiftSlots && (slots[i].flags & SHIFT_IN_USE); ++i) {
    const ShiftSlot& slot = slots[i];
    if ((slot.flags & (SHIFT_HEADER | SHIFT_FAILSAFE)) != SHIFT_HEADER) continue;
    if (slot.weekday != weekday || slot.hour != hour) continue;
    if (header_position) *header_position = i;
    return slot.count < 0 ? 0 : slot.count;
  }
  return -1;
}
