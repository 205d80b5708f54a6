// Shift creation and the shift check of the manager on a running station. Shifts are the hourly
// programme files of the group "SHIFTS", named "YY-MM-DD_HH.sft"; creating one asks the
// supervisor's scheduler for the hour and saves what it placed; the check walks the saved
// shifts of a 31-hour window on a running clock and reports dead air before timed events,
// unlinked carts and carts without audio in "Marvane:Shift.errs".
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "manager/library.h"

namespace manager {

// "YY-MM-DD_HH.sft" for a day number and an hour.
std::string ShiftName(int32_t day, int hour);
// The report's time text "YY-MM-DD_HH;MM;SS" of a day number and milliseconds.
std::string ShiftTimeText(int32_t day, int32_t ms);
// Weekday of a day number, 0 = Sunday.
int Weekday(int32_t day);

struct ShiftHourResult {
  int32_t day = 0;
  int hour = 0;
  int entries = 0;   // entries the scheduling added
  int errors = 0;    // error entries among them
  int no_media = 0;  // carts of the hour without a resident medium
  bool saved = false;
  std::string problem;  // why nothing was saved, when something should have been
};
struct ShiftCreateResult {
  std::vector<ShiftHourResult> hours;
  int saved = 0;
  int empty = 0;   // hours that yielded nothing (nothing saved)
  int failed = 0;  // hours whose shift could not be saved
  bool stopped = false;
};
// Create Shift for every hour from first_hour to last_hour of every day from first_day to
// last_day (day numbers), day by day and hour by hour. -1 no session, -3 bad range (hours
// 0-23, at most 28 days). An hour that yields no entries saves nothing.
int ShiftCreate(int32_t first_day, int32_t last_day, int first_hour, int last_hour, Progress progress, void* context,
                ShiftCreateResult* result);

// Reads the saved shift file `name` of the group "SHIFTS" into the session's cart list, emptied
// first, every flag kept. Returns the entries read; 0 when there is no such shift or it cannot
// be read; -1 no session.
int ShiftRead(const std::string& name);

// Joining the programme at a time of the hour: the shift of the day and hour from the entry on
// air at at_ms (ms of that day) on, on the schedule the control task keeps, saved to the group
// "SHIFTS" as `name`. Returns the entries saved; 0 when the hour has no shift or its programme
// has run out by then; -1 no session, -2 the save failed, -3 bad hour or time.
int ShiftJoinSave(int32_t day, int hour, int32_t at_ms, const std::string& name);

enum class CheckMode { kScheduled, kWillBePlayed };

// Classes of the items of a checked shift on its timeline, one bit each (the window draws an
// item in the colour of its highest class, in this order).
constexpr uint32_t kItemDeadAir = 0x01;
constexpr uint32_t kItemOverSchedule = 0x20;
constexpr uint32_t kItemOverlap = 0x08;
constexpr uint32_t kItemTimed = 0x04;
constexpr uint32_t kItemLinkMissing = 0x40;
constexpr uint32_t kItemTimingError = 0x10;
constexpr uint32_t kItemCart = 0x02;
struct ShiftItem {
  int64_t start_ms;   // since day 0
  int64_t length_ms;
  uint32_t classes;
};

struct ShiftCheckResult {
  int shifts = 0;          // shift files examined
  int dead_air = 0;        // gaps before timed events (code 44)
  int64_t dead_air_ms = 0;
  int overruns = 0;        // timed events the schedule runs past
  int64_t overrun_ms = 0;
  int unlinked = 0;        // code 42
  int non_playable = 0;    // code 43
  int timing_errors = 0;   // carts after a skipped cart (will-be-played mode)
  std::vector<std::string> lines;  // the report's lines, without their line ends
  std::vector<ShiftItem> items;    // the timeline, from 22:00 of the check day
  bool report_written = false;
  bool stopped = false;
};
// Checks the shifts from 21:00 of the check day for 31 hours. The report "Marvane:Shift.errs" is
// written anew, or appended to when asked. In will-be-played mode a cart whose audio file is not
// found on its medium counts as without audio. -1 no session. A missing report file does not
// stop the check (report_written stays false).
int ShiftCheck(int32_t check_day, CheckMode mode, bool append, Progress progress, void* context,
               ShiftCheckResult* result);

// The running clock of a check, carried from one shift of the window to the next.
struct ShiftClock {
  CheckMode mode = CheckMode::kScheduled;
  int64_t window_start = 0;  // 22:00 of the check day, ms since day 0
  int64_t running = 0;       // where the next item would start
  int64_t latest = 0;
  int32_t segue = 0;         // of the last cart, not yet spent
};
ShiftClock ShiftClockStart(int32_t check_day, CheckMode mode);
// Examines the shift of the day and hour held in a cart list: its findings go to the result
// (and, when given, the open report file). ShiftCheck calls it for every shift of its window.
void ShiftExamine(ShiftClock* clock, const CartList* list, int32_t day, int hour, ShiftCheckResult* result,
                  std::FILE* report);

}  // namespace manager
