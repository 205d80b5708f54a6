// The shift check: the shifts of a 31-hour window read one by one and walked on a running
// clock that follows the carts' lengths, segues and lead-ins and jumps to each timed event.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "codes.h"
#include "manager/session.h"
#include "manager/shifts.h"
#include "tasklib/request.h"
#include "yaro/file.h"

namespace manager {
namespace {

constexpr int64_t kHourMs = 3600000;
constexpr int64_t kDayMs = 86400000;
constexpr int kWindowStartHour = 22;
constexpr int kHoursChecked = 31;
constexpr int64_t kWindowMs = 30 * kHourMs;
constexpr int64_t kEarlyHourMs = 9 * kHourMs;   // a bare time before 09:00 ...
constexpr int64_t kLateClockMs = 15 * kHourMs;  // ... after a clock past 15:00 is tomorrow
constexpr int64_t kNightClockMs = 3 * kHourMs;

int32_t DayOf(int64_t at) { return static_cast<int32_t>(at / kDayMs); }
int32_t MsOf(int64_t at) { return static_cast<int32_t>(at % kDayMs); }
std::string TimeText(int64_t at) { return ShiftTimeText(DayOf(at), MsOf(at)); }

std::string CartId(const CartEntry* entry) { return CartFieldGet(entry, kCartFieldId); }

bool AudioFound(const CartEntry* entry) {
  const AudioData& audio = *entry->audio;
  const std::string media(audio.resident_media, strnlen(audio.resident_media, sizeof audio.resident_media));
  const std::string handler = audio.handler[0] ? std::string(audio.handler, strnlen(audio.handler, sizeof audio.handler))
                                               : kDefaultHandlerName;
  const std::string path =
      AudioSystemPath(handler, media, std::string(audio.source, strnlen(audio.source, sizeof audio.source)));
  struct stat info{};
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

struct Checker {
  CheckMode mode;
  int64_t window_start;
  int64_t running = 0;
  int64_t latest = 0;
  int32_t segue = 0;
  ShiftCheckResult* result;
  std::FILE* report = nullptr;

  void Line(const std::string& line) {
    result->lines.push_back(line);
    if (report) std::fprintf(report, "%s\n", line.c_str());
  }

  bool Playable(const CartEntry* entry) const {
    if (!entry->audio->resident_media[0]) return false;
    return mode != CheckMode::kWillBePlayed || AudioFound(entry);
  }

  // A timed start without a day is on the running clock's day, or the next or previous one
  // when that lies closer across midnight.
  int64_t TimedStartOf(const CartEntry* entry) const {
    if (entry->event.day != 0) return int64_t{entry->event.day} * kDayMs + entry->event.ms;
    int32_t day = DayOf(running);
    if (entry->event.ms < kEarlyHourMs && MsOf(running) > kLateClockMs) ++day;
    else if (entry->event.ms > kLateClockMs && MsOf(running) < kNightClockMs) --day;
    return int64_t{day} * kDayMs + entry->event.ms;
  }

  void TimedStart(int64_t timed) {
    if (timed > running) {
      ++result->dead_air;
      result->dead_air_ms += timed - running;
      char line[96];
      std::snprintf(line, sizeof line, "%2.2d %s - %s  ---- Dead Air Found ------", 44, TimeText(running).c_str(),
                    TimeText(timed).c_str());
      Line(line);
    } else if (timed < running) {
      ++result->overruns;
      result->overrun_ms += running - timed;
    }
    running = timed;
  }

  void Examine(int64_t shift_start) {
    if (running - shift_start > kHourMs || shift_start - running > kHourMs) {
      running = latest = shift_start;
      segue = 0;
    }
    bool timing_error = false;
    const CartList* list = SessionList();
    for (const YaroNode* node = list->entries.first; node && !NodeIsEnd(node); node = node->next) {
      const auto* entry = reinterpret_cast<const CartEntry*>(node);
      const bool note = (entry->flags & CART_INFO) != 0;
      int32_t lead_in = entry->play->previous_link[1];
      if (entry->flags & CART_TEON) {
        segue = 0;
        lead_in = std::max(lead_in, 0);
        TimedStart(TimedStartOf(entry));
        timing_error = false;
      }
      // Notes never carry audio; only an audio cart without a medium cannot play.
      if (!note && !Playable(entry)) {
        ++result->non_playable;
        char line[160];
        std::snprintf(line, sizeof line, "%2.2d %s <%s> --- NonPlayable Cart Found ---", 43, TimeText(running).c_str(),
                      CartId(entry).c_str());
        Line(line);
        timing_error = true;
        if (mode == CheckMode::kWillBePlayed) continue;  // it will not play: it takes no time
      }
      // The previous cart's segue is spent on the first entry after it.
      running += segue + lead_in;
      segue = 0;
      if (!(entry->flags & CART_LINK)) {
        ++result->unlinked;
        char line[160];
        std::snprintf(line, sizeof line, "%2.2d %s <%s> --- Cart Linked ---", 42, TimeText(running).c_str(),
                      CartId(entry).c_str());
        Line(line);
      }
      if (!note) {
        if (mode == CheckMode::kWillBePlayed && timing_error) ++result->timing_errors;
        timing_error = false;
        segue = entry->play->next_link[1];
        running += std::max(CartLengthOf(entry), 0);
        latest = std::max(latest, running);
      }
      if (running > window_start + kWindowMs) break;
    }
  }
};

}  // namespace

int ShiftCheck(int32_t check_day, CheckMode mode, bool append, Progress progress, void* context,
               ShiftCheckResult* result) {
  *result = ShiftCheckResult{};
  if (!SessionList()) return -1;
  Checker checker{mode, int64_t{check_day} * kDayMs + kWindowStartHour * kHourMs, 0, 0, 0, result, nullptr};
  char path[1024];
  if (FilePathToSystem(path, sizeof path, "Marvane:Shift.errs") == 0) checker.report = std::fopen(path, append ? "a" : "w");
  result->report_written = checker.report != nullptr;
  const int64_t first = checker.window_start - kHourMs;
  for (int n = 0; n < kHoursChecked; ++n) {
    const int64_t start = first + n * kHourMs;
    const std::string name = ShiftName(DayOf(start), static_cast<int>(MsOf(start) / kHourMs));
    ListClear();
    Request read;
    read.command = code::kCartRead;
    read.text0 = name.c_str();
    read.text1 = code::kShiftGroup;
    read.argument[3] = code::kReadAllFlags;
    read.extra4 = code::kEntrySize;
    const Reply r = SupervisorAsk(read);
    if (r.status == REQ_OK && r.secondary > 0) {
      ++result->shifts;
      char line[96];
      std::snprintf(line, sizeof line, "%2.2d <%s>         ---- Checking Shift ------", 40, name.c_str());
      checker.Line(line);
      checker.Examine(start);
    }
    if (progress && !progress(context, n + 1, kHoursChecked, name)) {
      result->stopped = true;
      break;
    }
  }
  ListClear();
  if (checker.report) std::fclose(checker.report);
  return 0;
}

}  // namespace manager
