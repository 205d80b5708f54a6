// Station times as the carts hold them: (day number, milliseconds of the day) from the station
// clock's milliseconds since 1970, in local time, to the millisecond.
#pragma once
#include <cstdint>

#include "tasklib/cart_entry.h"

namespace ah_mm {

TimeStamp StampOf(int64_t station_ms);
// The station milliseconds of a stamp (the inverse of StampOf).
int64_t StationMsOf(TimeStamp stamp);
// A stamp moved by a number of milliseconds, its millisecond part kept in 0 … 86399999.
TimeStamp StampAdd(TimeStamp stamp, int64_t ms);

}  // namespace ah_mm
