// Names and time texts of shifts.
#include <cstdio>

#include "manager/shifts.h"
#include "tasklib/time_values.h"

namespace manager {

// Adding 7 before the second modulo keeps the result in 0 to 6 for negative days too. Day 2 gives
// 0, and day 1 gives 6.
int Weekday(int32_t day) { return ((day - 2) % 7 + 7) % 7; }

std::string ShiftName(int32_t day, int hour) {
  TimeCalendar c{};
  TimeToCalendar(day, 0, &c);
  char name[32];
  // For example, this gives 11-03-08_01.sft for hour 1 of 2011-03-08.
  std::snprintf(name, sizeof name, "%2.2d-%2.2d-%2.2d_%2.2d.sft", c.year % 100, c.month, c.mday, hour);
  return name;
}

std::string ShiftTimeText(int32_t day, int32_t ms) {
  TimeCalendar c{};
  TimeToCalendar(day, ms, &c);
  char text[40];
  // Semicolons separate the clock fields, as in 11-03-08_01;10;00.
  std::snprintf(text, sizeof text, "%2.2d-%2.2d-%2.2d_%2.2d;%2.2d;%2.2d", c.year % 100, c.month, c.mday, c.hour,
                c.minute, c.second);
  return text;
}

}  // namespace manager
