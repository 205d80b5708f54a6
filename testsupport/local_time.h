// Station times written as a local date and time, as operators read them.
#pragma once
#include <cstdint>
#include <ctime>

namespace testsupport {

// Milliseconds since 1970 of a local date and time (daylight saving as the system decides).
inline int64_t LocalMs(int year, int month, int day, int hour, int minute, int second) {
  tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return int64_t{mktime(&local)} * 1000;
}

}  // namespace testsupport
