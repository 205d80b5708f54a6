// The announcer's rules that need no station: folded time differences, shift file names, the
// fail-safe correction of a timed start after midnight, how many played entries the history
// keeps, the play log's length column, the fail-safe second counter and the task's options.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace announcer {

constexpr int32_t kHalfDayMs = 43200000;

// A difference of two times of day folded into -12 h … +12 h.
int32_t FoldDifference(int32_t difference_ms);

// "yy-mm-dd_hh.sft" for a day number and an hour 0-23.
std::string ShiftFileName(int32_t day, int32_t hour);
// The group or assign is "SHIFTS" and the name is longer than four characters and ends in
// ".SFT", both without regard to case.
bool IsShiftFile(std::string_view assign, std::string_view name);

// The time of day a timed entry starts at, seen from the end of the entry before it: a start
// early in the morning after an end late in the day lies on the next day.
int32_t TimedStartAfter(int32_t timed_start_ms, int32_t end_ms);

// How many entries to remove from the top when `above` entries lie above the current one.
int HistoryTrimCount(int above, int history, int backannounce);

// The play log's length column: a sign (blank or '-') and hh:mm:ss of a folded difference.
std::string LengthText(int32_t difference_ms);

// The leading decimal number of a cart's intro or ending text (0 when none).
int32_t LeadingNumber(std::string_view text);

// Fail-safe: its state (0 or -1 off, 1-3 on) and the countdown to the next check.
struct FailSafeClock {
  int32_t state = 0;
  int32_t countdown = 0;
  bool on() const { return state > 0; }
};
// The part of a second's step before the check: true when the check runs now.
bool FailSafeCheckDue(FailSafeClock& clock);
// After the check: 3 when it acted (the next one four seconds on), else 0.
void FailSafeChecked(FailSafeClock& clock, bool acted);
// The end of the second: on cycles 1, 2, 3; a switched-off state becomes 0.
void FailSafeSecondEnd(FailSafeClock& clock);
// "FailSafe=ON…" → 1, "FailSafe=OFF…" → -1, anything else 0 (without regard to case).
int FailSafeCommand(std::string_view text);

struct Options {
  int32_t history = 10;
  int32_t backannounce = 3;
  int32_t fade_seconds = 5;
  bool failsafe = false;
  int32_t x = 0;
  int32_t y = 30;
  std::string log = "SHIFTS_LOG:";
};
// One KEY=value argument of the command line; unknown keys and plain words change nothing.
void OptionApply(Options& options, const char* argument);

}  // namespace announcer
