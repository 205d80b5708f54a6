// Create Shift: each chosen hour scheduled by the supervisor into the cart list and saved to
// the group "SHIFTS" when it yielded anything.
#include "manager/session.h"
#include "manager/shifts.h"
#include "tasklib/request.h"

namespace manager {
namespace {

// This caps a run at 28 days, counting both the first and the last day.
constexpr int32_t kMaxDays = 28;

}  // namespace

int ShiftCreate(int32_t first_day, int32_t last_day, int first_hour, int last_hour, Progress progress, void* context,
                ShiftCreateResult* result) {
  *result = ShiftCreateResult{};
  if (!SessionList()) return -1;
  if (first_hour < 0 || last_hour > 23 || first_hour > last_hour || first_day > last_day ||
      last_day - first_day >= kMaxDays)
    return -3;
  // For example, two days from hour 6 to hour 9 make 2 * 4 = 8 steps for progress.
  const int total = (last_day - first_day + 1) * (last_hour - first_hour + 1);
  int done = 0;
  for (int32_t day = first_day; day <= last_day; ++day) {
    for (int hour = first_hour; hour <= last_hour; ++hour) {
      ShiftHourResult h;
      h.day = day;
      h.hour = hour;
      // The list is cleared before each hour so that it holds only the entries the supervisor
      // schedules for that hour.
      ListClear();
      Request schedule;
      schedule.command = SV_SCHEDULE_HOUR;
      // The weekday, 0 to 6, fits in the low three bits under the day number multiplied by 8.
      schedule.argument[0] = static_cast<intptr_t>(day) * 8 + Weekday(day);
      schedule.argument[1] = hour;
      const Reply r = SupervisorAsk(schedule);
      const std::string name = ShiftName(day, hour);
      if (r.status != REQ_OK) {
        h.problem = "the supervisor did not schedule the hour (status " + std::to_string(r.status) + ")";
        ++result->failed;
      } else {
        h.entries = static_cast<int>(r.argument[2]);
        h.errors = static_cast<int>(r.argument[3]);
        h.no_media = static_cast<int>(r.extra4);
        // An hour that scheduled nothing is counted as empty and not saved, so no shift file is
        // written for it.
        if (ListCount() == 0) {
          ++result->empty;
        } else {
          Request save;
          save.command = SV_CART_WRITE;
          save.text0 = name.c_str();
          save.text1 = kShiftGroupName;
          save.argument[3] = SV_OPT_SHIFT;
          const Reply w = SupervisorAsk(save);
          // A save counts only when the supervisor reports success and at least one entry written.
          h.saved = w.status == REQ_OK && w.secondary > 0;
          if (h.saved) {
            ++result->saved;
          } else {
            h.problem = "the shift could not be saved (status " + std::to_string(w.status) + ")";
            ++result->failed;
          }
        }
      }
      // Every hour gets a record whatever its outcome, so hours keeps one entry per step taken.
      result->hours.push_back(h);
      ++done;
      if (progress && !progress(context, done, total, name)) {
        result->stopped = true;
        // A stop leaves the list empty and returns 0, like a finished run.
        ListClear();
        return 0;
      }
    }
  }
  ListClear();
  return 0;
}

}  // namespace manager
