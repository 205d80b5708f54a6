#include "tasklib/time_values.h"
#include "yaro_nt.h"

#include <time.h>
#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace {

int64_t LocalEpochMs(int year, int month, int mday, int hour) {
  tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = mday;
  local.tm_hour = hour;
  local.tm_isdst = -1;
  return int64_t{mktime(&local)} * 1000;
}

class StationClock : public testing::Test {
 protected:
  void TearDown() override { YaroClockReset(); }
};

TEST_F(StationClock, NowFollowsTheSetTime) {
  ASSERT_EQ(YaroClockSet(LocalEpochMs(2011, 3, 1, 12) + 345, 1.0), 0);
  TimeCalendar now;
  TimeNowCalendar(&now);
  EXPECT_EQ(now.day, DayNumber(2011, 3, 1));
  EXPECT_EQ(now.hour, 12);
  EXPECT_EQ(now.minute, 0);
  EXPECT_EQ(now.millisecond % 10, 0);  // the clock is read to the hundredth
}

TEST_F(StationClock, RunsAtTheSetRateWithoutJumping) {
  const int64_t start = LocalEpochMs(2020, 6, 1, 9);
  ASSERT_EQ(YaroClockSet(start, 60.0), 0);
  EXPECT_EQ(YaroClockRate(), 60.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int64_t later = YaroClockNow();
  EXPECT_GE(later - start, 6000);
  // A new rate starts from where the clock stands.
  ASSERT_EQ(YaroClockSet(later, 1.0), 0);
  EXPECT_GE(YaroClockNow(), later);
  EXPECT_LT(YaroClockNow(), later + 60000);
}

TEST_F(StationClock, RefusesRatesThatCannotRun) {
  EXPECT_EQ(YaroClockSet(0, 0.0), -1);
  EXPECT_EQ(YaroClockSet(0, -2.0), -1);
  EXPECT_EQ(YaroClockRate(), 1.0);
}

// Waits for timer events on the own port; other messages are not expected here.
std::multiset<uint32_t> CollectTicks(int count) {
  std::multiset<uint32_t> seen;
  for (int i = 0; i < count; ++i) {
    _MESSAGE* event = MsgWait(nullptr, 0, nullptr);
    if (!event) break;
    EXPECT_EQ(event->code, uint32_t{MSG_TIMER});
    EXPECT_EQ(event->object, 0);
    seen.insert(event->command);
    MsgReply(nullptr, event);  // frees the event record
  }
  return seen;
}

TEST(Timer, DeliversTimerEventsWithItsIdentifier) {
  const uint32_t fast = SetTimer(nullptr, 0, 10);
  const uint32_t slow = SetTimer(nullptr, 0, 25);
  ASSERT_NE(fast, 0u);
  ASSERT_NE(slow, 0u);
  EXPECT_NE(fast, slow);
  std::multiset<uint32_t> seen;
  for (int round = 0; round < 50 && (seen.count(fast) < 3 || seen.count(slow) < 1); ++round) {
    const auto more = CollectTicks(1);
    seen.insert(more.begin(), more.end());
  }
  EXPECT_GE(seen.count(fast), 3u);
  EXPECT_GE(seen.count(slow), 1u);
  EXPECT_EQ(seen.size(), seen.count(fast) + seen.count(slow));

  // Restarting a running identifier keeps it.
  EXPECT_EQ(SetTimer(nullptr, fast, 15), fast);
  EXPECT_EQ(KillTimer(nullptr, fast), 1);
  EXPECT_EQ(KillTimer(nullptr, fast), 0);
  // The other still ticks; the killed one never again once the queue is drained.
  while (_MESSAGE* pending = MsgGet(nullptr, nullptr, 0, nullptr, 0)) MsgReply(nullptr, pending);
  const auto after = CollectTicks(3);
  EXPECT_EQ(after.count(slow), 3u);
  EXPECT_EQ(KillTimer(nullptr, slow), 1);
}

TEST(Timer, PiledUpTicksComeAsOneEvent) {
  const uint32_t id = SetTimer(nullptr, 0, 5);
  ASSERT_NE(id, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // a dozen periods pass unserved
  _MESSAGE* event = MsgGet(nullptr, nullptr, 0, nullptr, 0);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->command, id);
  MsgReply(nullptr, event);
  KillTimer(nullptr, id);
  // Only what arrived after the first event can still be there: at most one more tick.
  int more = 0;
  while (_MESSAGE* pending = MsgGet(nullptr, nullptr, 0, nullptr, 0)) {
    ++more;
    MsgReply(nullptr, pending);
  }
  EXPECT_LE(more, 1);
}

TEST(Timer, WindowTimersKeepTheirIdentifierAndWindow) {
  int window_stand_in = 0;
  void* window = &window_stand_in;
  ASSERT_EQ(SetTimer(window, 32769, 10), 32769u);
  _MESSAGE* event = MsgWait(nullptr, 0, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->command, 32769u);
  EXPECT_EQ(event->object, reinterpret_cast<intptr_t>(window));
  MsgReply(nullptr, event);
  EXPECT_EQ(KillTimer(nullptr, 32769), 0);
  EXPECT_EQ(KillTimer(window, 32769), 1);
}

}  // namespace
