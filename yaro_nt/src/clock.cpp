// The station clock: wall time scaled by the rate and moved by the offset kept in the anchor.
// station = wall × rate + offset, so changing the rate re-bases the offset and the clock never
// jumps.
#include <time.h>

#include <cmath>

#include "anchor.h"
#include "yaro/clock.h"

namespace {

int64_t WallMs() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

int64_t Scaled(int64_t wall, double rate) { return std::llround(static_cast<double>(wall) * rate); }

}  // namespace

using namespace yaro;

int64_t YaroClockNow() {
  const int64_t wall = WallMs();
  if (!Attached()) return wall;
  Anchor* anchor = TheAnchor();
  PoolGuard guard;  // offset and rate change together
  return Scaled(wall, anchor->clock_rate) + anchor->clock_offset_ms;
}

int YaroClockSet(int64_t now_ms, double rate) {
  if (!(rate > 0) || !std::isfinite(rate) || !Attached()) return -1;
  Anchor* anchor = TheAnchor();
  PoolGuard guard;
  anchor->clock_rate = rate;
  anchor->clock_offset_ms = now_ms - Scaled(WallMs(), rate);
  return 0;
}

int YaroClockReset() {
  if (!Attached()) return -1;
  Anchor* anchor = TheAnchor();
  PoolGuard guard;
  anchor->clock_rate = 1.0;
  anchor->clock_offset_ms = 0;
  return 0;
}

double YaroClockRate() {
  if (!Attached()) return 1.0;
  PoolGuard guard;
  return TheAnchor()->clock_rate;
}
