// The Shifts requests: SHIFT.cfg read and written, the slot table edited and recomputed, an
// hour scheduled and fail-safe items handed out; and the table's start-up and 10-second check.
#include <algorithm>
#include <cstring>

#include "supervisor/scheduler/scheduler.h"
#include "supervisor/core/supervisor.h"
#include "supervisor/requests/request_table.h"
#include "tasklib/request.h"
#include "yaro/console.h"
#include "yaro/list_range.h"
#include "yaro/memory.h"

namespace {

void Answer(_MESSAGE* m, intptr_t secondary, int32_t status) {
  m->secondary = secondary;
  m->status = status;
}

// The optional file name of buffer 0 (31 characters), null when none is given.
const char* FileNameArgument(_MESSAGE* m, char* out) {
  const MsgBuffer& b = m->buffer[0];
  if (!b.pointer) return nullptr;
  const size_t bound = std::max(b.capacity, b.length);
  const size_t n = strnlen(static_cast<const char*>(b.pointer), std::min<size_t>(bound, kShiftFileNameMax));
  std::memcpy(out, b.pointer, n);
  out[n] = '\0';
  return out[0] ? out : nullptr;
}

bool GroupFacts(void*, const char* name, ShiftGroupFacts* facts) {
  const GroupRecord* group = GroupLookup(name);
  if (!group) return false;
  facts->cart_count = group->cart_count;
  facts->total_length_ms = group->total_length_ms;
  return true;
}

bool CartFacts(void*, const char* id, ShiftCartFacts* facts) {
  const IndexEntry* entry = IndexFind(&Sv().index, id);
  if (!entry) return false;
  facts->length_ms = entry->length;
  std::memcpy(facts->title, entry->title, sizeof facts->title);
  facts->title[kShiftTextMax] = '\0';
  return true;
}

// Plain carts of the whole list whose resident media is empty: audio the handler cannot find.
intptr_t CartsWithoutMedia(const CartList* list) {
  intptr_t count = 0;
  for (const CartEntry* entry : ListRange<const CartEntry>(&list->entries))
    if (!(entry->flags & (CART_TYPE_MASK | CART_INFO)) && !entry->audio->resident_media[0]) ++count;
  return count;
}

void Schedule(_MESSAGE* m) {
  CartList* list = ListOf(m->cart_list);
  if (!list) return Answer(m, 0, REQ_BAD_ARGUMENT);
  ScheduleCounters counters;
  ScheduleHour(list, m->argument[0], m->argument[1], &counters);
  m->argument[2] += counters.entries;
  m->argument[3] += counters.errors;
  m->extra[0] += CartsWithoutMedia(list);
  Answer(m, counters.entries, REQ_OK);
}

void FailSafe(_MESSAGE* m) {
  CartList* list = ListOf(m->cart_list);
  if (!list) return Answer(m, 0, REQ_BAD_ARGUMENT);
  CartList* owner = nullptr;
  YaroNode* after = (m->object && ListOfEntry(m->object, &owner) && owner == list)
                        ? reinterpret_cast<YaroNode*>(m->object)
                        : nullptr;
  ScheduleCounters counters;
  CartEntry* placed = ScheduleFailSafe(list, after, &counters);
  if (placed) m->object = reinterpret_cast<intptr_t>(placed);
  Answer(m, counters.entries, REQ_OK);
}

void SlotAddress(_MESSAGE* m, ShiftSlot* slots) {
  ShiftSlot* slot = ShiftSlotAddress(slots, m->argument[0]);
  m->argument[1] = kShiftSlots;
  if (!slot) return Answer(m, 0, REQ_BAD_ARGUMENT);
  m->buffer[2].pointer = slot;
  m->buffer[2].length = m->buffer[2].capacity = sizeof(ShiftSlot);
  Answer(m, reinterpret_cast<intptr_t>(slot), REQ_OK);
}

void Recompute(_MESSAGE* m, ShiftSlot* slots) {
  const ShiftLookup lookup{nullptr, GroupFacts, CartFacts};
  ShiftRecompute words{m->argument[0], m->argument[2], m->argument[3], m->extra[0], m->extra[1]};
  const int result = ShiftTableRecompute(slots, &lookup, &words);
  m->argument[2] = words.weekday;
  m->argument[3] = words.weekday_slots;
  m->extra[0] = words.slots_used;
  m->extra[1] = words.table_size;
  Answer(m, result, REQ_OK);
}

int32_t Status(int result) { return result < 0 ? REQ_BAD_ARGUMENT : REQ_OK; }

// Only a plain name: the configuration never leaves SHIFT_CFG:.
bool NameRefused(_MESSAGE* m, char* name) {
  if (!FileNameArgument(m, name) || SafeCartName(name)) return false;
  Answer(m, 0, REQ_NOT_FOUND);
  return true;
}

void ShiftCfgWrite(_MESSAGE* m) {
  char name[kShiftFileNameMax + 1];
  if (NameRefused(m, name)) return;
  const int written = ShiftFileWrite(&Sv().shift, FileNameArgument(m, name));
  Answer(m, written, written ? REQ_OK : REQ_NOT_FOUND);
}

void ShiftCfgRead(_MESSAGE* m) {
  char name[kShiftFileNameMax + 1];
  if (NameRefused(m, name)) return;
  const int read = ShiftFileRead(&Sv().shift, FileNameArgument(m, name));
  Answer(m, read, read ? REQ_OK : REQ_NOT_FOUND);
}

void ShiftCfgName(_MESSAGE* m) {
  MsgBuffer& out = m->buffer[2];
  const char* current = ShiftFileName(&Sv().shift);
  const size_t size = std::strlen(current) + 1;
  if (out.pointer && out.capacity >= size) {
    std::memcpy(out.pointer, current, size);
    out.length = static_cast<uint32_t>(size);
  }
  Answer(m, static_cast<intptr_t>(size), REQ_OK);
}

// The slot-table requests, which need the table.
template <void (*Serve)(_MESSAGE*, ShiftSlot*)>
void WithSlots(_MESSAGE* m) {
  ShiftSlot* slots = Sv().shift.slots;
  if (!slots) return Answer(m, 0, REQ_NO_MEMORY);
  Serve(m, slots);
}

size_t InputLength(const MsgBuffer& in) { return in.pointer ? std::max(in.length, in.capacity) : 0; }

void SlotReplace(_MESSAGE* m, ShiftSlot* slots) {
  const MsgBuffer& in = m->buffer[0];
  Answer(m, 0, Status(ShiftSlotReplace(slots, m->argument[0], in.pointer, InputLength(in))));
}

void SlotInsert(_MESSAGE* m, ShiftSlot* slots) {
  const MsgBuffer& in = m->buffer[0];
  Answer(m, 0, Status(ShiftSlotInsert(slots, m->argument[0], in.pointer, InputLength(in))));
}

void SlotDelete(_MESSAGE* m, ShiftSlot* slots) {
  MsgBuffer& out = m->buffer[2];
  Answer(m, 0, Status(ShiftSlotDelete(slots, m->argument[0], out.pointer, out.pointer ? out.capacity : 0)));
}

void HourSummary(_MESSAGE* m, ShiftSlot* slots) {
  Answer(m, ShiftHourSummary(slots, m->argument[0], m->argument[1], &m->argument[2]), REQ_OK);
}

const RequestRoute kShiftRoutes[] = {
    {SV_SHIFT_CFG_WRITE, ShiftCfgWrite, 0},
    {SV_SHIFT_CFG_READ, ShiftCfgRead, 0},
    {SV_SHIFT_CFG_NAME, ShiftCfgName, 0},
    {SV_SCHEDULE_HOUR, Schedule, A0 | A1 | A2 | A3 | E4},
    {SV_SLOT_ADDRESS, WithSlots<SlotAddress>, A0},
    {SV_SLOT_REPLACE, WithSlots<SlotReplace>, A0},
    {SV_SLOT_INSERT, WithSlots<SlotInsert>, A0},
    {SV_SLOT_DELETE, WithSlots<SlotDelete>, A0},
    {SV_SLOT_RECOMPUTE, WithSlots<Recompute>, A0 | A2 | A3 | E4 | E5},
    {SV_SHIFT_HEADER, WithSlots<HourSummary>, A0 | A1},
    {SV_FAILSAFE_NEXT, FailSafe, 0},
};

}  // namespace

std::span<const RequestRoute> ShiftRoutes() { return kShiftRoutes; }

void ShiftStart() {
  Supervisor& sv = Sv();
  if (!sv.shift.slots && !ShiftConfigCreate(&sv.shift, OWNER_TASK)) {
    Printf("No memory for the shift table\n");
    return;
  }
  ShiftFileRead(&sv.shift, nullptr);
}

void ShiftHousekeeping() {
  if (Sv().shift.slots) ShiftFileCheck(&Sv().shift);
}
