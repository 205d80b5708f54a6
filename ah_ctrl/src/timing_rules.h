// The control task's rules of time and level, as free functions over plain numbers: where a
// timed entry lands in the schedule, which day a playing entry started on, how long it has
// played, when a level change is ramped, how far the list ducks and when a timed event is due.
#pragma once
#include <cstdint>

#include "tasklib/cart_entry.h"

namespace ah_ctrl {

constexpr int32_t kFourHoursMs = 14400000;
constexpr int32_t kTwentyHoursMs = 72000000;

// Kind 0x1000 (at its minute past the hour nearest the cursor): the cursor's new time of day,
// the timed time of day moved by whole hours towards the cursor
// (T + ((cursor − T + 30 min) remainder 60 min), the remainder taking the dividend's sign).
int64_t HourlyCursorMs(int32_t cursor_ms, int32_t timed_ms);

// The day a playing entry started on, from its start time of day and the clock: yesterday when
// the start lies more than four hours ahead of the clock; when it lies before 04:00 while the
// clock is past 20:00, tomorrow if it is a start handed to the handler for just after midnight
// (within `ahead_ms`), else yesterday; today otherwise.
int32_t StartDay(int32_t start_ms, TimeStamp clock, int32_t ahead_ms);

// Milliseconds played since the start stamp: the difference of the times of day folded into
// −12 h … +12 h, so an entry started before midnight reads right after it.
int32_t ElapsedMs(TimeStamp clock, TimeStamp start);

// A fade segment is ramped when it lasts at least 51 ms and one channel changes by more than
// 0.1 dB: more than 25/256 dB downwards or 26/256 dB upwards. Shorter or smaller changes jump.
constexpr int32_t kRampMinSpanMs = 51;
bool RampWanted(int64_t span_ms, int32_t delta_left, int32_t delta_right);
// The level on a ramp at t: base + from + (to − from) × (t − from_ms) / span, clamped to 16 bits.
int16_t RampLevel(int32_t base, int32_t from, int32_t to, int64_t t, int64_t from_ms, int64_t span_ms);
// Sums of levels (dB × 256) clamped to 16 bits.
int16_t LevelSum(int64_t a, int64_t b = 0, int64_t c = 0);

// DUCKTIME as given: negative or zero gives 200 ms, more than 10000 gives 10000.
constexpr int32_t kDuckTimeDefaultMs = 1000;
int32_t DuckTimeFrom(int64_t value);
// How far a ducking entry ducks at t, from start point `start_ms` to end point `end_ms`: the
// full duck level once DUCKTIME has passed since the start and while at least DUCKTIME is left,
// ramped in over the first and out over the last DUCKTIME (fraction in 1/256 steps, rounded).
int16_t DuckAt(int16_t duck_level, int32_t duck_time_ms, int64_t t, int64_t start_ms, int64_t end_ms);

// A due time against the clock: the difference wrapped into −8 h … +16 h, positive while the
// moment is still ahead.
int32_t DueInMs(int64_t due_ms, int32_t clock_ms);

}  // namespace ah_ctrl
