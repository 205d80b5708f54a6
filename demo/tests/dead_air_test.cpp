// The dead-air report: the silence log and the shift check's report read as the handler and
// the manager write them, damaged and hostile lines passed over, and heard stretches set
// beside foreseen gaps inside the rehearsed window only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo/tool/dead_air.h"
#include "tasklib/time_values.h"

namespace {

constexpr int64_t kDayMs = 86400000;
const int64_t kDay = DayNumber(2026, 12, 15);
int64_t At(int hour, int minute, int second = 0) { return kDay * kDayMs + ((hour * 60 + minute) * 60 + second) * 1000; }

TEST(SilenceLog, ReadsGoodLinesAndPassesOverDamagedOnes) {
  struct Case {
    std::string text;
    std::vector<demo::Stretch> stretches;
    int damaged;
  };
  const std::string day = std::to_string(kDay);
  const std::vector<Case> cases = {
      {"", {}, 0},
      {"\n\n", {}, 0},
      {day + "_3600000 2500\n", {{At(1, 0), 2500}}, 0},
      // CR LF endings, and a last line without its end.
      {day + "_0 2001\r\n" + day + "_86399999 3000", {{At(0, 0), 2001}, {At(23, 59, 59) + 999, 3000}}, 0},
      {"garbage\n", {}, 1},
      {day + "_-5 2000\n", {}, 1},           // negative time of day
      {day + "_86400000 2000\n", {}, 1},     // past midnight
      {day + "_1000 -20\n", {}, 1},          // negative length
      {day + "_1000 99999999999999999999\n", {}, 1},  // overflowing length
      {"1_1000 2000\n", {}, 1},                        // a day long before the station
      {day + "_1000 2000 trailing\n", {}, 1},
      {day + "_1000\n", {}, 1},
      {day + " 1000 2000\n", {}, 1},
      {std::string(5000, '9') + "_1 1\n", {}, 1},
  };
  for (const Case& c : cases) {
    int damaged = -1;
    const std::vector<demo::Stretch> got = demo::SilenceLogParse(c.text, &damaged);
    EXPECT_EQ(damaged, c.damaged) << c.text;
    ASSERT_EQ(got.size(), c.stretches.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].start, c.stretches[i].start) << c.text;
      EXPECT_EQ(got[i].length, c.stretches[i].length) << c.text;
    }
  }
}

TEST(ShiftErrors, OnlyDeadAirLinesWithTwoGoodTimesAreGaps) {
  const std::string report =
      "40 <26-12-15_09.sft>         ---- Checking Shift ------\n"
      "44 26-12-15_09;58;35 - 26-12-15_10;00;00  ---- Dead Air Found ------\n"
      "42 26-12-15_10;03;00 <GLD001> --- Cart Linked ---\n"
      "43 26-12-15_10;04;00 <GLD002> --- NonPlayable Cart Found ---\r\n"
      "44 26-12-15_23;59;30 - 26-12-16_00;00;10  ---- Dead Air Found ------\r\n"
      "44 26-13-15_09;00;00 - 26-12-15_10;00;00  ---- Dead Air Found ------\n"  // month 13
      "44 26-12-15_10;00;00 - 26-12-15_09;00;00  ---- Dead Air Found ------\n"  // ends before it starts
      "44 26-12-15_09;00;00 -\n"
      "44 26-12-15_09;0\n"
      "4426-12-15_09;00;00 - 26-12-15_10;00;00\n";
  const std::vector<demo::Stretch> gaps = demo::PredictedGapsParse(report);
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps[0].start, At(9, 58, 35));
  EXPECT_EQ(gaps[0].length, 85000);
  EXPECT_EQ(gaps[1].start, At(23, 59, 30));
  EXPECT_EQ(gaps[1].length, 40000);
  // The one unlinked cart, counted when its running time lies in the span.
  EXPECT_EQ(demo::UnlinkedCartsCount(report, At(10, 0, 0), At(11, 0, 0)), 1);
  EXPECT_EQ(demo::UnlinkedCartsCount(report, At(10, 3, 1), At(11, 0, 0)), 0);
  EXPECT_EQ(demo::UnlinkedCartsCount("42 26-12-15_10;0\n42 <x> --- Cart Linked ---\n", At(0, 0, 0), At(23, 0, 0)), 0);
}

TEST(DeadAirCompare, CountsWhatWasHeardInsideTheWindowAndSaysWhetherItWasForeseen) {
  const std::vector<demo::Stretch> heard = {
      {At(8, 59, 50), 5000},   // ends before the window
      {At(9, 59, 58), 4000},   // half inside at the end: 2 s counted
      {At(9, 20), 3000},       // not foreseen
      {At(9, 59, 0), 30000},   // inside a foreseen gap
  };
  const std::vector<demo::Stretch> predicted = {{At(9, 58, 35), 85000}, {At(9, 30), 60000}, {At(11, 0), 1000}};
  const demo::DeadAirReport report = demo::DeadAirCompare(heard, predicted, At(9, 0), At(10, 0));
  EXPECT_EQ(report.heard, 3);
  EXPECT_EQ(report.heard_ms, 2000 + 3000 + 30000);
  ASSERT_EQ(report.lines.size(), 4u);
  EXPECT_NE(report.lines[0].find("2026-12-15 09:59:58"), std::string::npos) << report.lines[0];
  EXPECT_NE(report.lines[0].find("foreseen: 09:58:35 - 10:00:00 (2.0 s of it)"), std::string::npos) << report.lines[0];
  EXPECT_NE(report.lines[1].find("not foreseen"), std::string::npos) << report.lines[1];
  EXPECT_NE(report.lines[2].find("(30.0 s of it)"), std::string::npos) << report.lines[2];
  // The gap at 9:30 was filled on air; the one at 11:00 lies outside the window.
  EXPECT_NE(report.lines[3].find("FORESEEN  2026-12-15 09:30:00"), std::string::npos) << report.lines[3];
  EXPECT_NE(report.lines[3].find("not heard"), std::string::npos) << report.lines[3];

  const demo::DeadAirReport clean = demo::DeadAirCompare({}, predicted, At(9, 0), At(10, 0));
  EXPECT_EQ(clean.heard, 0);
  EXPECT_EQ(clean.heard_ms, 0);
}

}  // namespace
