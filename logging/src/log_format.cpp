/*
 * Builds the play log's text, where each entry is one tab-separated line of type, flags as eight
 * hex digits, date, time and text, closed by CR LF. Line assembles those columns from Printed,
 * DateText and TimeText. LogEntryLines picks the day and time from the request or from now.
 * LogLossLine reuses Line with a fixed event type and flags and a text of its own.
 */
#include "log_format.h"

#include <algorithm>
#include <cstdio>

namespace logging {
namespace {

// Day numbers the date column can show: 1 January of year 1 to 31 December 9999.
const int32_t kFirstDay = DayNumber(1, 1, 1);
const int32_t kLastDay = DayNumber(9999, 12, 31);


// Formats into a 64-byte buffer because snprintf returns the length it would have written: a
// longer result is cut to 63 characters, and a formatting error yields an empty string.
std::string Printed(const char* format, auto... values) {
  char line[64];
  const int n = std::snprintf(line, sizeof line, format, values...);
  return std::string(line, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
}

std::string DateText(int32_t day) {
  TimeCalendar calendar{};
  TimeToCalendar(day, 0, &calendar);
  return Printed("%4.4d-%2.2d-%2.2d", calendar.year, calendar.month, calendar.mday);
}

std::string TimeText(int32_t ms) {
  // Hours wrap at 24, so 25 h 1 min 1 s (90061000 ms) shows as 01:01:01; the leading blank is part
  // of the column.
  return Printed(" %2.2d:%2.2d:%2.2d", ms / 3600000 % 24, ms / 60000 % 60, ms / 1000 % 60);
}

std::string Line(int32_t type, uint32_t flags, int32_t day, int32_t ms, std::string_view text) {
  std::string line = Printed("%2.2d\t%8.8X\t", type, flags);
  line += DateText(day);
  line += '\t';
  line += TimeText(ms);
  line += '\t';
  for (const char c : text) line += c == '\r' || c == '\n' ? ' ' : c;
  line += "\r\n";
  return line;
}

}  // namespace

std::string LogFileName(int32_t day) {
  TimeCalendar calendar{};
  TimeToCalendar(day, 0, &calendar);
  // Years from 2000 on drop 2000 and earlier ones drop 1900, so 2011 gives 11 and 1999 gives 99.
  const int32_t year = calendar.year - (calendar.year >= 2000 ? 2000 : 1900);
  return Printed("%2.2d-%2.2d-%2.2d.Log", year, calendar.month, calendar.mday);
}

std::string LogEntryLines(const LogRequest& request, TimeStamp now) {
  int32_t day = now.day;
  int32_t ms = now.ms;
  if ((request.options & LOG_OPT_GIVEN_DAY) && request.day >= kFirstDay && request.day <= kLastDay) day = request.day;
  if ((request.options & LOG_OPT_GIVEN_TIME) && request.ms >= 0) ms = request.ms;
  std::string lines = Line(request.type, request.flags, day, ms, request.text);
  // The separator's leading field is the number 1 printed as two hex digits, "01".
  if (request.options & LOG_OPT_SEPARATOR) lines += Printed("%2.2X, ", 1) + std::string(70, '-') + "\r\n";
  return lines;
}

std::string LogLossLine(int32_t lost, TimeStamp at) {
  return Line(LOG_TYPE_EVENT, LOG_EVENT_SYSTEM_ERROR, at.day, at.ms,
              " 00:00:00\t\t\t-- Log Entries Lost --\t" + Printed("Lost %d", lost));
}

}  // namespace logging
