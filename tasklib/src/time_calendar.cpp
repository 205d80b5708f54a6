// Day numbers, calendar fields and the station's local "now".
#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "tasklib/time_values.h"
#include "yaro/clock.h"

namespace {

// These are the lengths in common years; MonthLength and DayNumber add February's extra day.
constexpr int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The month is 1-based, from 1 to 12, and every year divisible by 4 counts as a leap year here.
int32_t MonthLength(int32_t month, int32_t year) {
  return kMonthDays[month - 1] + (month == 2 && year % 4 == 0 ? 1 : 0);
}

// Seconds east of UTC at that instant.
int64_t ZoneOffsetSeconds(time_t seconds) {
  // tm_gmtoff is the glibc and BSD extension field of struct tm.
  tm local{};
  localtime_r(&seconds, &local);
  return local.tm_gmtoff;
}

}  // namespace

// Days are counted from day 0 of year 0: 365 per year, one more per earlier year divisible by 4
// ((year + 3) / 4), the earlier months, the day of month, and the leap day once past February. For
// example, year 4, March 1: 1460 + 1 + 59 + 0 + 1 = 1521.
int32_t DayNumber(int32_t year, int32_t month, int32_t mday) {
  int32_t before = 0;
  for (int32_t m = 1; m < month && m <= 12; ++m) before += kMonthDays[m - 1];
  const int32_t leap_day = month > 2 && year % 4 == 0 ? 1 : 0;
  return year * 365 + (year + 3) / 4 + before + mday - 1 + leap_day;
}

void TimeToCalendar(int32_t day, int32_t ms, TimeCalendar* calendar) {
  calendar->day = day;
  calendar->ms = ms;
  // std::abs keeps the weekday within 0 to 6 even for negative day numbers.
  calendar->weekday = std::abs((day - 2) % 7);
  // The year comes from 1461 days per four years, and the 64-bit product keeps day * 4 from
  // overflowing. For example, day 1521 gives 6084 / 1461 = year 4, leaving day_of_year 60.
  const int32_t year = static_cast<int32_t>(int64_t{day} * 4 / 1461);
  int32_t day_of_year = day - year * 365 - (year + 3) / 4;
  int32_t month = 1;
  while (month < 12 && day_of_year >= MonthLength(month, year)) day_of_year -= MonthLength(month++, year);
  calendar->year = year;
  calendar->month = month;
  calendar->mday = day_of_year + 1;
  // The hour is not taken modulo 24, so an ms of one day or more gives an hour of 24 or above.
  calendar->hour = ms / 3600000;
  calendar->minute = ms / 60000 % 60;
  calendar->second = ms / 1000 % 60;
  calendar->millisecond = ms % 1000;
}

// This reverses TimeToCalendar from the date and time fields; the weekday is left as it was.
void TimeFromCalendar(TimeCalendar* calendar) {
  calendar->day = DayNumber(calendar->year, calendar->month, calendar->mday);
  calendar->ms = calendar->hour * 3600000 + calendar->minute * 60000 + calendar->second * 1000 +
                 calendar->millisecond;
}

TimeStamp TimeNow() {
  // One reading of the station clock gives date and time together, so a reading just after
  // midnight always carries the new date.
  const int64_t now = YaroClockNow();
  const time_t seconds = static_cast<time_t>(now / 1000);
  tm local{};
  localtime_r(&seconds, &local);
  // Only hundredths are kept: 234 ms past the second becomes 230.
  const int32_t hundredths = static_cast<int32_t>(now % 1000 / 10);
  return {DayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
          local.tm_hour * 3600000 + local.tm_min * 60000 + local.tm_sec * 1000 + hundredths * 10};
}

TimeStamp TimeOfStation(int64_t station_ms) {
  // Negative input is rounded down rather than toward zero, so ms_part stays within 0 to 999; -1
  // ms gives second -1 and ms_part 999.
  const auto seconds = static_cast<time_t>(station_ms >= 0 ? station_ms / 1000 : (station_ms - 999) / 1000);
  tm local{};
  localtime_r(&seconds, &local);
  const int64_t ms_part = station_ms - static_cast<int64_t>(seconds) * 1000;
  return {DayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
          static_cast<int32_t>(local.tm_hour * 3600000 + local.tm_min * 60000 + local.tm_sec * 1000 + ms_part)};
}

int64_t TimeToStation(TimeStamp stamp) {
  // The zone offset is the one of the instant itself: guessed from the offset at the local
  // reading taken as UTC, then taken again at the instant so found.
  const int64_t local_ms = (int64_t{stamp.day} - DayNumber(1970, 1, 1)) * kMsPerDay + stamp.ms;
  const int64_t guess = local_ms - ZoneOffsetSeconds(static_cast<time_t>(local_ms / 1000)) * 1000;
  // With an offset of +3600 s at both readings, the result is local_ms - 3600000.
  return local_ms - ZoneOffsetSeconds(static_cast<time_t>(guess / 1000)) * 1000;
}

TimeStamp TimeStampAdd(TimeStamp stamp, int64_t ms) {
  const int64_t total = int64_t{stamp.ms} + ms;
  // Integer division truncates toward zero, so a negative remainder is moved into range by
  // borrowing one day. For example, ms 1000 plus -2000 gives rest -1000, which becomes kMsPerDay -
  // 1000 on the day before.
  int64_t day = int64_t{stamp.day} + total / kMsPerDay;
  int64_t rest = total % kMsPerDay;
  if (rest < 0) {
    rest += kMsPerDay;
    --day;
  }
  // The day is clamped into the 32-bit range, and rest is always within 0 to kMsPerDay - 1.
  return {static_cast<int32_t>(std::clamp<int64_t>(day, INT32_MIN, INT32_MAX)), static_cast<int32_t>(rest)};
}

// This is the signed, shortest difference around midnight, within half a day either way. With a at
// 00:00:01 and b at 23:59:59, -86398000 becomes +2000.
int32_t TimeOfDayDifference(int32_t a, int32_t b) {
  int64_t d = (int64_t{a} - b) % kMsPerDay;
  if (d < -kMsPerDay / 2) d += kMsPerDay;
  if (d > kMsPerDay / 2) d -= kMsPerDay;
  return static_cast<int32_t>(d);
}

// The fields carry TimeNow's hundredths precision, so the millisecond ends in 0.
void TimeNowCalendar(TimeCalendar* calendar) {
  const TimeStamp now = TimeNow();
  TimeToCalendar(now.day, now.ms, calendar);
}
