/*
 * Reads and rewrites an entry's points. SegmentAt finds which segment holds a time, EnvelopeLevel
 * reads one channel's level along that segment, and FadeOutFrom rewrites the points into a fade
 * that starts at a position.
 */
#include "entry_points.h"

#include <algorithm>

#include "timing_rules.h"

namespace ah_ctrl {

// The count is clamped into 1 to 8, so 0 points gives end index 0 and 20 points gives 7.
int EndIndex(const PlayParams& p) { return std::clamp<int>(p.points_used, 1, kPointsMax) - 1; }

int SegmentAt(const PlayParams& p, int64_t t) {
  for (int k = EndIndex(p) - 1; k >= 0; --k)
    if (p.points[k].position_ms < t) return k;
  return -1;
}

int32_t EnvelopeLevel(const PlayParams& p, int channel, int64_t t) {
  const int k = SegmentAt(p, t);
  if (k < 0) return p.points[0].level[channel];
  const PlayPoint& a = p.points[k];
  const PlayPoint& b = p.points[k + 1];
  const int64_t span = int64_t{b.position_ms} - a.position_ms;
  // When no ramp is wanted the segment steps straight to its end level.
  if (!RampWanted(span, b.level[0] - a.level[0], b.level[1] - a.level[1])) return b.level[channel];
  return RampLevel(0, a.level[channel], b.level[channel], t, a.position_ms, span);
}

bool FadeOutFrom(PlayParams& p, int64_t position) {
  const int64_t now = std::max<int64_t>(position, p.points[0].position_ms);
  const int64_t end = now + kFadeOutMs;
  if (EndPointMs(p) <= end && p.points[EndIndex(p)].level[0] <= kFadeOutLevel &&
      p.points[EndIndex(p)].level[1] <= kFadeOutLevel)
    return false;
  const int k = SegmentAt(p, now);
  PlayPoint before = p.points[std::max(k, 0)];
  PlayPoint at = p.points[EndIndex(p)];
  at.position_ms = static_cast<int32_t>(std::clamp<int64_t>(now, INT32_MIN, INT32_MAX));
  at.level[0] = static_cast<int16_t>(EnvelopeLevel(p, 0, now));
  at.level[1] = static_cast<int16_t>(EnvelopeLevel(p, 1, now));
  // Point 0, the start point, is never rewritten, so points 1 to 3 follow it.
  if (k <= 0) before = at;  // nothing between the start and now worth keeping
  PlayPoint last = at;
  last.position_ms = static_cast<int32_t>(std::clamp<int64_t>(end, INT32_MIN, INT32_MAX));
  last.level[0] = last.level[1] = kFadeOutLevel;
  p.points[1] = before;
  p.points[2] = at;
  p.points[3] = last;
  p.points_used = 4;
  return true;
}

}  // namespace ah_ctrl
