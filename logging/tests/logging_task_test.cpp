// st_Logging in a station of its own: entries and events as the announcer sends them, the day
// change, a log directory that is away for a while, a full queue, the stop, and hostile messages.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "tasklib/request.h"
#include "tasklib/time_values.h"
#include "testsupport/local_time.h"
#include "testsupport/child.h"
#include "testsupport/station.h"
#include "testsupport/station_test.h"
#include "yaro/clock.h"
#include "yaro/file.h"
#include "yaro_nt.h"

namespace {

constexpr uint32_t kLogEntry = 5;
constexpr double kFrozen = 0.001;  // the station clock all but stands: time columns are known

using testsupport::LocalMs;

const std::string kSeparator = "01, " + std::string(70, '-') + "\r\n";

class LoggingTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    Start();
    UseLogDirectory(dir_ / "logs");
  }
  void TearDown() override {
    logging_.reset();
    YaroClockReset();
    StationTest::TearDown();
  }

  void UseLogDirectory(const std::filesystem::path& path) {
    ASSERT_NE(FileAssignSet("SHIFTS_LOG:", (Yaro(path) + "/").c_str()), nullptr);
  }
  void StartLogging(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), LOGGING_PROGRAM);
    testsupport::ChildOptions options;
    options.directory = dir_.string();
    options.log_file = (dir_ / "log_err").string();
    logging_ = std::make_unique<testsupport::Child>(std::move(arguments), std::move(options));
    ASSERT_TRUE(logging_->started());
    logging_port_ = testsupport::AwaitPort(kLoggingPortName, std::chrono::seconds(30), logging_->pid());
    ASSERT_NE(logging_port_, nullptr) << ReadFile("log_err");
    // The port is named before the task registers and starts its timer: a request answered
    // by its loop says it is past both, so a test may move the station clock from here on.
    ASSERT_EQ(testsupport::Station::SendTo(logging_port_, {CMD_STATUS_TEXT}).status, 0) << ReadFile("log_err");
  }
  // One log request, waited for: its reply.
  Reply Log(uint32_t options, int32_t type, uint32_t flags, int32_t day, int32_t ms, const char* text) {
    return testsupport::Station::SendTo(logging_port_, {kLogEntry, 0, 0, {options, type, flags, day}, text, nullptr, 0, ms});
  }
  // A message made by the caller sent to the task and waited for: the status of the reply, or
  // -99 when none came.
  int32_t SendRaw(_MESSAGE* m) {
    const int32_t status = TaskSendWait(logging_port_, m) ? m->status : -99;
    MsgDelete(m);
    return status;
  }
  std::string LogFile(const char* name) { return testsupport::FileText(dir_ / "logs" / name); }
  // Waits up to the limit for the file to read as expected: what it read last.
  std::string AwaitLogFile(const char* name, const std::string& expected) {
    std::string text;
    for (int i = 0; i < 250 && (text = LogFile(name)) != expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return text;
  }
  bool AwaitConsole(const std::string& text) {
    for (int i = 0; i < 250; ++i) {
      if (ReadFile("log_err").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::unique_ptr<testsupport::Child> logging_;
  _PORT* logging_port_ = nullptr;
};

TEST_F(LoggingTest, EntriesAndEventsAsTheAnnouncerSendsThem) {
  StartLogging();
  ASSERT_EQ(YaroClockSet(LocalMs(2026, 12, 15, 10, 0, 0), kFrozen), 0);
  std::filesystem::create_directory(dir_ / "logs");
  const int32_t yesterday = DayNumber(2026, 12, 14);
  // A cart that played (started yesterday just before midnight), a note, a shift's end.
  EXPECT_EQ(Log(0x3, 12, 0x112, yesterday, 86395000, " 00:03:25\tMusic\tSONG1\tA Title\tAn Artist\t").status, 0);
  EXPECT_EQ(Log(0x3, 11, 0x1, DayNumber(2026, 12, 15), 0, " 00:00:00\tTexts\tNOTE\tSay hello\t\t").status, 0);
  EXPECT_EQ(Log(0x6, 10, 0x80000000u, 0, 36000000 + 61000,
                " 00:00:00\t\t--- Manual End Of Shift ---\t-- Soft Exit of Shift --\t").status, 0);
  EXPECT_EQ(LogFile("26-12-15.Log"),
            "12\t00000112\t2026-12-14\t 23:59:55\t 00:03:25\tMusic\tSONG1\tA Title\tAn Artist\t\r\n"
            "11\t00000001\t2026-12-15\t 00:00:00\t 00:00:00\tTexts\tNOTE\tSay hello\t\t\r\n"
            "10\t80000000\t2026-12-15\t 10:01:01\t 00:00:00\t\t--- Manual End Of Shift ---\t-- Soft Exit of Shift --\t\r\n" +
                kSeparator);
  // Registered with the supervisor, it is asked to quit when the station stops.
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(logging_->Wait(), 0);
}

TEST_F(LoggingTest, ANewFileAtMidnight) {
  StartLogging();
  ASSERT_EQ(YaroClockSet(LocalMs(2026, 12, 31, 23, 59, 59), kFrozen), 0);
  std::filesystem::create_directory(dir_ / "logs");
  Log(0, 12, 0x2, 0, 0, "before");
  ASSERT_EQ(YaroClockSet(LocalMs(2027, 1, 1, 0, 0, 0), kFrozen), 0);
  Log(0, 12, 0x2, 0, 0, "after");
  // Given a day, the date column shows it; the file is still that of the day it is logged.
  Log(0x3, 12, 0x2, DayNumber(2011, 2, 17), 3723000, "given");
  EXPECT_EQ(LogFile("26-12-31.Log"), "12\t00000002\t2026-12-31\t 23:59:59\tbefore\r\n");
  EXPECT_EQ(LogFile("27-01-01.Log"),
            "12\t00000002\t2027-01-01\t 00:00:00\tafter\r\n"
            "12\t00000002\t2011-02-17\t 01:02:03\tgiven\r\n");
}

TEST_F(LoggingTest, EntriesWaitWhileTheLogDirectoryIsAwayAndFollowInOrder) {
  StartLogging();
  ASSERT_EQ(YaroClockSet(LocalMs(2026, 12, 15, 10, 0, 0), kFrozen), 0);
  for (const char* text : {"one", "two", "three"}) EXPECT_EQ(Log(0, 12, 0x2, 0, 0, text).status, 0);
  EXPECT_TRUE(AwaitConsole("Play log cannot be written: 1 entries waiting")) << ReadFile("log_err");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "logs"));

  std::filesystem::create_directory(dir_ / "logs");  // back: the next tick writes them
  const std::string three = "12\t00000002\t2026-12-15\t 10:00:00\tone\r\n"
                            "12\t00000002\t2026-12-15\t 10:00:00\ttwo\r\n"
                            "12\t00000002\t2026-12-15\t 10:00:00\tthree\r\n";
  EXPECT_EQ(AwaitLogFile("26-12-15.Log", three), three);
  EXPECT_TRUE(AwaitConsole("Play log written again: 3 waiting entries written")) << ReadFile("log_err");
  Log(0, 12, 0x2, 0, 0, "four");
  EXPECT_EQ(LogFile("26-12-15.Log"), three + "12\t00000002\t2026-12-15\t 10:00:00\tfour\r\n");
}

TEST_F(LoggingTest, AFullQueueSaysInTheLogHowManyWereLost) {
  StartLogging({"LOG_QUEUE=2"});
  ASSERT_EQ(YaroClockSet(LocalMs(2026, 12, 15, 10, 0, 0), kFrozen), 0);
  for (const char* text : {"1", "2", "3", "4", "5"}) Log(0, 12, 0x2, 0, 0, text);
  std::filesystem::create_directory(dir_ / "logs");
  const std::string expected = "12\t00000002\t2026-12-15\t 10:00:00\t1\r\n"
                               "12\t00000002\t2026-12-15\t 10:00:00\t2\r\n"
                               "10\t90000000\t2026-12-15\t 10:00:00\t 00:00:00\t\t\t-- Log Entries Lost --\tLost 3\r\n";
  EXPECT_EQ(AwaitLogFile("26-12-15.Log", expected), expected);
}

TEST_F(LoggingTest, TheStopWritesWhatWaitsOrPrintsIt) {
  // Directory still away at the quit request: every waiting line goes to the console.
  StartLogging();
  ASSERT_EQ(YaroClockSet(LocalMs(2026, 12, 15, 10, 0, 0), kFrozen), 0);
  Log(0, 12, 0x2, 0, 0, "kept");
  EXPECT_EQ(testsupport::Station::SendTo(logging_port_, {CMD_QUIT}).status, 0);
  EXPECT_EQ(logging_->Wait(), 0);
  EXPECT_NE(ReadFile("log_err").find(std::string("Play log not written: 1 entries, 0 lost\n") + kLoggingPortName +
                                     ": 26-12-15.Log: 12\t00000002\t2026-12-15\t 10:00:00\tkept\r\n"),
            std::string::npos)
      << ReadFile("log_err");

  // Directory back just before SIGTERM: the ordered stop writes the entry at the latest.
  StartLogging();
  Log(0, 12, 0x2, 0, 0, "flushed");
  std::filesystem::create_directory(dir_ / "logs");
  logging_->Signal(SIGTERM);
  EXPECT_EQ(logging_->Wait(), 0);
  EXPECT_EQ(LogFile("26-12-15.Log"), "12\t00000002\t2026-12-15\t 10:00:00\tflushed\r\n");
}

TEST_F(LoggingTest, HostileMessagesChangeNothing) {
  StartLogging();
  ASSERT_EQ(YaroClockSet(LocalMs(2026, 12, 15, 10, 0, 0), kFrozen), 0);
  std::filesystem::create_directory(dir_ / "logs");
  std::string expected;

  // No buffer at all: an empty text column.
  _MESSAGE* m = MsgCreate(MSG_REQUEST, 0, 0, 0, 0);
  m->command = kLogEntry;
  m->argument[1] = 12;
  EXPECT_EQ(SendRaw(m), 0);
  expected += "12\t00000000\t2026-12-15\t 10:00:00\t\r\n";

  // A big buffer without a NUL: cut to what senders ever send.
  m = MsgCreate(MSG_REQUEST, 4000, 0, 0, 0);
  m->command = kLogEntry;
  m->argument[1] = 12;
  std::memset(m->buffer[0].pointer, 'x', 4000);
  EXPECT_EQ(SendRaw(m), 0);
  expected += "12\t00000000\t2026-12-15\t 10:00:00\t" + std::string(255, 'x') + "\r\n";

  // Absurd numbers everywhere, and a text that tries to forge a second line.
  m = MsgCreate(MSG_REQUEST, 256, 0, 0, 0);
  m->command = kLogEntry;
  m->argument[0] = -1;
  m->argument[1] = INT32_MAX;
  m->argument[2] = -1;
  m->argument[3] = INT32_MIN;
  m->extra[0] = -1;
  std::strcpy(static_cast<char*>(m->buffer[0].pointer), "a\r\n12\t00000002\t2026-12-15\t 10:00:00\tforged");
  EXPECT_EQ(SendRaw(m), 0);
  expected += "2147483647\tFFFFFFFF\t2026-12-15\t 10:00:00\ta  12\t00000002\t2026-12-15\t 10:00:00\tforged\r\n" + kSeparator;

  // Not served: a request's status stays as the sender set it; other kinds get status 1.
  m = MsgCreate(MSG_REQUEST, 0, 0, 0, 0);
  m->command = 999;
  m->status = 1234;
  EXPECT_EQ(SendRaw(m), 1234);
  for (const uint32_t code : {MSG_TEXT_COMMAND, MSG_WINDOW_CONTROL, MSG_PORT_SIGNAL, MSG_CART_HANDOVER}) {
    m = MsgCreate(code, 256, 0, 0, 0);
    std::strcpy(static_cast<char*>(m->buffer[0].pointer), "FailSafe=ON");
    EXPECT_EQ(SendRaw(m), 1) << code;
  }

  EXPECT_EQ(LogFile("26-12-15.Log"), expected);
  EXPECT_EQ(Log(0, 12, 0x2, 0, 0, "still here").status, 0);
  EXPECT_EQ(LogFile("26-12-15.Log"), expected + "12\t00000002\t2026-12-15\t 10:00:00\tstill here\r\n");
}

}  // namespace
