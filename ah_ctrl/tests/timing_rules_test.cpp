#include "ah_ctrl/src/timing_rules.h"

#include <gtest/gtest.h>

#include <climits>

#include "ah_ctrl/src/entry_points.h"
#include "tasklib/time_values.h"

namespace ah_ctrl {
namespace {

constexpr int32_t H(int32_t h, int32_t m = 0, int32_t s = 0) { return h * 3600000 + m * 60000 + s * 1000; }

TEST(HourlyCursor, FollowsTheHourRule) {
  struct Case {
    int32_t cursor, timed;
    int64_t expected;
  };
  const Case cases[] = {
      {H(10, 40), H(10, 5), H(10, 10)},
      {H(10, 5), H(10, 5), H(10, 35)},
      {H(10, 34, 59), H(10, 5), H(11, 4, 59)},
      {H(9, 0), H(10, 5), H(9, 30)},     // the remainder keeps the dividend's sign
      {0, H(23, 50), H(23, 30)},
  };
  for (const Case& c : cases) EXPECT_EQ(HourlyCursorMs(c.cursor, c.timed), c.expected) << c.cursor;
}

TEST(StartDay, PutsAStartOnTheRightSideOfMidnight) {
  constexpr int32_t kToday = 740000;
  struct Case {
    int32_t start_ms;
    int32_t clock_ms;
    int32_t day;
  };
  const Case cases[] = {
      {H(23, 59, 50), H(0, 0, 10), kToday - 1},  // started before midnight, read after it
      {H(10), H(10, 3), kToday},
      {H(14, 0, 1), H(10), kToday - 1},         // more than four hours ahead of the clock
      {H(14), H(10), kToday},                   // exactly four hours ahead is today
      {H(3), H(21), kToday - 1},                // an early start read in the evening
      {H(0, 0, 0) + 100, H(23, 59, 59) + 800, kToday + 1},  // handed over for just after midnight
  };
  for (const Case& c : cases) EXPECT_EQ(StartDay(c.start_ms, {kToday, c.clock_ms}, 400), c.day) << c.start_ms;
}

TEST(Elapsed, ReadsRightAcrossMidnight) {
  struct Case {
    TimeStamp clock, start;
    int32_t elapsed;
  };
  const Case cases[] = {
      {{740001, H(0, 0, 10)}, {740000, H(23, 59, 50)}, 20000},
      {{740000, H(10, 0, 5)}, {740000, H(10)}, 5000},
      {{740000, H(10)}, {740000, H(10, 0, 1)}, -1000},  // a start handed over for a moment ahead
      {{740000, H(0, 0, 10)}, {740000, H(23, 59, 50)}, 20000},  // a stamp left on the old day
  };
  for (const Case& c : cases) EXPECT_EQ(ElapsedMs(c.clock, c.start), c.elapsed);
}

TEST(Ramp, FiftyOneMillisecondsAndMoreThanATenthOfADecibel) {
  struct Case {
    int64_t span;
    int32_t left, right;
    bool ramped;
  };
  const Case cases[] = {
      {50, -2560, -2560, false},  // 50 ms jumps
      {51, -2560, -2560, true},   // 51 ms ramps
      {1000, -25, 0, false},      // 25/256 dB down is not more than 0.1 dB
      {1000, -26, 0, true},
      {1000, 26, 0, false},       // 26/256 dB up is not either
      {1000, 27, 0, true},
      {1000, 0, -26, true},       // either channel
      {1000, 0, 0, false},
      {-5000, -2560, -2560, false},  // unordered points never ramp
  };
  for (const Case& c : cases) EXPECT_EQ(RampWanted(c.span, c.left, c.right), c.ramped) << c.span << " " << c.left;
  EXPECT_EQ(RampLevel(100, 0, -2560, 500, 0, 1000), 100 - 1280);
  EXPECT_EQ(RampLevel(0, 0, -2560, 5000, 0, 1000), -2560);  // past the segment: its end level
  EXPECT_EQ(RampLevel(32000, 32000, 32000, 0, 0, 1000), INT16_MAX);
}

TEST(Duck, RampsInAndOutOverDucktime) {
  struct Case {
    int32_t duck_time;
    int64_t t;
    int16_t expected;
  };
  // An entry from 0 to 10000 ms ducking by −12 dB (−3072).
  const Case cases[] = {
      {1000, 0, 0},         {1000, 500, -1536},  {1000, 1000, -3072}, {1000, 5000, -3072},
      {1000, 9500, -1536},  {1000, 10000, 0},    {1000, 12000, 0},    {1000, -300, 0},
      {200, 100, -1536},    {200, 200, -3072},   {10000, 5000, -1536},
  };
  for (const Case& c : cases) EXPECT_EQ(DuckAt(-3072, c.duck_time, c.t, 0, 10000), c.expected) << c.duck_time << " " << c.t;
  EXPECT_EQ(DuckTimeFrom(0), 200);
  EXPECT_EQ(DuckTimeFrom(-5), 200);
  EXPECT_EQ(DuckTimeFrom(20000), 10000);
  EXPECT_EQ(DuckTimeFrom(1500), 1500);
  EXPECT_EQ(DuckTimeFrom(INT64_MAX), 10000);
}

TEST(Due, WrapsIntoEightHoursBackAndSixteenAhead) {
  struct Case {
    int64_t due;
    int32_t clock;
    int32_t in;
  };
  const Case cases[] = {
      {H(10, 0, 1), H(10), 1000},
      {H(9, 59), H(10), -60000},
      {H(1), H(23), H(2)},           // after midnight, still ahead
      {H(23), H(1), -H(2)},          // before midnight, passed
      {H(2), H(10), -H(8)},          // eight hours back is still passed
      {H(1, 59, 59), H(10), H(15, 59, 59)},  // a second more is ahead, across midnight
      {-500, H(0), -500},            // a lead-in reaching back before midnight
      {int64_t{INT32_MAX} * 4, 0, 36334588},
  };
  for (const Case& c : cases) EXPECT_EQ(DueInMs(c.due, c.clock), c.in) << c.due;
}

TEST(FadeOut, TenSecondsToMinusThirtyFromWhereTheEntryIs) {
  PlayParams p{};
  p.points_used = 3;
  p.points[0] = {0, 0, {0, 0}, 0};
  p.points[1] = {0, 1000, {0, 0}, 0};  // full level from one second on
  p.points[2] = {0, 60000, {-2560, -2560}, 0};
  ASSERT_TRUE(FadeOutFrom(p, 30000));
  EXPECT_EQ(p.points_used, 4);
  EXPECT_EQ(EndPointMs(p), 40000);
  EXPECT_EQ(p.points[3].level[0], kFadeOutLevel);
  EXPECT_EQ(p.points[2].position_ms, 30000);
  EXPECT_EQ(p.points[2].level[0], -1258);  // where the old ending fade had got to
  EXPECT_EQ(EnvelopeLevel(p, 0, 35000), -4469);  // halfway down from there
  EXPECT_FALSE(FadeOutFrom(p, 31000));  // a fade already on its way is kept
}

TEST(Points, DamagedBlocksStayInsideTheirPoints) {
  PlayParams p{};
  for (int used : {0, 1, 8, 9, 200, 255}) {
    p.points_used = static_cast<uint8_t>(used);
    EXPECT_GE(EndIndex(p), 0);
    EXPECT_LT(EndIndex(p), kPointsMax);
    EXPECT_LT(SegmentAt(p, INT64_MAX), EndIndex(p) > 0 ? EndIndex(p) : 1);
    (void)EnvelopeLevel(p, 1, 12345);
    PlayParams q = p;
    FadeOutFrom(q, INT64_MAX / 4);
  }
}

}  // namespace
}  // namespace ah_ctrl
