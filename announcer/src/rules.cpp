/*
 * Helpers that touch neither lists nor messages: folding millisecond times of day, naming and
 * recognising shift files, trimming the history, formatting the log's length column, reading
 * leading numbers, stepping the fail-safe counter and parsing command-line options. The caller
 * owns the FailSafeClock. Each second it calls FailSafeCheckDue, then FailSafeChecked when the
 * check ran, then FailSafeSecondEnd.
 */
#include "rules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "tasklib/request_words.h"
#include "tasklib/task.h"
#include "tasklib/time_values.h"

namespace announcer {

namespace {

// 08:00 and 15:00 in milliseconds of the day, the bounds used by TimedStartAfter.
constexpr int32_t kMorningMs = 8 * 3600000;
constexpr int32_t kAfternoonMs = 15 * 3600000;

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::toupper(static_cast<unsigned char>(x)) ==
                                                                               std::toupper(static_cast<unsigned char>(y)); });
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// Text that is not a number parses as 0 and is then clamped. HISTORY=abc, for example, gives 2.
int32_t Clamped(const char* value, int32_t low, int32_t high) {
  const long parsed = std::strtol(value, nullptr, 10);
  return static_cast<int32_t>(std::clamp<long>(parsed, low, high));
}

}  // namespace

// Example: 23:58:00 minus 00:05:00 is 85,980,000 ms, which is above half a day, so it becomes
// -420,000 (seven minutes before). Exactly ±12 h is kept as it is.
int32_t FoldDifference(int32_t difference_ms) {
  // Differences of two times of day lie within ±1 day; anything beyond is folded once more.
  int64_t d = difference_ms % kMsPerDay;
  if (d < -kHalfDayMs) d += kMsPerDay;
  if (d > kHalfDayMs) d -= kMsPerDay;
  return static_cast<int32_t>(d);
}

// The year is taken mod 100 and made non-negative. The hour is folded into 0-23 on the same day,
// so hour 24 gives "_00" of the day passed in, not of the day after.
std::string ShiftFileName(int32_t day, int32_t hour) {
  TimeCalendar c{};
  TimeToCalendar(day, 0, &c);
  char name[32];
  std::snprintf(name, sizeof name, "%02d-%02d-%02d_%02d.sft", ((c.year % 100) + 100) % 100, c.month, c.mday,
                ((hour % 24) + 24) % 24);
  return name;
}

// Both parts are compared without regard to case, so "shifts" with "26-12-15_15.SFT" counts as a
// shift file.
bool IsShiftFile(std::string_view assign, std::string_view name) {
  return EqualNoCase(assign, kShiftGroupName) && name.size() > 4 && EqualNoCase(name.substr(name.size() - 4), ".SFT");
}

int32_t TimedStartAfter(int32_t timed_start_ms, int32_t end_ms) {
  // Example: a timed start at 00:05 (300,000 ms) after an end at 23:59 becomes 86,700,000, which
  // lies after that end.
  if (timed_start_ms < kMorningMs && end_ms > kAfternoonMs) return timed_start_ms + kMsPerDay;
  return timed_start_ms;
}

int HistoryTrimCount(int above, int history, int backannounce) {
  const int kept = history + backannounce;
  // history+backannounce+1 entries stay above the current one. With 10 and 3, 17 entries above
  // gives 17-14 = 3 to remove.
  return above > kept ? above - (kept + 1) : 0;
}

std::string LengthText(int32_t difference_ms) {
  const int32_t folded = FoldDifference(difference_ms);
  // The sign is kept apart and the magnitude is formatted. After folding, the hours never exceed
  // 12.
  const int32_t seconds = (folded < 0 ? -folded : folded) / 1000;
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d:%02d:%02d", folded < 0 ? '-' : ' ', seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

// Skips leading blanks and tabs, then reads digits until the first non-digit, saturating at
// INT32_MAX. "  12s" gives 12, and "-5" gives 0.
int32_t LeadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), INT32_MAX);
  return static_cast<int32_t>(value);
}

bool FailSafeCheckDue(FailSafeClock& clock) {
  if (!clock.on()) return false;
  // The countdown moves only while fail-safe is on. From 3 it goes 2, 1, 0, -1, so the check runs
  // on the fourth call, four seconds after a check that acted.
  return --clock.countdown < 0;
}

void FailSafeChecked(FailSafeClock& clock, bool acted) { clock.countdown = acted ? 3 : 0; }

// The state -1 left by switching off becomes 0. An on state cycles 1 → 2 → 3 → 1.
void FailSafeSecondEnd(FailSafeClock& clock) {
  if (clock.state < 0) clock.state = 0;
  else if (clock.state > 0) clock.state = clock.state % 3 + 1;
}

// A prefix match, so trailing text is ignored: "failsafe=on please" gives 1.
int FailSafeCommand(std::string_view text) {
  if (StartsNoCase(text, "FailSafe=OFF")) return -1;
  if (StartsNoCase(text, "FailSafe=ON")) return 1;
  return 0;
}

// The case numbers are positions in kKeys, so reordering the keys changes which option each case
// sets. PORT, SCROLL, DEBUG, FADE_END, START_DELAY and FAILSAFE_DIR are found but change nothing.
void OptionApply(Options& options, const char* argument) {
  static const char* const kKeys[] = {"PORT",  "HISTORY", "BACKANNOUNCE", "SCROLL",       "LOG",
                                      "FADE",  "DEBUG",   "FADE_END",     "START_DELAY",  "FAILSAFE_DIR",
                                      "FAILSAFE", "X",    "Y"};
  const char* value = nullptr;
  const int key = TaskKeywordFind(argument, kKeys, static_cast<int>(std::size(kKeys)), &value);
  // An unknown key, or a word without a value, leaves the options as they are.
  if (key < 0 || !value) return;
  switch (key) {
    case 1: options.history = Clamped(value, 2, 1000); break;
    case 2: options.backannounce = Clamped(value, 0, 8); break;
    case 4:
      options.log = value;
      // A trailing '/' is added unless the value ends in ':' or '/'. "logs" becomes "logs/", while
      // "SHIFTS_LOG:" stays as it is.
      if (options.log.empty() || (options.log.back() != ':' && options.log.back() != '/')) options.log += '/';
      break;
    case 5: options.fade_seconds = Clamped(value, 0, 60); break;
    // Only a value whose first three letters are OFF, in any case, switches fail-safe off. "off"
    // and "OFFX" switch it off; "no" switches it on.
    case 10: options.failsafe = strncasecmp(value, "OFF", 3) != 0; break;
    case 11: options.x = Clamped(value, -4, 100); break;
    case 12: options.y = Clamped(value, -4, 100); break;
    default: break;  // accepted, without effect
  }
}

}  // namespace announcer
