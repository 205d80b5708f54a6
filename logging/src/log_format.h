// The text of the play log: the day's file name, entry lines, separator lines and the line that
// tells how many entries were lost.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "tasklib/request_words.h"
#include "tasklib/time_values.h"

namespace logging {

constexpr const char* kLogDirectory = "SHIFTS_LOG:";
constexpr size_t kEntryTextMax = kLogTextSize - 1;

// One log request as the sender gave it.
struct LogRequest {
  uint32_t options;
  int32_t type;
  uint32_t flags;
  int32_t day;
  int32_t ms;
  std::string_view text;  // empty when the sender gave none
};

// The day's file name, "yy-mm-dd.Log", of a day number.
std::string LogFileName(int32_t day);

// The entry line of a request logged at `now`, with the separator line behind it when asked
// for. A given day outside the calendar's range, or a negative given time, is replaced by the
// one of `now`. Line breaks inside the text become blanks, so one entry stays one line.
std::string LogEntryLines(const LogRequest& request, TimeStamp now);

// The line that takes the place of `lost` entries that found no room while the log could not
// be written; `at` is when the first of them arrived.
std::string LogLossLine(int32_t lost, TimeStamp at);

}  // namespace logging
