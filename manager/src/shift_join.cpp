// Joining the programme in the middle of an hour: the hour's shift from the entry on air at a
// given time on, saved as a shift file of its own for the announcer to take in.
#include <algorithm>
#include <iterator>

#include "manager/session.h"
#include "manager/shifts.h"
#include "tasklib/request.h"
#include "yaro/list_range.h"

namespace manager {
namespace {

constexpr int64_t kHourMs = 3600000;
constexpr int64_t kDayMs = 86400000;

// The first entry still on air at `at` (ms since day 0) on the schedule the control task keeps:
// a timed entry starts at its time, every other one after the one before it (its lead-in and
// the previous cart's segue taken into account); null when the hour has run out by then.
const CartEntry* DueEntry(const CartList* list, int32_t day, int64_t hour_start, int64_t at) {
  int64_t running = hour_start;
  int32_t segue = 0;
  for (const CartEntry* entry : ListRange<const CartEntry>(&list->entries)) {
    if (!entry->play) continue;
    int32_t lead_in = entry->play->previous_link[1];
    if (entry->flags & CART_TEON) {
      segue = 0;
      lead_in = std::max(lead_in, 0);
      running = (entry->event.day ? int64_t{entry->event.day} : int64_t{day}) * kDayMs + entry->event.ms;
    }
    running += segue + lead_in;
    segue = 0;
    const bool note = entry->flags & CART_INFO;
    const int64_t length = note ? 0 : std::max(CartLengthOf(entry), 0);
    if (running + length > at) return entry;
    if (!note) {
      segue = entry->play->next_link[1];
      running += length;
    }
  }
  return nullptr;
}

}  // namespace

int ShiftJoinSave(int32_t day, int hour, int32_t at_ms, const std::string& name) {
  if (!SessionList()) return -1;
  if (hour < 0 || hour > 23 || at_ms < 0 || at_ms >= kDayMs) return -3;
  int written = 0;
  if (ShiftRead(ShiftName(day, hour)) > 0) {
    if (const CartEntry* due = DueEntry(SessionList(), day, int64_t{day} * kDayMs + hour * kHourMs,
                                        int64_t{day} * kDayMs + at_ms)) {
      written = static_cast<int>(std::ranges::distance(ListRange<const CartEntry>(&due->link)));
      Request save;
      save.command = SV_CART_WRITE;
      save.object = reinterpret_cast<intptr_t>(due);
      save.text0 = name.c_str();
      save.text1 = kShiftGroupName;
      save.argument[3] = SV_OPT_SHIFT;
      const Reply w = SupervisorAsk(save);
      if (w.status != REQ_OK || w.secondary <= 0) written = -2;
    }
  }
  ListClear();
  return written;
}

}  // namespace manager
