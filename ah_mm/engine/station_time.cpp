#include "ah_mm/engine/station_time.h"

#include <ctime>

#include "tasklib/time_values.h"

namespace ah_mm {

namespace {
constexpr int64_t kDayMs = 86400000;

// Seconds east of UTC at that instant.
int64_t ZoneOffsetSeconds(time_t seconds) {
  tm local{};
  localtime_r(&seconds, &local);
  return local.tm_gmtoff;
}
}  // namespace

TimeStamp StampOf(int64_t station_ms) { return TimeOfStation(station_ms); }

int64_t StationMsOf(TimeStamp stamp) {
  // Day number of 1970-01-01 and the zone offset of the moment itself.
  const int64_t epoch_day = DayNumber(1970, 1, 1);
  const int64_t local_ms = (stamp.day - epoch_day) * kDayMs + stamp.ms;
  const int64_t guess = local_ms - ZoneOffsetSeconds(static_cast<time_t>(local_ms / 1000)) * 1000;
  return local_ms - ZoneOffsetSeconds(static_cast<time_t>(guess / 1000)) * 1000;
}

TimeStamp StampAdd(TimeStamp stamp, int64_t ms) {
  int64_t total = static_cast<int64_t>(stamp.ms) + ms;
  int64_t day = stamp.day + total / kDayMs;
  total %= kDayMs;
  if (total < 0) {
    total += kDayMs;
    --day;
  }
  return {static_cast<int32_t>(day), static_cast<int32_t>(total)};
}

}  // namespace ah_mm
