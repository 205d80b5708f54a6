// st_ah_ctrl conducting a list in a station of the test's own: the real supervisor, st_ah_mm
// on the virtual play card and the control task, on a fast station clock; what went to air is
// read back from the card's WAV file.
#include <gtest/gtest.h>

#include "onair_station.h"
#include "tasklib/time_values.h"

namespace ah_ctrl::test {
namespace {

constexpr double kClockRate = 5;
// How far a start may land from its moment here; the segue benchmarks measure the real figure.
constexpr double kToleranceMs = 10;

// The timer descriptors a process holds open.
int TimerDescriptors(pid_t pid) {
  int count = 0;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator(fds, error))
    count += std::filesystem::read_symlink(fd.path(), error).string() == "anon_inode:[timerfd]";
  return count;
}

class CtrlStation : public ::testing::Test {
 protected:
  void StartStation(std::vector<std::string> arguments = {}) {
    ASSERT_TRUE(s_.Start(kClockRate, std::move(arguments)));
  }
  OnAirStation s_;
};

TEST_F(CtrlStation, ServesItsPortAloneAndQuitsOnEitherQuitRequest) {
  StartStation();
  _PORT* port = PortFind(kControlPortName);
  ASSERT_NE(port, nullptr);
  // A second control task finds the port taken and leaves.
  testsupport::ChildOptions options;
  options.directory = s_.dir.string();
  testsupport::Child second({AH_CTRL_PROGRAM}, options);
  EXPECT_EQ(second.Wait(std::chrono::seconds(90)), 0) << second.Err();
  EXPECT_EQ(PortFind(kControlPortName), port);
  // Requests it does not serve: status 1, nothing as result.
  const testsupport::Reply unknown = testsupport::Station::SendTo(port, {0x1234, 0, 0, {1, 2, 3, 4}});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.secondary, 0);
  EXPECT_EQ(testsupport::Station::SendTo(port, {8192}).status, 0);
  ASSERT_EQ(s_.ctrl->Wait(), 0) << s_.CtrlErr();
  s_.ctrl.reset();
  EXPECT_EQ(PortFind(kControlPortName), nullptr);
}

TEST_F(CtrlStation, ALinkChainPlaysWithoutGapsAndSeguesLandOnTheirPoints) {
  StartStation();
  struct Link {
    int channel, start, end, segue, lead_in;
  };
  const Link chain[] = {{0, 0, 1500, -300, 0}, {1, 200, 1700, 0, 0},   {0, 0, 1200, 30, 0},
                        {1, 0, 1000, -500, 0}, {0, 0, 1500, 0, -200}, {1, 300, 1300, 0, 40}};
  std::vector<CartEntry*> entries;
  for (size_t i = 0; i < std::size(chain); ++i) {
    const Link& l = chain[i];
    const bool last = i + 1 == std::size(chain);
    entries.push_back(s_.Cart(l.channel ? "right.wav" : "left.wav", OneChannel(2000, l.channel), l.start, l.end,
                              l.segue, l.lead_in, last ? 0 : CART_LINK));
    ASSERT_NE(entries.back(), nullptr);
  }
  s_.Serve();
  ASSERT_TRUE(s_.PlayNow(entries[0]));
  // The chain lasts about 7.5 s; a loaded machine may start it late, so the end is waited for.
  s_.WaitStation(7000);
  for (int i = 0; i < 600 && s_.work()->current; ++i) s_.WaitStation(100);
  EXPECT_EQ(s_.work()->current, nullptr) << "the last entry ended the list";
  // Every hand-over armed the one-shot timer again: still one timer for it beside the pass's.
  EXPECT_LE(TimerDescriptors(s_.ctrl->pid()), 2);
  const testsupport::Air air = s_.StopAndReadAir();

  const std::vector<double> left = ChannelOnsets(air, 0, 100), right = ChannelOnsets(air, 1, 100);
  ASSERT_EQ(left.size(), 3u) << s_.CtrlErr();
  ASSERT_EQ(right.size(), 3u) << s_.CtrlErr();
  const double onsets[] = {left[0], right[0], left[1], right[1], left[2], right[2]};
  for (size_t i = 0; i + 1 < std::size(chain); ++i) {
    const double expected = onsets[i] + chain[i].end - chain[i].start + chain[i].segue + chain[i + 1].lead_in;
    EXPECT_NEAR(onsets[i + 1], expected, kToleranceMs) << "segue " << i;
  }
  const double end = onsets[5] + 1000;
  EXPECT_LE(LongestSilenceMs(air, onsets[0], end - 5), 50.0);
}

TEST_F(CtrlStation, ATimedEventFadesWhatPlaysAndStartsOnTime) {
  StartStation();
  CartEntry* filler = s_.Cart("left.wav", OneChannel(30000, 0), 0, 30000, 0, 0, CART_LINK);
  CartEntry* timed = s_.Cart("right.wav", OneChannel(2000, 1), 0, 2000, 0, 0, CART_TEON);
  ASSERT_TRUE(filler && timed);
  const int64_t at = YaroClockNow() + 3000;
  timed->event = TimeOfStation(at);
  s_.Serve();
  ASSERT_TRUE(s_.PlayNow(filler));
  s_.WaitStation(4000);
  EXPECT_EQ(s_.work()->current, timed);
  s_.WaitStation(10500);
  const testsupport::Air air = s_.StopAndReadAir();

  const std::vector<double> right = ChannelOnsets(air, 1, 100);
  ASSERT_EQ(right.size(), 1u) << s_.CtrlErr();
  EXPECT_NEAR(right[0], static_cast<double>(at), kToleranceMs);
  // From the event on, what played falls over ten seconds to −30 dB and stops there.
  EXPECT_NEAR(ChannelDb(air, 0, at - 500), 0, 0.5);
  EXPECT_NEAR(ChannelDb(air, 0, at + 5000), -15, 1.5);
  EXPECT_NEAR(ChannelDb(air, 0, at + 9000), -27, 1.5);
  EXPECT_EQ(ChannelDb(air, 0, at + 10300), -200);
}

TEST_F(CtrlStation, ACartThatFailsToLoadIsSkippedAlongItsLinkChain) {
  StartStation();
  CartEntry* first = s_.Cart("left.wav", OneChannel(1000, 0), 0, 1000, 0, 0, CART_LINK);
  CartEntry* missing = s_.Cart("left.wav", {}, 0, 1000, 0, 0, CART_LINK);
  std::snprintf(missing->audio->source, sizeof missing->audio->source, "nowhere.wav");
  CartEntry* after = s_.Cart("right.wav", OneChannel(1000, 1), 0, 1000);
  ASSERT_TRUE(first && missing && after);
  s_.Serve();
  ASSERT_TRUE(s_.PlayNow(first));
  s_.WaitStation(3000);
  EXPECT_TRUE(missing->flags & CART_LOAD_FAILED);
  EXPECT_TRUE(after->flags & CART_STARTED);
  const testsupport::Air air = s_.StopAndReadAir();
  const std::vector<double> left = ChannelOnsets(air, 0, 100), right = ChannelOnsets(air, 1, 100);
  ASSERT_EQ(left.size(), 1u);
  ASSERT_EQ(right.size(), 1u) << s_.CtrlErr();
  EXPECT_NEAR(right[0], left[0] + 1000, kToleranceMs);
}

TEST_F(CtrlStation, DuckingLowersTheListOverDucktime) {
  StartStation({"DUCKTIME=1000"});
  CartEntry* music = s_.Cart("left.wav", OneChannel(8000, 0), 0, 8000);
  CartEntry* voice = s_.Cart("right.wav", OneChannel(3000, 1), 0, 3000, 0, 0, CART_PDUK);
  ASSERT_TRUE(music && voice);
  voice->play->duck = -3072;  // −12 dB
  s_.Serve();
  ASSERT_TRUE(s_.PlayNow(music));
  s_.WaitStation(1000);
  ASSERT_EQ(s_.handler.Cart(AH_PLAY, voice, voice->play_bus), 1);
  s_.WaitStation(5000);
  const testsupport::Air air = s_.StopAndReadAir();
  const std::vector<double> right = ChannelOnsets(air, 1, 100);
  ASSERT_EQ(right.size(), 1u);
  const double v = right[0];
  EXPECT_NEAR(ChannelDb(air, 0, v - 300), 0, 0.5);
  // Part of the way down after half of DUCKTIME (the list follows its ducking entry by a pass),
  // the full duck once DUCKTIME has passed, part of the way up again in the last second.
  const double half_in = ChannelDb(air, 0, v + 500), half_out = ChannelDb(air, 0, v + 2500);
  EXPECT_LT(half_in, -1.5);
  EXPECT_GT(half_in, -10.5);
  EXPECT_NEAR(ChannelDb(air, 0, v + 1800), -12, 0.5);
  EXPECT_LT(half_out, -1.5);
  EXPECT_GT(half_out, -10.5);
  EXPECT_NEAR(ChannelDb(air, 0, v + 3500), 0, 0.5);
}

TEST_F(CtrlStation, AFadeEnvelopeRampsOverItsSegmentOrJumpsWhenItIsShort) {
  StartStation();
  CartEntry* ramped = s_.Cart("left.wav", OneChannel(5000, 0), 0, 4000);
  CartEntry* jumped = s_.Cart("right.wav", OneChannel(5000, 1), 0, 4000);
  ASSERT_TRUE(ramped && jumped);
  // Full level for a second, then −20 dB: over two seconds on the left, over 50 ms on the right.
  for (auto [e, fall_ms] : {std::pair{ramped, 2000}, std::pair{jumped, 50}}) {
    PlayParams& p = *e->play;
    p.points_used = 4;
    p.points[1].position_ms = 1000;
    p.points[2].position_ms = 1000 + fall_ms;
    p.points[3].position_ms = 4000;
    p.points[2].level[0] = p.points[2].level[1] = p.points[3].level[0] = p.points[3].level[1] = -20 * 256;
  }
  s_.Serve();
  ASSERT_TRUE(s_.PlayNow(ramped));
  ASSERT_EQ(s_.handler.Cart(AH_PLAY, jumped, jumped->play_bus), 1);
  s_.WaitStation(4500);
  const testsupport::Air air = s_.StopAndReadAir();
  const std::vector<double> left = ChannelOnsets(air, 0, 100), right = ChannelOnsets(air, 1, 100);
  ASSERT_EQ(left.size(), 1u);
  ASSERT_EQ(right.size(), 1u);
  EXPECT_NEAR(ChannelDb(air, 0, left[0] + 800), 0, 0.5);
  EXPECT_NEAR(ChannelDb(air, 0, left[0] + 2000), -10, 2);  // halfway down the ramp
  EXPECT_NEAR(ChannelDb(air, 0, left[0] + 3500), -20, 0.5);
  EXPECT_NEAR(ChannelDb(air, 1, right[0] + 800), 0, 0.5);
  EXPECT_NEAR(ChannelDb(air, 1, right[0] + 1250), -20, 0.5);  // already down: a jump
}

TEST_F(CtrlStation, CueAheadLoadsWithinTheCueAheadTimeAndUnloadsHistory) {
  StartStation();
  CartEntry* old = s_.Cart("left.wav", OneChannel(5000, 0), 0, 1000);
  CartEntry* current = s_.Cart("left.wav", {}, 0, 5000);
  std::vector<CartEntry*> next;
  for (int i = 0; i < 5; ++i) next.push_back(s_.Cart("left.wav", {}, 0, 4000));
  next[2]->audio->cue_ahead_ms = 15000;  // starts 13 s after the current one
  ASSERT_EQ(s_.handler.Cart(AH_LOAD, old), 1);
  ASSERT_TRUE(old->audio_state & CART_STATE_CUED);
  s_.Serve();
  ASSERT_TRUE(s_.PlayNow(current));
  s_.WaitStation(2000);
  EXPECT_EQ(old->audio_state & (CART_STATE_HELD | CART_STATE_CUEING | CART_STATE_CUED), 0u) << "history is let go";
  EXPECT_TRUE(next[0]->audio_state & CART_STATE_CUED);
  EXPECT_TRUE(next[1]->audio_state & CART_STATE_CUED);
  EXPECT_TRUE(next[2]->audio_state & CART_STATE_CUED) << "within its own cue-ahead time";
  EXPECT_FALSE(next[3]->audio_state & CART_STATE_CUED);
  EXPECT_FALSE(next[4]->audio_state & CART_STATE_CUED);
}

}  // namespace
}  // namespace ah_ctrl::test
