// Carts through the handler to air: levels at 0 dB, clipping, notes and missing files, the
// limiter, pause, resume and seek, the slots of the rings, the speed factor and the silence log.
#include <sstream>

#include "handler_fixture.h"

namespace ah_mm::test {

namespace {

// The limiter as the bus computes it, block by block of 4096 frames, from a ring at 0 dB.
std::vector<int16_t> Limited(const Pcm& in, double attack, double decay, int max_gain) {
  std::vector<int16_t> out(in.samples.size());
  int gain = 4096;
  int envelope = 0;
  for (size_t block = 0; block * 8192 < in.samples.size(); ++block) {
    const int g = (gain * 255) >> 12;
    int peak[2] = {};
    for (size_t i = block * 8192; i < std::min(in.samples.size(), (block + 1) * 8192); ++i) {
      const int32_t a = in.samples[i] * g;
      out[i] = a >= 0x800000 ? int16_t{32767} : a < -0x800000 ? int16_t{-32768} : static_cast<int16_t>(a >> 8);
      peak[i % 2] = std::max(peak[i % 2], std::abs(static_cast<int>(out[i])));
    }
    envelope = envelope - envelope / 2 + peak[0] + peak[1];
    double next = gain;
    if (envelope < 65536) next = next + next * decay;
    else next = next - (next - next * 65536.0 / envelope) * attack;
    gain = std::clamp(static_cast<int>(next), 256, max_gain);
  }
  return out;
}

}  // namespace

TEST_F(AudioHandlerTest, ZeroDbCartReachesAirAt255Over256WhenItsStartStampSays) {
  StartStation(Config());
  CartList* list = NewList();
  const Pcm noise = Noise(1.5, 7);
  CartEntry* cart = AudioCart(list, "noise.wav", noise);
  ASSERT_TRUE(cart);
  EXPECT_EQ(handler_.Cart(AH_LOAD, cart), 1);
  EXPECT_EQ(cart->audio_state & 0x7, 0x5u);
  EXPECT_EQ(handler_.Cart(AH_PLAY, cart, cart->play_bus), 1);
  EXPECT_EQ(cart->audio_state & 0x18, 0x18u);
  EXPECT_TRUE(cart->flags & CART_STARTED);
  EXPECT_EQ(handler_.Cart(AH_PLAY, cart, cart->play_bus), 0) << "a cart already playing";
  const int64_t start = TimeToStation(cart->start);
  WaitStation(2000);
  EXPECT_EQ(handler_.Cart(AH_STOP, cart), 1);
  EXPECT_EQ(cart->audio_state & 0x1F, 0u);
  EXPECT_EQ(cart->stream, 0u);

  const Air air = StopAndReadAir();
  const size_t first = FirstSound(air);
  ASSERT_LT(first + noise.samples.size() / 2, air.Frames());
  EXPECT_NEAR(air.FrameTime(first), static_cast<double>(start), 1.0);
  EXPECT_EQ(ah_mm::test::SamplesOffZeroDb(air.pcm.samples, 2 * first, noise.samples), 0u);
  EXPECT_EQ(FirstSound(air, first + noise.samples.size() / 2), air.Frames()) << "silence after the cart";
}

TEST_F(AudioHandlerTest, TwoFullScaleCartsStartedTogetherClipInsteadOfWrapping) {
  StartStation(Config());
  CartList* list = NewList();
  const Pcm full = Constant(1.0, 32767, -32768);
  CartEntry* a = AudioCart(list, "a.wav", full);
  CartEntry* b = AudioCart(list, "b.wav", full);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(handler_.Cart(AH_LOAD, a), 1);
  ASSERT_EQ(handler_.Cart(AH_LOAD, b), 1);
  // Both at one station time half a second ahead: they start at the same frame.
  const int64_t at = YaroClockNow() + 500;
  const TimeStamp when = TimeOfStation(at);
  ASSERT_EQ(handler_.Cart(AH_PLAY, a, 0, when.ms), 1);
  ASSERT_EQ(handler_.Cart(AH_PLAY, b, 0, when.ms), 1);
  EXPECT_EQ(TimeToStation(a->start), TimeToStation(when));
  WaitStation(1800);
  const Air air = StopAndReadAir();
  const size_t first = FirstSound(air);
  ASSERT_LT(first + kRate, air.Frames());
  EXPECT_NEAR(air.FrameTime(first), static_cast<double>(TimeToStation(when)), 1.0);
  size_t wrong = 0;
  for (size_t f = first; f < first + kRate; ++f)
    if (air.pcm.samples[2 * f] != 32767 || air.pcm.samples[2 * f + 1] != -32768) ++wrong;
  EXPECT_EQ(wrong, 0u);
}

TEST_F(AudioHandlerTest, NotesLoadWithoutAudioAndMissingFilesFailTheirCart) {
  StartStation(Config());
  CartList* list = NewList();
  CartEntry* note = NewCart(list, "note");
  ASSERT_TRUE(note);
  note->flags |= CART_INFO;
  EXPECT_EQ(handler_.Cart(AH_LOAD, note), 1);
  EXPECT_EQ(note->audio_state & 0x7, 0x4u);
  EXPECT_EQ(handler_.Cart(AH_PLAY, note), 0);

  CartEntry* missing = AudioCart(list, "gone.wav", Constant(0.1, 1, 1));
  ASSERT_TRUE(missing);
  fs::remove(dir_ / "audio" / "gone.wav");
  EXPECT_EQ(handler_.Cart(AH_LOAD, missing), 0);
  EXPECT_TRUE(missing->flags & CART_LOAD_FAILED);
  int32_t status = -9;
  EXPECT_EQ(handler_.Cart(AH_LENGTH, missing, 0, 0, 0, 0, &status), 86400000);
  EXPECT_EQ(status, 0);

  // Hostile source names never leave the media directory.
  WriteFile("secret.wav", "");
  ASSERT_TRUE(testsupport::WriteWave(dir_ / "secret.wav", Constant(0.1, 5, 5)));
  for (const char* name : {"../secret.wav", "/etc/passwd", "C::etc/passwd", "..", ""}) {
    std::snprintf(missing->audio->source, sizeof missing->audio->source, "%s", name);
    EXPECT_EQ(handler_.Cart(AH_LOAD, missing), 0) << name;
    EXPECT_EQ(handler_.Cart(AH_LENGTH, missing), 86400000) << name;
  }

  // A cart pointer that is no live cart entry is refused.
  CartEntry fake{};
  EXPECT_EQ(handler_.Cart(AH_LOAD, &fake, 0, 0, 0, 0, &status), 0);
  EXPECT_EQ(status, 1);
}

TEST_F(AudioHandlerTest, LimiterGainRisesThroughSilenceToItsMaximumAndFallsUnderLoudAudio) {
  StartStation(Config("LIMT 0x1 3.0 0.100 0.050\n"));
  CartList* list = NewList();
  // A marker frame, 2.5 s of silence, then 1 s of loud noise.
  Pcm pcm = Constant(2.5, 0, 0);
  pcm.samples[0] = 1000;
  const Pcm loud = Noise(1.0, 3);
  pcm.samples.insert(pcm.samples.end(), loud.samples.begin(), loud.samples.end());
  CartEntry* cart = AudioCart(list, "limit.wav", pcm);
  ASSERT_TRUE(cart);
  ASSERT_EQ(handler_.Cart(AH_LOAD, cart), 1);
  ASSERT_EQ(handler_.Cart(AH_PLAY, cart), 1);
  WaitStation(4000);
  const Air air = StopAndReadAir();
  const size_t first = FirstSound(air);
  ASSERT_LT(first + pcm.samples.size() / 2, air.Frames());
  const std::vector<int16_t> expected = Limited(pcm, 0.1, 0.05, 12288);
  size_t wrong = 0;
  for (size_t i = 0; i < expected.size(); ++i)
    if (air.pcm.samples[2 * first + i] != expected[i]) {
      if (wrong < 5) ADD_FAILURE() << "frame " << i / 2 << ": " << air.pcm.samples[2 * first + i] << " " << expected[i];
      ++wrong;
    }
  EXPECT_EQ(wrong, 0u);
  // The loud part starts at three times the ring's level and is pulled back below full scale.
  const size_t loud_at = 2 * (first + 120000);
  EXPECT_EQ(air.pcm.samples[loud_at + 1], expected[240001]);
}

TEST_F(AudioHandlerTest, PauseAndResumeContinueWithoutGapOrRepeatAndSeekLandsWhereItSays) {
  StartStation(Config());
  CartList* list = NewList();
  const Pcm noise = Noise(3.0, 11);
  CartEntry* cart = AudioCart(list, "noise.wav", noise);
  ASSERT_TRUE(cart);
  ASSERT_EQ(handler_.Cart(AH_PLAY, cart), 1) << "play loads a cart that is not loaded";
  WaitStation(500);
  ASSERT_EQ(handler_.Cart(AH_PAUSE, cart), 1);
  EXPECT_EQ(cart->audio_state & 0x410, 0x400u);
  WaitStation(400);
  ASSERT_EQ(handler_.Cart(AH_PAUSE, cart), 1);
  EXPECT_EQ(cart->audio_state & 0x410, 0x10u);
  WaitStation(400);
  ASSERT_EQ(handler_.Cart(AH_SEEK, cart, 2000), 10);
  EXPECT_EQ(cart->position.ms, 2000);
  const int64_t seek_start = TimeToStation(cart->start);
  WaitStation(1500);
  const Air air = StopAndReadAir();

  // The air without its silent frames is the cart up to the seek, then the cart from 2 s on.
  const size_t first = FirstSound(air);
  std::vector<size_t> sounding;
  for (size_t f = first; f < air.Frames(); ++f)
    if (air.pcm.samples[2 * f] || air.pcm.samples[2 * f + 1]) sounding.push_back(f);
  auto matches = [&](size_t air_frame, size_t cart_frame) {
    return air.pcm.samples[2 * air_frame] == ah_mm::test::AtZeroDb(noise.samples[2 * cart_frame]) &&
           air.pcm.samples[2 * air_frame + 1] == ah_mm::test::AtZeroDb(noise.samples[2 * cart_frame + 1]);
  };
  size_t k = 0;
  while (k < sounding.size() && matches(sounding[k], k)) ++k;
  ASSERT_GT(k, static_cast<size_t>(0.8 * kRate)) << "played on across the pause";
  size_t gaps = 0;
  for (size_t i = 1; i < k; ++i)
    if (sounding[i] != sounding[i - 1] + 1) ++gaps;
  EXPECT_EQ(gaps, 1u) << "one pause, no other gap";
  ASSERT_LT(k, sounding.size());
  const size_t landed = sounding[k];
  size_t after = 0;
  while (k + after < sounding.size() && after < kRate && matches(sounding[k + after], 2 * kRate + after)) ++after;
  EXPECT_EQ(after, static_cast<size_t>(kRate)) << "the seek lands at 2 s";
  EXPECT_NEAR(air.FrameTime(landed), static_cast<double>(seek_start + 2000), 1.0);
}

TEST_F(AudioHandlerTest, TheNinthPlayTakesTheSlotOfTheLeastRecentlyStartedCart) {
  StartStation(Config());
  CartList* list = NewList();
  const Pcm quiet = Constant(3.0, 100, 100);
  std::vector<CartEntry*> carts;
  for (int i = 0; i < 9; ++i) {
    carts.push_back(AudioCart(list, "c" + std::to_string(i) + ".wav", quiet));
    ASSERT_TRUE(carts.back());
  }
  for (int i = 0; i < 8; ++i) ASSERT_EQ(handler_.Cart(AH_LOAD, carts[i]), 1);
  for (int i : {3, 0, 1, 2, 4, 5, 6, 7}) ASSERT_EQ(handler_.Cart(AH_PLAY, carts[i]), 1) << i;
  ASSERT_EQ(handler_.Cart(AH_LOAD, carts[8]), 1);
  EXPECT_EQ(carts[8]->audio_state & 0x7, 0x3u) << "a load never pre-empts: cueing";
  ASSERT_EQ(handler_.Cart(AH_PLAY, carts[8]), 1);
  EXPECT_EQ(carts[3]->audio_state & 0x110, 0x100u) << "the first started lost its slot";
  EXPECT_EQ(carts[3]->stream, 0u);
  for (int i : {0, 1, 2, 4, 5, 6, 7, 8}) EXPECT_EQ(carts[i]->audio_state & 0x110, 0x10u) << i;
}

TEST_F(AudioHandlerTest, TheSilenceLogHoldsEveryQuietStretchLongerThanItsLimit) {
  StartStation(Config() + "VSIL 500 {" + Yaro(dir_ / "silence.log") + "}\n");
  CartList* list = NewList();
  // Loud, 0.8 s at -51 dBFS, loud, 0.3 s of silence, loud.
  Pcm pcm = Noise(0.3, 1);
  for (const auto& [seconds, value] : {std::pair{0.8, 90}, {0.0, 0}}) {
    const Pcm quiet = Constant(seconds, static_cast<int16_t>(value), static_cast<int16_t>(-value));
    pcm.samples.insert(pcm.samples.end(), quiet.samples.begin(), quiet.samples.end());
  }
  const Pcm loud = Noise(0.3, 2);
  pcm.samples.insert(pcm.samples.end(), loud.samples.begin(), loud.samples.end());
  const Pcm gap = Constant(0.3, 0, 0);
  pcm.samples.insert(pcm.samples.end(), gap.samples.begin(), gap.samples.end());
  pcm.samples.insert(pcm.samples.end(), loud.samples.begin(), loud.samples.end());
  CartEntry* cart = AudioCart(list, "mixed.wav", pcm);
  ASSERT_TRUE(cart);
  WaitStation(1000);
  ASSERT_EQ(handler_.Cart(AH_PLAY, cart), 1);
  WaitStation(3500);
  // Read once the cart has played: a start that came a period late has moved its stamp by then.
  const int64_t start = TimeToStation(cart->start);
  const Air air = StopAndReadAir();
  // Lines: the stretch before the cart, the quiet 0.8 s, the stretch after the cart.
  std::vector<std::pair<int64_t, int>> lines;
  std::istringstream log(ReadFile("silence.log"));
  for (std::string line; std::getline(log, line);) {
    int day = 0, ms = 0, length = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d_%d %d", &day, &ms, &length), 3) << line;
    lines.emplace_back(TimeToStation({day, ms}), length);
  }
  ASSERT_EQ(lines.size(), 3u) << ReadFile("silence.log");
  EXPECT_NEAR(static_cast<double>(lines[0].first), static_cast<double>(air.first_ms), 1);
  EXPECT_NEAR(lines[0].first + lines[0].second, start, 2);
  EXPECT_NEAR(static_cast<double>(lines[1].first), static_cast<double>(start + 300), 2);
  EXPECT_NEAR(lines[1].second, 800, 2);
  EXPECT_NEAR(static_cast<double>(lines[2].first), static_cast<double>(start + 2000), 2);
}

// The speed factor: the request takes 1 or 2 and answers the factor before; at 2 every output
// period takes two of the ring's, so a cart goes to air in half its length, and its start
// stamp moves back by the audio skipped, so its elapsed time counts the audio played.
TEST_F(AudioHandlerTest, SpeedFactorTwoPlaysACartInHalfItsLengthAndItsElapsedTimeCountsTheAudio) {
  StartStation(Config());
  const std::pair<intptr_t, intptr_t> requests[] = {{5, 1}, {2, 2}, {0, 2}, {-7, 1}, {1, 1}, {2, 1}};
  for (const auto& [asked, before] : requests)
    EXPECT_EQ(handler_.Send({AH_PLAYBACK_SPEED, 0, 0, {asked}}).secondary, before) << asked;
  CartList* list = NewList();
  // A ramp, so that where each piece of air came from can be told.
  Pcm ramp{kRate, 2, {}};
  for (int f = 0; f < 2 * kRate; ++f) ramp.samples.insert(ramp.samples.end(), {static_cast<int16_t>(1000 + f / 4), static_cast<int16_t>(-1000 - f / 4)});
  CartEntry* cart = AudioCart(list, "ramp.wav", ramp);
  ASSERT_TRUE(cart);
  ASSERT_EQ(handler_.Cart(AH_LOAD, cart), 1);
  ASSERT_EQ(handler_.Cart(AH_PLAY, cart), 1);
  const int64_t started = TimeToStation(cart->start);
  WaitStation(800);
  const intptr_t elapsed = handler_.Cart(AH_ELAPSED, cart);
  const int64_t aired = YaroClockNow() - started;
  EXPECT_NEAR(static_cast<double>(elapsed), 2.0 * static_cast<double>(aired), 450) << "aired " << aired;
  WaitStation(1200);
  EXPECT_EQ(handler_.Send({AH_PLAYBACK_SPEED, 0, 0, {1}}).secondary, 2);

  const Air air = StopAndReadAir();
  const size_t first = FirstSound(air);
  ASSERT_LT(first, air.Frames());
  size_t end = first;
  while (end < air.Frames() && air.pcm.samples[2 * end] != 0) ++end;
  EXPECT_NEAR(static_cast<double>(end - first), kRate, 2048.0) << "half of the cart's two seconds";
  // The ramp only rises, in steps of whole periods skipped.
  size_t jumps = 0;
  for (size_t f = first + 1; f < end; ++f) {
    const int step = air.pcm.samples[2 * f] - air.pcm.samples[2 * (f - 1)];
    EXPECT_GE(step, 0) << f;
    if (step > 2) ++jumps;
  }
  EXPECT_NEAR(static_cast<double>(jumps), kRate / 1024.0, 3.0) << "a period skipped after every period played";
}

}  // namespace ah_mm::test
