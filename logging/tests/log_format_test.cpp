// The play log's lines and file names, and the writer's queue over a real log directory.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "logging/src/log_format.h"
#include "logging/src/play_log.h"
#include "testsupport/temp_dir.h"
#include "yaro/file.h"

namespace logging {
namespace {

TEST(LogFileName, TwoDigitYearMonthAndDay) {
  // The two-digit year is the year less 2000, or less 1900 before 2000, so both sides of the
  // century give two digits.
  EXPECT_EQ(LogFileName(DayNumber(2011, 2, 17)), "11-02-17.Log");
  EXPECT_EQ(LogFileName(DayNumber(2000, 1, 1)), "00-01-01.Log");
  EXPECT_EQ(LogFileName(DayNumber(1999, 12, 31)), "99-12-31.Log");
  EXPECT_EQ(LogFileName(DayNumber(2012, 2, 29)), "12-02-29.Log");
  EXPECT_EQ(LogFileName(DayNumber(2012, 3, 1)), "12-03-01.Log");
}

TEST(LogEntryLines, Columns) {
  // 45296000 ms is 12 h 34 min 56 s; every case that falls back to now shows this date or this
  // time.
  const TimeStamp now{DayNumber(2026, 12, 15), 45296000};  // 12:34:56
  const int32_t feb17 = DayNumber(2011, 2, 17);
  const std::string separator = "01, " + std::string(70, '-') + "\r\n";
  struct Case {
    const char* what;
    LogRequest request;
    std::string expected;
  } cases[] = {
      {"given day and time", {3, 12, 0x3A, feb17, 3723000, "a\tb"}, "12\t0000003A\t2011-02-17\t 01:02:03\ta\tb\r\n"},
      {"type below ten", {0, 5, 0, 0, 0, "x"}, "05\t00000000\t2026-12-15\t 12:34:56\tx\r\n"},
      {"separator alone", {4, 10, 0x80000000u, feb17, 1000, ""},
       "10\t80000000\t2026-12-15\t 12:34:56\t\r\n" + separator},
      {"time only", {2, 11, 1, feb17, 59999, "n"}, "11\t00000001\t2026-12-15\t 00:00:59\tn\r\n"},
      {"hours taken modulo 24", {2, 12, 0, 0, 25 * 3600000 + 61000, ""}, "12\t00000000\t2026-12-15\t 01:01:01\t\r\n"},
      {"leap day", {1, 12, 0, DayNumber(2012, 2, 29), 0, ""}, "12\t00000000\t2012-02-29\t 12:34:56\t\r\n"},
      {"negative day", {3, 12, 0, -5, 0, ""}, "12\t00000000\t2026-12-15\t 00:00:00\t\r\n"},
      {"day beyond the calendar", {1, 12, 0, INT32_MAX, 0, ""}, "12\t00000000\t2026-12-15\t 12:34:56\t\r\n"},
      {"negative time", {2, 12, 0, 0, INT32_MIN, ""}, "12\t00000000\t2026-12-15\t 12:34:56\t\r\n"},
      {"largest time", {2, 12, 0, 0, INT32_MAX, ""}, "12\t00000000\t2026-12-15\t 20:31:23\t\r\n"},
      {"negative type", {0, -7, 0, 0, 0, ""}, "-07\t00000000\t2026-12-15\t 12:34:56\t\r\n"},
      {"line breaks in the text", {0, 12, 0, 0, 0, "a\r\n12\tforged\nb"},
       "12\t00000000\t2026-12-15\t 12:34:56\ta  12\tforged b\r\n"},
  };
  // The largest time, 2147483647 ms, is 596 hours, 35791 minutes and 2147483 seconds, which taken
  // modulo 24, 60 and 60 give 20:31:23. A negative type keeps its sign, so -7 prints as -07.
  for (const Case& c : cases) EXPECT_EQ(LogEntryLines(c.request, now), c.expected) << c.what;
}

TEST(LogLossLine, SaysHowManyAndWhen) {
  // 3600000 ms is 01:00:00; the loss line has type 10 and flags 90000000, and its text begins with
  // a zero duration column.
  EXPECT_EQ(LogLossLine(17, {DayNumber(2026, 12, 15), 3600000}),
            "10\t90000000\t2026-12-15\t 01:00:00\t 00:00:00\t\t\t-- Log Entries Lost --\tLost 17\r\n");
}

class PlayLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The SHIFTS_LOG: assign points at dir_/logs, which does not exist until a test creates it, so
    // every write fails before then.
    ASSERT_TRUE(testsupport::RegistryUse(dir_ / "registry", "[Assigns]\n"));
    ASSERT_NE(FileAssignSet(kLogDirectory, (testsupport::YaroPath(dir_ / "logs") + "/").c_str()), nullptr);
  }
  std::string Log(const std::string& name) { return testsupport::FileText(dir_ / "logs" / name); }

  testsupport::TempDir dir_{"logging-test"};
};

TEST_F(PlayLogTest, WaitingEntriesWrittenInOrderWithTheLossInTheirPlace) {
  PlayLog log(3);
  const TimeStamp at{DayNumber(2026, 12, 15), 7200000};
  for (const char* line : {"1\r\n", "2\r\n", "3\r\n", "4\r\n", "5\r\n"}) log.Add("a.Log", line, at);
  // With capacity 3, entries 1 to 3 wait and entries 4 and 5 are counted on entry 3, so lost is 2
  // and a retry writes nothing while the directory is missing.
  EXPECT_EQ(log.waiting(), 3u);
  EXPECT_EQ(log.lost(), 2);
  EXPECT_EQ(log.Retry(), 0u);

  std::filesystem::create_directory(dir_ / "logs");
  log.Add("b.Log", "6\r\n", at);  // arrives behind the waiting ones, in a file of its own
  EXPECT_EQ(log.waiting(), 0u);
  EXPECT_EQ(log.lost(), 0);
  // The loss line follows entry 3 in a.Log, and the lost count drops to zero once the entry
  // carrying it is written.
  EXPECT_EQ(Log("a.Log"), "1\r\n2\r\n3\r\n" + LogLossLine(2, at));
  EXPECT_EQ(Log("b.Log"), "6\r\n");

  log.Add("a.Log", "7\r\n", at);
  // A later entry lands after the loss line, so the loss is written only once.
  EXPECT_EQ(Log("a.Log"), "1\r\n2\r\n3\r\n" + LogLossLine(2, at) + "7\r\n");
}

TEST_F(PlayLogTest, RetryWritesWhatWaitsOnceTheDirectoryIsBack) {
  PlayLog log(kDefaultQueueCapacity);
  const TimeStamp at{DayNumber(2026, 12, 15), 0};
  log.Add("a.Log", "1\r\n", at);
  log.Add("a.Log", "2\r\n", at);
  EXPECT_EQ(log.waiting(), 2u);
  std::filesystem::create_directory(dir_ / "logs");
  // Retry returns how many entries it wrote, here both.
  EXPECT_EQ(log.Retry(), 2u);
  EXPECT_EQ(Log("a.Log"), "1\r\n2\r\n");
  EXPECT_EQ(log.lost(), 0);
}

}  // namespace
}  // namespace logging
