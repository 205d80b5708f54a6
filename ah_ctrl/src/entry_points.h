// An entry's points read the way the control task needs them, safe on damaged blocks: the
// number of points in use is taken as 1 … 8, so the end point always exists, and no point
// beyond the end is ever read. Times are 64-bit so absurd points cannot overflow the sums.
#pragma once
#include <cstdint>

#include "tasklib/cart_entry.h"

namespace ah_ctrl {

constexpr int kPointsMax = 8;
constexpr int16_t kFadeOutLevel = -7680;  // −30 dB
constexpr int32_t kFadeOutMs = 10000;

int EndIndex(const PlayParams& p);
inline int64_t StartPointMs(const PlayParams& p) { return p.points[0].position_ms; }
inline int64_t EndPointMs(const PlayParams& p) { return p.points[EndIndex(p)].position_ms; }
inline int64_t SegueMs(const PlayParams& p) { return p.next_link[1]; }
inline int64_t LeadInMs(const PlayParams& p) { return p.previous_link[1]; }
// End point − start point + segue: how far the schedule moves past the entry.
inline int64_t RunMs(const PlayParams& p) { return EndPointMs(p) - StartPointMs(p) + SegueMs(p); }

// The fade segment at t: the last point k below the end whose position lies before t; -1 when
// there is none.
int SegmentAt(const PlayParams& p, int64_t t);
// The level of one channel at t along the envelope, ramped or stepped as the segments are.
int32_t EnvelopeLevel(const PlayParams& p, int channel, int64_t t);

// A new ending that fades from the level at `position` to −30 dB over 10 s and ends there: four
// points (start, the last point before now, now, now + 10 s at −30 dB). A fade already shorter
// is left alone. True when the points changed.
bool FadeOutFrom(PlayParams& p, int64_t position);

}  // namespace ah_ctrl
