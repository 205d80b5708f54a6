/*
 * Plain arithmetic on times of day in milliseconds and on levels in 1/256 dB, used by the pass. No
 * function keeps state, so they can be called in any order.
 */
#include "timing_rules.h"

#include <algorithm>
#include <cstdlib>

#include "tasklib/time_values.h"

namespace ah_ctrl {

namespace {
constexpr int64_t kHourMs = 3600000;
constexpr int64_t kEightHoursMs = 8 * kHourMs;
}  // namespace

int64_t HourlyCursorMs(int32_t cursor_ms, int32_t timed_ms) {
  // Example: cursor 36006700 (10:00:06.7), timed 36300000 (10:05): (−293300 + 1800000) % 3600000 =
  // 1506700, giving 37806700, that is 10:30:06.7.
  return int64_t{timed_ms} + (int64_t{cursor_ms} - timed_ms + kHourMs / 2) % kHourMs;
}

int32_t StartDay(int32_t start_ms, TimeStamp clock, int32_t ahead_ms) {
  // A start more than four hours after the clock cannot be today's, so it is taken as yesterday's.
  if (int64_t{start_ms} - clock.ms > kFourHoursMs) return clock.day - 1;
  if (start_ms < kFourHoursMs && clock.ms > kTwentyHoursMs) {
    const int64_t until_start = int64_t{start_ms} + kMsPerDay - clock.ms;
    return until_start <= ahead_ms ? clock.day + 1 : clock.day - 1;
  }
  return clock.day;
}

int32_t ElapsedMs(TimeStamp clock, TimeStamp start) { return TimeOfDayDifference(clock.ms, start.ms); }

bool RampWanted(int64_t span_ms, int32_t delta_left, int32_t delta_right) {
  const auto exceeds = [](int32_t d) { return d < -25 || d > 26; };
  return span_ms >= kRampMinSpanMs && (exceeds(delta_left) || exceeds(delta_right));
}

int16_t LevelSum(int64_t a, int64_t b, int64_t c) {
  return static_cast<int16_t>(std::clamp<int64_t>(a + b + c, INT16_MIN, INT16_MAX));
}

int16_t RampLevel(int32_t base, int32_t from, int32_t to, int64_t t, int64_t from_ms, int64_t span_ms) {
  if (span_ms <= 0) return LevelSum(base, to);
  const int64_t into = std::clamp<int64_t>(t - from_ms, 0, span_ms);
  return LevelSum(base, from, (int64_t{to} - from) * into / span_ms);
}

int32_t DuckTimeFrom(int64_t value) {
  if (value <= 0) return 200;
  return static_cast<int32_t>(std::min<int64_t>(value, 10000));
}

int16_t DuckAt(int16_t duck_level, int32_t duck_time_ms, int64_t t, int64_t start_ms, int64_t end_ms) {
  const int64_t d = std::max(duck_time_ms, 1);
  const int64_t left = end_ms - t;
  const int64_t played = t - start_ms;
  // Away from both ends the full duck level holds; otherwise the nearer end sets the ramp.
  if (left >= d && played >= d) return duck_level;
  const int64_t part = std::clamp<int64_t>(left >= d ? played : left, 0, d);
  // Example: DUCKTIME 1000, 300 ms played: (76800 + 500) / 1000 = 77, so duck −3072 gives −3072 ×
  // 77 >> 8 = −924.
  const int64_t fraction = (part * 256 + d / 2) / d;
  return static_cast<int16_t>((duck_level * fraction) >> 8);
}

int32_t DueInMs(int64_t due_ms, int32_t clock_ms) {
  int64_t d = (due_ms - clock_ms) % kMsPerDay;
  if (d < 0) d += kMsPerDay;
  // Example: due one hour past gives −3600000, lifted to 82800000, which is beyond 16 h and comes
  // back to −3600000.
  if (d >= 2 * kEightHoursMs) d -= kMsPerDay;
  return static_cast<int32_t>(d);
}

}  // namespace ah_ctrl
