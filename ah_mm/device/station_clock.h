// The station clock as the bus threads read it: to a fraction of a millisecond, and without the
// runtime's public-memory lock. A bus thread runs at real-time priority; waiting for that lock
// behind a task of normal priority, or reading a clock that advances in whole wall-clock
// milliseconds (10 station milliseconds at clock rate 10), costs it its place in the queue.
#pragma once

namespace ah_mm {

// Takes the station clock's rate and offset under the runtime's lock. Called where waiting is
// harmless: when the buses start and at every feed, so a changed clock is followed within one.
void StationClockFollow();
// Station time in milliseconds since 1970 with fractions, read without any lock. Follows the
// clock first if nothing has yet.
double StationClockNow();
// Station milliseconds per wall-clock millisecond, as last followed.
double StationClockRate();

}  // namespace ah_mm
