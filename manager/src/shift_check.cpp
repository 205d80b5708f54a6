// The shift check: the shifts of a 31-hour window read one by one and walked on a running
// clock that follows the carts' lengths, segues and lead-ins and jumps to each timed event.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "manager/session.h"
#include "manager/shifts.h"
#include "tasklib/request.h"
#include "yaro/file.h"
#include "yaro/list_range.h"

namespace manager {
namespace {

// Timestamps here are milliseconds since the start of day 0, so a day and a time of day combine as
// day * kDayMs + ms.
constexpr int64_t kHourMs = 3600000;
constexpr int64_t kDayMs = 86400000;
constexpr int kWindowStartHour = 22;
constexpr int kHoursChecked = 31;
// The window is 30 hours, but the check reads 31 hours starting one hour before the window. That
// extra first hour only sets the running clock; items from it are cut at the window's start.
constexpr int64_t kWindowMs = 30 * kHourMs;
constexpr int64_t kEarlyHourMs = 9 * kHourMs;   // a bare time before 09:00 ...
constexpr int64_t kLateClockMs = 15 * kHourMs;  // ... after a clock past 15:00 is tomorrow
constexpr int64_t kNightClockMs = 3 * kHourMs;

// For example, 129,600,000 ms splits into day 1 and 43,200,000 ms (noon).
int32_t DayOf(int64_t at) { return static_cast<int32_t>(at / kDayMs); }
int32_t MsOf(int64_t at) { return static_cast<int32_t>(at % kDayMs); }
std::string TimeText(int64_t at) { return ShiftTimeText(DayOf(at), MsOf(at)); }

std::string CartId(const CartEntry* entry) { return CartFieldGet(entry, kUserFieldId); }

bool AudioFound(const CartEntry* entry) {
  const AudioData& audio = *entry->audio;
  // The fixed-size fields need not end in a NUL, so strnlen keeps every read inside the array.
  const std::string media(audio.resident_media, strnlen(audio.resident_media, sizeof audio.resident_media));
  const std::string handler = audio.handler[0] ? std::string(audio.handler, strnlen(audio.handler, sizeof audio.handler))
                                               : kDefaultHandlerName;
  const std::string path =
      AudioSystemPath(handler, media, std::string(audio.source, strnlen(audio.source, sizeof audio.source)));
  struct stat info{};
  // The audio counts as found only when the handler gives a path and that path is an existing
  // regular file.
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The Examiner keeps references to the caller's clock and result. One Examiner runs per shift, and
// the clock carries the running time from one shift into the next.
class Examiner {
 public:
  Examiner(ShiftClock* clock, ShiftCheckResult* result, std::FILE* report)
      : clock_(*clock), result_(*result), report_(report) {}

  void Run(const CartList* list, int64_t shift_start) {
    // The clock carries over from the previous shift only when it is within an hour of this
    // shift's start. An overrun from 01:00 to 02:20 carries into the 02:00 shift, while a clock
    // stuck at 00:50 restarts at 02:00.
    if (clock_.running - shift_start > kHourMs || shift_start - clock_.running > kHourMs) {
      clock_.running = clock_.latest = shift_start;
      clock_.segue = 0;
    }
    // This is set after an unplayable cart. In will-be-played mode, the next playable cart is then
    // counted as a timing error.
    bool timing_error = false;
    for (const CartEntry* entry : ListRange<const CartEntry>(&list->entries)) {
      const bool note = (entry->flags & CART_INFO) != 0;
      uint32_t classes = 0;
      int32_t lead_in = entry->play->previous_link[1];
      if (entry->flags & CART_TEON) {
        clock_.segue = 0;
        // A negative lead-in would start a timed cart before its event time, so it is raised to
        // zero.
        lead_in = std::max(lead_in, 0);
        TimedStart(TimedStartOf(entry));
        classes = kItemTimed | kItemCart;
        timing_error = false;
      } else if (clock_.segue + lead_in > 0) {
        // Only a positive gap between carts is recorded. A negative sum still moves the clock back
        // below, but no item is made for it.
        Item(clock_.running, clock_.segue + lead_in, kItemOverlap);
      }
      // Notes never carry audio; only an audio cart without a medium cannot play.
      if (!note && !Playable(entry)) {
        ++result_.non_playable;
        Line("%2.2d %s <%s> --- NonPlayable Cart Found ---", 43, TimeText(clock_.running).c_str(), CartId(entry).c_str());
        classes |= kItemDeadAir | kItemCart;
        timing_error = true;
        // Skipping here also skips the link check and keeps the previous cart's segue for the next
        // entry.
        if (clock_.mode == CheckMode::kWillBePlayed) continue;  // it will not play: it takes no time
      }
      // The previous cart's segue is spent on the first entry after it.
      clock_.running += clock_.segue + lead_in;
      clock_.segue = 0;
      if (!(entry->flags & CART_LINK)) {
        ++result_.unlinked;
        Line("%2.2d %s <%s> --- Cart Linked ---", 42, TimeText(clock_.running).c_str(), CartId(entry).c_str());
        classes |= kItemLinkMissing;
      }
      if (note) {
        if (entry->flags & CART_TEON) Item(clock_.running, 0, classes);
      } else {
        classes |= kItemCart;
        if (clock_.mode == CheckMode::kWillBePlayed && timing_error && Playable(entry)) {
          ++result_.timing_errors;
          classes |= kItemTimingError;
        }
        timing_error = !Playable(entry);
        // A negative length counts as zero, so the clock never runs backwards over a cart.
        const int64_t length = std::max(CartLengthOf(entry), 0);
        Item(clock_.running, length, classes);
        clock_.segue = entry->play->next_link[1];
        clock_.running += length;
        clock_.latest = std::max(clock_.latest, clock_.running);
      }
      // Reading stops once the clock passes the window's end, because Item would drop anything
      // later anyway.
      if (clock_.running > clock_.window_start + kWindowMs) break;
    }
  }

 private:
  bool Playable(const CartEntry* entry) const {
    if (!entry->audio->resident_media[0]) return false;
    // In scheduled mode a named medium is enough. Only will-be-played mode looks for the file on
    // disk.
    return clock_.mode != CheckMode::kWillBePlayed || AudioFound(entry);
  }

  // A timed start without a day is on the running clock's day, or the next or previous one
  // when that lies closer across midnight.
  int64_t TimedStartOf(const CartEntry* entry) const {
    if (entry->event.day != 0) return int64_t{entry->event.day} * kDayMs + entry->event.ms;
    int32_t day = DayOf(clock_.running);
    // With the clock at 23:30, an event at 00:15 falls on the next day. With the clock at 01:00,
    // an event at 23:50 falls on the previous day.
    if (entry->event.ms < kEarlyHourMs && MsOf(clock_.running) > kLateClockMs) ++day;
    else if (entry->event.ms > kLateClockMs && MsOf(clock_.running) < kNightClockMs) --day;
    return int64_t{day} * kDayMs + entry->event.ms;
  }

  void TimedStart(int64_t timed) {
    if (timed > clock_.running) {
      ++result_.dead_air;
      result_.dead_air_ms += timed - clock_.running;
      Line("%2.2d %s - %s  ---- Dead Air Found ------", 44, TimeText(clock_.running).c_str(), TimeText(timed).c_str());
      Item(clock_.running, timed - clock_.running, kItemDeadAir);
    } else if (timed < clock_.running) {
      ++result_.overruns;
      result_.overrun_ms += clock_.running - timed;
      // The length is negative, so Item flips it into the span from the event time to the clock.
      // For example, a clock at 10:04 and an event at 10:00 give 10:00 to 10:04.
      Item(clock_.running, timed - clock_.running, kItemOverSchedule);
    }
    clock_.running = timed;
  }

  // Items before the window's start are cut there; items wholly before it or starting more
  // than 30 hours after it are not kept. A negative length ends at the start given.
  void Item(int64_t start, int64_t length, uint32_t classes) {
    if (length < 0) {
      start += length;
      length = -length;
    }
    // An item from 21:50 lasting 20 minutes becomes 22:00 lasting 10 minutes. An item ending
    // exactly at the start is kept with zero length, and items that run past the window's end are
    // kept whole.
    if (start < clock_.window_start) {
      if (start + length < clock_.window_start) return;
      length -= clock_.window_start - start;
      start = clock_.window_start;
    }
    if (start > clock_.window_start + kWindowMs) return;
    result_.items.push_back({start, length, classes});
  }

  void Line(const char* format, int code, const char* a, const char* b) __attribute__((format(printf, 2, 0))) {
    // Longer lines are cut to 399 characters by snprintf.
    char line[400];
    std::snprintf(line, sizeof line, format, code, a, b);
    result_.lines.push_back(line);
    if (report_) std::fprintf(report_, "%s\n", line);
  }

  ShiftClock& clock_;
  ShiftCheckResult& result_;
  std::FILE* report_;
};

}  // namespace

// Returns -1 without a session. Otherwise it returns the number of entries read into the cleared
// session list, or 0 when the read fails.
int ShiftRead(const std::string& name) {
  if (!SessionList()) return -1;
  ListClear();
  Request read;
  read.command = SV_CART_READ;
  read.text0 = name.c_str();
  read.text1 = kShiftGroupName;
  read.argument[3] = SV_OPT_ALL_FLAGS;
  read.extra4 = kEntryBaseSize;
  const Reply r = SupervisorAsk(read);
  return r.status == REQ_OK ? static_cast<int>(r.secondary) : 0;
}

ShiftClock ShiftClockStart(int32_t check_day, CheckMode mode) {
  ShiftClock clock;
  clock.mode = mode;
  // For a check day d, the window starts at d * 86,400,000 + 79,200,000 ms, which is 22:00 on that
  // day.
  clock.window_start = int64_t{check_day} * kDayMs + kWindowStartHour * kHourMs;
  return clock;
}

void ShiftExamine(ShiftClock* clock, const CartList* list, int32_t day, int hour, ShiftCheckResult* result,
                  std::FILE* report) {
  // The shift starts at the given day and hour. The Examiner itself is thrown away after the run.
  Examiner(clock, result, report).Run(list, int64_t{day} * kDayMs + hour * kHourMs);
}

int ShiftCheck(int32_t check_day, CheckMode mode, bool append, Progress progress, void* context,
               ShiftCheckResult* result) {
  *result = ShiftCheckResult{};
  // The result has already been zeroed, so a caller sees an empty result even on this -1 return.
  if (!SessionList()) return -1;
  ShiftClock clock = ShiftClockStart(check_day, mode);
  char path[1024];
  std::FILE* report = nullptr;
  // The report is optional. When the path cannot be mapped or the file cannot be opened, the check
  // still runs and only fills the result.
  if (FilePathToSystem(path, sizeof path, "Marvane:Shift.errs") == 0) report = std::fopen(path, append ? "a" : "w");
  result->report_written = report != nullptr;
  // From a check day on, hours run from 21:00 that day to 03:00 two days later: 31 starts in all.
  const int64_t first = clock.window_start - kHourMs;
  for (int n = 0; n < kHoursChecked; ++n) {
    const int64_t start = first + n * kHourMs;
    const int32_t day = DayOf(start);
    const int hour = static_cast<int>(MsOf(start) / kHourMs);
    const std::string name = ShiftName(day, hour);
    // Hours without a shift file, or with an empty one, are passed over silently but still count
    // for progress.
    if (ShiftRead(name) > 0) {
      ++result->shifts;
      char line[96];
      std::snprintf(line, sizeof line, "%2.2d <%s>         ---- Checking Shift ------", 40, name.c_str());
      result->lines.push_back(line);
      if (report) std::fprintf(report, "%s\n", line);
      ShiftExamine(&clock, SessionList(), day, hour, result, report);
    }
    // Progress is reported once per hour, whether or not a shift was found. A false return stops
    // the check after the current hour.
    if (progress && !progress(context, n + 1, kHoursChecked, name)) {
      result->stopped = true;
      break;
    }
  }
  ListClear();
  // The report counts as written only if both the open and the close succeed.
  if (report) result->report_written = std::fclose(report) == 0 && result->report_written;
  // A stopped check also returns 0. The caller tells it apart by result->stopped.
  return 0;
}

}  // namespace manager
