
/*
 * Checks the station time library: formatting times under field masks, parsing times and dates,
 * calendar day numbers, the packed four- and six-character fields, and moves across midnight.
 * TimeFormat returns text with a marker byte just before it, which the format tests read through
 * text[-1]. The zone tests run inside InZone, which sets TZ for their scope so local-time
 * conversions follow a fixed rule with clock changes.
 */
#include "tasklib/time_values.h"

#include <time.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// value is in milliseconds, and marker is the byte TimeFormat leaves just before the returned
// text.
struct FormatCase {
  int32_t value;
  int32_t mask;
  const char* text;
  char marker;
};

// 3723456 ms is 1 h 2 min 3.456 s. Minute masks show the total 62 minutes, and the first column
// holds ' ' or '-' for the sign. With 360000000 added the hours reach 101 and show as 01.
TEST(TimeFormat, ShowsTheFieldsTheMaskSelects) {
  const FormatCase cases[] = {
      {3723456, kMaskHmsMillis, " 01:02:03.456", '8'},
      {3723456, kMaskHms, " 01:02:03", '8'},
      {3723456, kMaskLongHms, " 01:02:03", '8'},
      {360000000 + 3723456, kMaskLongHms, " 01:02:03", '8'},  // hours shown modulo 100
      {3723456, kMaskMinutesMillis, " 62:03.456", '8'},
      {3723456, kMaskMinutesHundredths, " 62:03.45", '8'},
      {3723456, kMaskMinutesTenths, " 62:03.4", '8'},
      {75000, kMaskSeconds, " 75", '8'},
      {-5000, kMaskHms, "-00:00:05", '8'},
      {46800000, 46799001, " 01:00:00=", '1'},  // 13:00 on the 12-hour clock, PM
      {3600000, 46799001, " 01:00:00<", '1'},
      {0, 46799001, " 12:00:00<", '1'},          // midnight reads 12 on this clock
      {46800000, 43199000, " 01:00:00", '1'},    // 0-11 clock
      {3723456, 35999000, " 1:02:03", '8'},      // one hour digit
      {3723456, 7199000, " 1:02:03", '1'},       // hours 0 or 1
      {3723456, 599000, " 2:03", '8'},           // one minute digit
      {45000, 50000, " 4", '8'},                 // tens of seconds
      {3723456, 0, " ", '8'},
  };
  for (const FormatCase& c : cases) {
    char buffer[kTimeTextSize];
    const char* text = TimeFormat(buffer, c.value, c.mask);
    EXPECT_STREQ(text, c.text) << c.value << " mask " << c.mask;
    // text[-1] is valid only because the returned text starts after the start of the buffer.
    EXPECT_EQ(text[-1], c.marker) << c.value << " mask " << c.mask;
  }
}

TEST(TimeFormat, WithoutABufferUsesAnOwnOne) {
  // With no buffer, TimeFormat uses storage of its own with the same marker layout.
  const char* text = TimeFormat(nullptr, 3723456, kMaskHms);
  EXPECT_STREQ(text, " 01:02:03");
  EXPECT_EQ(text[-1], '8');
}

struct ParseCase {
  const char* text;
  bool ok;
  int32_t day;
  int32_t ms;
};

TEST(TimeParse, ReadsTimesDurationsAndDates) {
  // A lone colon pair reads as hours and minutes, so "2:30" is 9000000 ms. With a fraction it
  // reads as minutes and seconds, so "2:30.5" is 150500. A bare "7" is hours. ';' also separates
  // fields, and "1:2:3:4" drops the fourth field. A date before '_' gives the day, 734577 for
  // 2011-3-1. The failing inputs expect 0 for both outputs after starting at -1.
  const ParseCase cases[] = {
      {"2:30", true, 0, 9000000},
      {"2:30.5", true, 0, 150500},
      {"1:02:03.5", true, 0, 3723500},
      {"45.25", true, 0, 45250},
      {"1.005", true, 0, 1005},
      {"  12;00;00", true, 0, 43200000},
      {"1:2:3:4", true, 0, 3723000},
      {"7", true, 0, 25200000},
      {"_12:30", true, 0, 45000000},
      {"2011-3-1_12:00", true, 734577, 43200000},
      {"2011-3-1_5.5", true, 734577, 5500},
      {"x12", false, 0, 0},
      {"", false, 0, 0},
      {"-5", false, 0, 0},
  };
  for (const ParseCase& c : cases) {
    int32_t day = -1, ms = -1;
    EXPECT_EQ(TimeParse(c.text, &day, &ms), c.ok) << c.text;
    EXPECT_EQ(day, c.day) << c.text;
    EXPECT_EQ(ms, c.ms) << c.text;
  }
}

TEST(TimeParse, ReadsBackWhatFormatShows) {
  // The values include the last millisecond of a day, 86399999.
  for (int32_t value : {0, 999, 61001, 3723456, 86399999}) {
    int32_t day, ms;
    ASSERT_TRUE(TimeParse(TimeFormat(nullptr, value, kMaskHmsMillis), &day, &ms));
    EXPECT_EQ(ms, value);
  }
}

TEST(Calendar, SplitsAndJoinsDayNumbers) {
  TimeCalendar c;
  // Day 734577 is Tuesday 1 March 2011, weekday 2, and day 730500 is a Saturday, weekday 6, so
  // weekdays count from Sunday as 0. The difference, 4077, is 11 years of 365 days plus 3 leap
  // days plus the 59 days of January and February.
  TimeToCalendar(734577, 3723456, &c);
  EXPECT_EQ(c.year, 2011);
  EXPECT_EQ(c.month, 3);
  EXPECT_EQ(c.mday, 1);
  EXPECT_EQ(c.weekday, 2);  // Tuesday
  EXPECT_EQ(c.hour, 1);
  EXPECT_EQ(c.minute, 2);
  EXPECT_EQ(c.second, 3);
  EXPECT_EQ(c.millisecond, 456);

  EXPECT_EQ(DayNumber(2000, 1, 1), 730500);
  TimeToCalendar(730500, 0, &c);
  EXPECT_EQ(c.weekday, 6);  // Saturday
  EXPECT_EQ(DayNumber(2012, 2, 29) + 1, DayNumber(2012, 3, 1));
  EXPECT_EQ(DayNumber(2011, 2, 28) + 1, DayNumber(2011, 3, 1));

  // Every 17th day from 700000 to 760000 must survive a trip to the calendar and back. 45296789 ms
  // is 12:34:56.789.
  for (int32_t day = 700000; day < 760000; day += 17) {
    TimeToCalendar(day, 45296789, &c);
    ASSERT_GE(c.mday, 1);
    ASSERT_LE(c.mday, 31);
    TimeCalendar back = c;
    back.day = back.ms = 0;
    TimeFromCalendar(&back);
    ASSERT_EQ(back.day, day);
    ASSERT_EQ(back.ms, 45296789);
  }
}

TEST(PackedFields, CountersNumbersAndCells) {
  // Counters are four decimal characters with blanks ignored, and writing clamps into 0000..9999.
  EXPECT_EQ(CounterRead("0042"), 42);
  EXPECT_EQ(CounterRead(" 12 "), 12);
  EXPECT_EQ(CounterRead("    "), 0);
  char four[5] = "xxxx";
  CounterWrite(four, 12345);
  EXPECT_STREQ(four, "9999");
  CounterWrite(four, 7);
  EXPECT_STREQ(four, "0007");
  CounterWrite(four, -3);
  EXPECT_STREQ(four, "0000");

  // Six characters from '0' to 'o' carry 6 bits each, so '?' reads 15. Cells pack 24 two-bit
  // values into the 8 characters, and a blank gives 3 there. Writes to cells -1 and 24 change
  // nothing, and reads of them give 0.
  EXPECT_EQ(Number6Read("00000?"), 15);
  EXPECT_EQ(Number6Read("0000 1"), 1);  // a blank reads as 0 in numbers
  char six[7] = {};
  Number6Write(six, 734577);
  EXPECT_EQ(Number6Read(six), 734577);
  for (char c : std::string(six)) EXPECT_TRUE(c >= '0' && c <= 'o');

  char cells[9] = "        ";  // blanks: every hour allowed
  EXPECT_EQ(CellRead(cells, 0), 3);  // ... and read as 63 in cells
  CellWrite(cells, 4, 1);
  EXPECT_EQ(CellRead(cells, 4), 1);
  EXPECT_EQ(CellRead(cells, 3), 3);
  EXPECT_EQ(CellRead(cells, 5), 3);
  EXPECT_TRUE(cells[1] >= '0' && cells[1] <= 'o');
  for (int32_t cell = 0; cell < 24; ++cell) CellWrite(cells, cell, cell % 4);
  for (int32_t cell = 0; cell < 24; ++cell) EXPECT_EQ(CellRead(cells, cell), cell % 4);
  const std::string before = cells;
  CellWrite(cells, 24, 2);
  CellWrite(cells, -1, 2);
  EXPECT_EQ(before, cells);
  EXPECT_EQ(CellRead(cells, 24), 0);
  EXPECT_EQ(CellRead(cells, -1), 0);
}

}  // namespace

namespace {

TEST(TimeStampAdd, KeepsTheTimeOfDayInOneDay) {
  struct Case {
    TimeStamp from;
    int64_t ms;
    TimeStamp to;
  };
  const Case cases[] = {
      {{740000, 86390000}, 20000, {740001, 10000}},      // across midnight
      {{740000, 10000}, -20000, {739999, 86390000}},     // back across midnight
      {{740000, 0}, -3 * int64_t{kMsPerDay}, {739997, 0}},
      {{740000, 5}, 0, {740000, 5}},
      {{740000, 0}, int64_t{1} << 62, {INT32_MAX, 0}},  // absurd moves stay in range
  };
  for (const Case& c : cases) {
    // The result's ms always stays in [0, kMsPerDay). For example, 86390000 + 20000 is 86410000,
    // which becomes the next day at 10000. A move of 2^62 ms stops at day INT32_MAX.
    const TimeStamp got = TimeStampAdd(c.from, c.ms);
    EXPECT_EQ(got.day, c.to.day) << c.ms;
    if (c.to.day != INT32_MAX) {
      EXPECT_EQ(got.ms, c.to.ms) << c.ms;
    }
    EXPECT_GE(got.ms, 0);
    EXPECT_LT(got.ms, kMsPerDay);
  }
}

TEST(TimeOfDayDifference, FoldsIntoTwelveHoursEitherWay) {
  struct Case {
    int32_t a, b, difference;
  };
  const Case cases[] = {
      {10000, 86390000, 20000},   // ten seconds after midnight, started ten before
      {86390000, 10000, -20000},
      {43200000, 0, 43200000},    // exactly twelve hours stays
      {43200001, 0, -43199999},
      {5000, 5000, 0},
      {INT32_MAX, INT32_MIN, -25032705},  // damaged stamps never overflow
  };
  // a - b is folded into (-12 h, +12 h]. For example, 10000 - 86390000 is -86380000, which plus
  // one day is 20000. For INT32_MAX and INT32_MIN the span 4294967295 leaves 61367295 modulo one
  // day, which is over 12 h and so becomes -25032705.
  for (const Case& c : cases) EXPECT_EQ(TimeOfDayDifference(c.a, c.b), c.difference) << c.a << " " << c.b;
}

// Runs what it spans in the time zone given, and puts the process's zone back afterwards.
class InZone {
 public:
  // tzset makes the C library reread TZ at once. The destructor restores the saved value, or
  // removes TZ if it was unset.
  explicit InZone(const char* zone) {
    if (const char* was = std::getenv("TZ")) saved_ = was;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~InZone() {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  InZone(const InZone&) = delete;
  InZone& operator=(const InZone&) = delete;

 private:
  // An empty optional marks that TZ was unset, which is different from TZ set to an empty string.
  std::optional<std::string> saved_;
};

TEST(TimeToStation, UndoesTimeOfStationAcrossTheChangesOfTheClocks) {
  // Central European rules: UTC+1 in winter and UTC+2 in summer, changing on the last Sundays of
  // March and October.
  const InZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // 2024: forward at 01:00 UTC on 31 March (02:00 becomes 03:00), back at 01:00 UTC on
  // 27 October (03:00 becomes 02:00, so 02:00 … 03:00 occurs twice).
  constexpr int64_t kForward = 1711846800000;
  constexpr int64_t kBack = 1729990800000;
  constexpr int64_t kHour = 3600000;
  // kBack - kHour - 1 is the last instant before the repeated local hour and kBack + kHour the
  // first after it. Every instant outside that hour must convert to station time and back
  // unchanged.
  const int64_t instants[] = {0, 1, -1, -400 * int64_t{kMsPerDay} + 123, kForward - 1, kForward, kForward + 1,
                              kBack - kHour - 1, kBack + kHour, 1700000000123, 4102444800000};
  for (const int64_t at : instants) EXPECT_EQ(TimeToStation(TimeOfStation(at)), at) << at;

  // Half an hour either side of kBack is 02:30 local both times, so the way back may give either
  // instant.
  const TimeStamp first = TimeOfStation(kBack - kHour / 2), second = TimeOfStation(kBack + kHour / 2);
  ASSERT_EQ(first.day, second.day);
  ASSERT_EQ(first.ms, second.ms);  // 02:30 both times
  const int64_t twice = TimeToStation(first);
  EXPECT_TRUE(twice == kBack - kHour / 2 || twice == kBack + kHour / 2) << twice;

  // Damaged stamps still give an instant on their side of 1970.
  EXPECT_GT(TimeToStation({INT32_MAX, INT32_MAX}), 0);
  EXPECT_LT(TimeToStation({INT32_MIN, INT32_MIN}), 0);
}

}  // namespace
