// The Shifts requests: SHIFT.cfg read and written, the slot table edited and recomputed, an
// hour scheduled and fail-safe items handed out.
#include <algorithm>
#include <cstring>

#include "supervisor/config/config.h"
#include "supervisor/core/supervisor.h"
#include "supervisor/library/stores.h"
#include "supervisor/requests/requests.h"
#include "supervisor/requests/routes.h"
#include "supervisor/scheduler/scheduler.h"
#include "tasklib/request.h"
#include "tasklib/request_service.h"
#include "yaro/list_range.h"

namespace {

// The optional file name of buffer 0 (31 characters), null when none is given.
const char* FileNameArgument(_MESSAGE* m, char* out) {
  // Reads at most kShiftFileNameMax characters. An empty name gives null just like a missing
  // buffer, which selects the default file.
  return RequestBufferText(m, 0, out, kShiftFileNameMax + 1) && out[0] ? out : nullptr;
}

// A lookup callback for ShiftTableRecompute: state is the Supervisor. It gives false when no group
// has that name.
bool GroupFacts(void* state, const char* name, ShiftGroupFacts* facts) {
  const GroupRecord* group = GroupLookup(*static_cast<const Supervisor*>(state), name);
  if (!group) return false;
  facts->cart_count = group->cart_count;
  facts->total_length_ms = group->total_length_ms;
  return true;
}

bool CartFacts(void* state, const char* id, ShiftCartFacts* facts) {
  const IndexEntry* entry = IndexFind(&static_cast<Supervisor*>(state)->index, id);
  if (!entry) return false;
  // The title is copied in full and then cut at kShiftTextMax, so it always ends within the facts'
  // buffer.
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

void Schedule(Supervisor& sv, _MESSAGE* m) {
  CartList* list = ListOf(sv, m->cart_list);
  if (!list) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
  ScheduleCounters counters;
  // Argument[0] is the day word and argument[1] the hour. A day or hour that ScheduleHour rejects
  // answers REQ_BAD_ARGUMENT and adds nothing to the counters.
  if (!ScheduleHour(sv, list, m->argument[0], m->argument[1], &counters)) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
  // The counts are added to what the caller passed, so argument 2 and 3 and extra[0] build up
  // across the hours of a day or week. The caller must start them at zero.
  m->argument[2] += counters.entries;
  m->argument[3] += counters.errors;
  m->extra[0] += CartsWithoutMedia(list);
  RequestAnswer(m, counters.entries, REQ_OK);
}

void FailSafe(Supervisor& sv, _MESSAGE* m) {
  CartList* list = ListOf(sv, m->cart_list);
  if (!list) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
  CartList* owner = nullptr;
  // An object is used as the insertion point only when it is an entry of this same list. Otherwise
  // after is null and the item goes at the list's end.
  YaroNode* after = (m->object && ListOfEntry(sv, m->object, &owner) && owner == list)
                        ? reinterpret_cast<YaroNode*>(m->object)
                        : nullptr;
  ScheduleCounters counters;
  CartEntry* placed = ScheduleFailSafe(sv, list, after, &counters);
  // Object moves to the first entry placed, so the next call inserts after it. With nothing
  // placed, object is left as it was.
  if (placed) m->object = reinterpret_cast<intptr_t>(placed);
  RequestAnswer(m, counters.entries, REQ_OK);
}

void SlotAddress(Supervisor&, _MESSAGE* m, ShiftSlot* slots) {
  ShiftSlot* slot = ShiftSlotAddress(slots, m->argument[0]);
  // The slot count is reported even when the index is refused.
  m->argument[1] = kShiftSlots;
  if (!slot) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
  // Buffer 2 points into the supervisor's own slot table, so anything written through it changes
  // the table directly.
  m->buffer[2].pointer = slot;
  m->buffer[2].length = m->buffer[2].capacity = sizeof(ShiftSlot);
  RequestAnswer(m, reinterpret_cast<intptr_t>(slot), REQ_OK);
}

void Recompute(Supervisor& sv, _MESSAGE* m, ShiftSlot* slots) {
  const ShiftLookup lookup{&sv, GroupFacts, CartFacts};
  // Argument 0, 2 and 3 and extra 0 and 1 go in, and the recomputed weekday, slots, used count and
  // table size come back in the same words.
  ShiftRecompute words{m->argument[0], m->argument[2], m->argument[3], m->extra[0], m->extra[1]};
  const int result = ShiftTableRecompute(slots, &lookup, &words);
  m->argument[2] = words.weekday;
  m->argument[3] = words.weekday_slots;
  m->extra[0] = words.slots_used;
  m->extra[1] = words.table_size;
  RequestAnswer(m, result, REQ_OK);
}

// A negative slot-table result is reported as REQ_BAD_ARGUMENT; any other result counts as
// success.
int32_t Status(int result) { return result < 0 ? REQ_BAD_ARGUMENT : REQ_OK; }

// Only a plain name: the configuration never leaves SHIFT_CFG:.
bool NameRefused(_MESSAGE* m, char* name) {
  // No name means the default file and is not refused. A name that SafeCartName rejects is
  // answered with REQ_NOT_FOUND here, and true tells the caller to stop.
  if (!FileNameArgument(m, name) || SafeCartName(name)) return false;
  RequestAnswer(m, 0, REQ_NOT_FOUND);
  return true;
}

void ShiftCfgWrite(Supervisor& sv, _MESSAGE* m) {
  char name[kShiftFileNameMax + 1];
  if (NameRefused(m, name)) return;
  // Buffer 0 is read a second time, which gives either the checked name or null for the default
  // file.
  const int written = ShiftFileWrite(&sv.shift, FileNameArgument(m, name));
  RequestAnswer(m, written, written ? REQ_OK : REQ_NOT_FOUND);
}

void ShiftCfgRead(Supervisor& sv, _MESSAGE* m) {
  char name[kShiftFileNameMax + 1];
  if (NameRefused(m, name)) return;
  const int read = ShiftFileRead(&sv.shift, FileNameArgument(m, name));
  RequestAnswer(m, read, read ? REQ_OK : REQ_NOT_FOUND);
}

void ShiftCfgName(Supervisor& sv, _MESSAGE* m) {
  const char* current = ShiftFileName(&sv.shift);
  RequestBufferTextWrite(m, 2, current);
  // The answer is the length of the name including its terminating nul.
  RequestAnswer(m, static_cast<intptr_t>(std::strlen(current) + 1), REQ_OK);
}

// The slot-table requests, which need the table.
template <void (*Serve)(Supervisor&, _MESSAGE*, ShiftSlot*)>
void WithSlots(Supervisor& sv, _MESSAGE* m) {
  ShiftSlot* slots = sv.shift.slots;
  // Until a shift table exists, every slot request answers REQ_NO_MEMORY without calling its
  // handler.
  if (!slots) return RequestAnswer(m, 0, REQ_NO_MEMORY);
  Serve(sv, m, slots);
}

// The larger of length and capacity is used, and 0 when the buffer has no pointer.
size_t InputLength(const MsgBuffer& in) { return in.pointer ? std::max(in.length, in.capacity) : 0; }

void SlotReplace(Supervisor&, _MESSAGE* m, ShiftSlot* slots) {
  const MsgBuffer& in = m->buffer[0];
  RequestAnswer(m, 0, Status(ShiftSlotReplace(slots, m->argument[0], in.pointer, InputLength(in))));
}

void SlotInsert(Supervisor&, _MESSAGE* m, ShiftSlot* slots) {
  const MsgBuffer& in = m->buffer[0];
  RequestAnswer(m, 0, Status(ShiftSlotInsert(slots, m->argument[0], in.pointer, InputLength(in))));
}

void SlotDelete(Supervisor&, _MESSAGE* m, ShiftSlot* slots) {
  MsgBuffer& out = m->buffer[2];
  // The deleted slot is copied into buffer 2 when the caller gives one; without a buffer, 0 bytes
  // of room are passed.
  RequestAnswer(m, 0, Status(ShiftSlotDelete(slots, m->argument[0], out.pointer, out.pointer ? out.capacity : 0)));
}

void HourSummary(Supervisor&, _MESSAGE* m, ShiftSlot* slots) {
  // The summary of the weekday and hour in argument 0 and 1 is written from argument[2] onward.
  RequestAnswer(m, ShiftHourSummary(slots, m->argument[0], m->argument[1], &m->argument[2]), REQ_OK);
}

const RequestRoute<Supervisor> kShiftRoutes[] = {
    {SV_SHIFT_CFG_WRITE, ShiftCfgWrite, 0},
    {SV_SHIFT_CFG_READ, ShiftCfgRead, 0},
    {SV_SHIFT_CFG_NAME, ShiftCfgName, 0},
    {SV_SCHEDULE_HOUR, Schedule, RW_A0 | RW_A1 | RW_A2 | RW_A3 | RW_E4},
    {SV_SLOT_ADDRESS, WithSlots<SlotAddress>, RW_A0},
    {SV_SLOT_REPLACE, WithSlots<SlotReplace>, RW_A0},
    {SV_SLOT_INSERT, WithSlots<SlotInsert>, RW_A0},
    {SV_SLOT_DELETE, WithSlots<SlotDelete>, RW_A0},
    {SV_SLOT_RECOMPUTE, WithSlots<Recompute>, RW_A0 | RW_A2 | RW_A3 | RW_E4 | RW_E5},
    {SV_SHIFT_HEADER, WithSlots<HourSummary>, RW_A0 | RW_A1},
    {SV_FAILSAFE_NEXT, FailSafe, 0},
};

}  // namespace

std::span<const RequestRoute<Supervisor>> ShiftRoutes() { return kShiftRoutes; }
