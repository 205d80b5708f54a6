// The station clock: the one "now" every task reads. Its offset and rate live in the anchor, so
// all tasks of an instance share them; tests move the station to a chosen time or run it faster
// than the wall clock to play an hour of programme in minutes.
#pragma once
#include <cstdint>

// Station time in milliseconds since 1970-01-01 00:00 UTC.
int64_t YaroClockNow();
// From this instant on the station clock reads now_ms and advances rate times as fast as the
// wall clock. 0, or -1 when the rate is not positive or the process is not attached.
int YaroClockSet(int64_t now_ms, double rate);
// Back to the wall clock (offset 0, rate 1).
int YaroClockReset();
// How many station milliseconds pass per wall-clock millisecond.
double YaroClockRate();
