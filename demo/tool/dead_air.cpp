/*
 * Reads the silence log and the shift check's report into stretches of station time (ms since day
 * 0) and sets them beside each other. Each parser splits its text with Lines and consumes each
 * line from the front with the Take helpers, passing over lines that do not match. DeadAirCompare
 * clips each heard stretch to the window, names the first foreseen gap it overlaps, then lists the
 * foreseen gaps inside the window that no heard stretch touched. StretchTimeText formats the times
 * for those report lines.
 */
#include "dead_air.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "tasklib/time_values.h"

namespace demo {
namespace {

constexpr int64_t kDayMs = 86400000;
// The longest stretch a silence-log line may give; any longer length counts as damaged.
constexpr int64_t kLongestMs = 400LL * kDayMs;

// Splits on '\n', dropping one '\r' before it; a last line without '\n' is kept, and text ending
// in '\n' yields no empty extra line, since the loop stops on empty text.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A whole decimal number at the front of text, which then moves past it.
bool TakeNumber(std::string_view& text, int64_t* value) {
  // from_chars takes an optional '-' but no '+' or spaces; a number too big for int64 gives
  // result_out_of_range, so an overflowing length makes the line damaged.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// YY-MM-DD_HH;MM;SS as the shift check writes it (the year in this century).
bool TakeShiftTime(std::string_view& text, int64_t* at) {
  int64_t part[6] = {};
  const char separators[] = {'-', '-', '_', ';', ';'};
  for (int i = 0; i < 6; ++i) {
    if (i > 0 && !TakeChar(text, separators[i - 1])) return false;
    // Each field is exactly two digits; a short or non-digit field rejects the whole time.
    if (text.size() < 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return false;
    part[i] = (text[0] - '0') * 10 + (text[1] - '0');
    text.remove_prefix(2);
  }
  if (part[1] < 1 || part[1] > 12 || part[2] < 1 || part[2] > 31 || part[3] > 23 || part[4] > 59 || part[5] > 59)
    return false;
  // E.g. "26-12-15_09;58;35" gives year 2026, December 15, and 35915000 ms into that day.
  const int64_t day = DayNumber(static_cast<int32_t>(2000 + part[0]), static_cast<int32_t>(part[1]),
                                static_cast<int32_t>(part[2]));
  *at = day * kDayMs + ((part[3] * 60 + part[4]) * 60 + part[5]) * 1000;
  return true;
}

}  // namespace

std::vector<Stretch> SilenceLogParse(std::string_view text, int* damaged) {
  std::vector<Stretch> stretches;
  *damaged = 0;
  for (std::string_view line : Lines(text)) {
    if (line.empty()) continue;
    int64_t day = 0, ms = 0, length = 0;
    std::string_view rest = line;
    // The line must be exactly number '_' number ' ' number: trailing text leaves rest non-empty,
    // and a space in place of '_' fails TakeChar.
    const bool read = TakeNumber(rest, &day) && TakeChar(rest, '_') && TakeNumber(rest, &ms) && TakeChar(rest, ' ') &&
                      TakeNumber(rest, &length) && rest.empty();
    // A log names days from 1980 to 2999.
    if (!read || day < DayNumber(1980, 1, 1) || day > DayNumber(2999, 12, 31) || ms < 0 || ms >= kDayMs || length < 0 || length > kLongestMs) {
      ++*damaged;
      continue;
    }
    // E.g. "<day>_3600000 2500" gives a stretch at 01:00:00 of that day, 2500 ms long.
    stretches.push_back({day * kDayMs + ms, length});
  }
  return stretches;
}

std::vector<Stretch> PredictedGapsParse(std::string_view text) {
  std::vector<Stretch> gaps;
  for (std::string_view line : Lines(text)) {
    // Only dead-air lines count; "4426-..." lacks the space and is passed over.
    if (!line.starts_with("44 ")) continue;
    line.remove_prefix(3);
    int64_t from = 0, to = 0;
    if (!TakeShiftTime(line, &from) || !line.starts_with(" - ")) continue;
    line.remove_prefix(3);
    // Both times carry their day, so a gap across midnight works: 23;59;30 to the next day's
    // 00;00;10 is 40000 ms; an end at or before the start drops the line.
    if (!TakeShiftTime(line, &to) || to <= from) continue;
    gaps.push_back({from, to - from});
  }
  return gaps;
}

int UnlinkedCartsCount(std::string_view text, int64_t from, int64_t to) {
  int count = 0;
  for (std::string_view line : Lines(text)) {
    if (!line.starts_with("42 ")) continue;
    line.remove_prefix(3);
    int64_t at = 0;
    // A "42 " line whose time does not parse is not counted.
    if (TakeShiftTime(line, &at) && at >= from && at < to) ++count;
  }
  return count;
}

std::string StretchTimeText(int64_t at) {
  TimeCalendar c{};
  // The time is split into its day number and its ms within that day.
  TimeToCalendar(static_cast<int32_t>(at / kDayMs), static_cast<int32_t>(at % kDayMs), &c);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.mday, c.hour, c.minute,
                c.second);
  return text;
}

DeadAirReport DeadAirCompare(const std::vector<Stretch>& heard, const std::vector<Stretch>& predicted, int64_t from,
                             int64_t to) {
  DeadAirReport report;
  std::vector<bool> matched(predicted.size(), false);
  char line[200];
  for (const Stretch& s : heard) {
    // Clipped to [from, to): a stretch at 09:59:58 lasting 4 s in a window ending at 10:00 counts
    // 2000 ms.
    const int64_t start = std::max(s.start, from), end = std::min(s.End(), to);
    if (end <= start) continue;
    ++report.heard;
    report.heard_ms += end - start;
    std::string foreseen = "not foreseen by the shift check";
    // Only the first overlapping gap in predicted order is named and marked; the search stops
    // there.
    for (size_t i = 0; i < predicted.size(); ++i) {
      if (predicted[i].start >= end || predicted[i].End() <= start) continue;
      matched[i] = true;
      // E.g. clipped 09:59:58-10:00:00 against the gap 09:58:35-10:00:00 overlaps 2000 ms, printed
      // as 2.0 s.
      const int64_t overlap = std::min(end, predicted[i].End()) - std::max(start, predicted[i].start);
      char text[120];
      // substr(11) keeps the "HH:MM:SS" part of "YYYY-MM-DD HH:MM:SS".
      std::snprintf(text, sizeof text, "foreseen: %s - %s (%.1f s of it)", StretchTimeText(predicted[i].start).substr(11).c_str(),
                    StretchTimeText(predicted[i].End()).substr(11).c_str(), static_cast<double>(overlap) / 1000.0);
      foreseen = text;
      break;
    }
    std::snprintf(line, sizeof line, "DEAD AIR  %s  %7.1f s  %s", StretchTimeText(start).c_str(),
                  static_cast<double>(end - start) / 1000.0, foreseen.c_str());
    report.lines.push_back(line);
  }
  for (size_t i = 0; i < predicted.size(); ++i) {
    const Stretch& p = predicted[i];
    // Gaps that a heard stretch touched, or that lie wholly outside the window, are skipped; e.g.
    // the 60 s gap at 09:30 with nothing heard is listed as not heard.
    if (matched[i] || p.End() <= from || p.start >= to) continue;
    std::snprintf(line, sizeof line, "FORESEEN  %s  %7.1f s  not heard (filled on air)", StretchTimeText(p.start).c_str(),
                  static_cast<double>(p.length) / 1000.0);
    report.lines.push_back(line);
  }
  return report;
}

}  // namespace demo
