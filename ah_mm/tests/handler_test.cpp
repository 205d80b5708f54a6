// The audio handler driven from outside: the real st_ah_mm against the real supervisor in a
// station of the test's own, on the virtual play card at a fast station clock; what went to
// air is read back from the card's WAV file and checked sample by sample.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "engine/station_time.h"
#include "testsupport/audio_handler.h"
#include "testsupport/station_test.h"
#include "yaro/clock.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Air;
using testsupport::Pcm;

constexpr int kRate = 48000;
constexpr double kClockRate = 5;

// Stereo noise whose first frame is loud, so the start of a cart is found in the air.
Pcm Noise(double seconds, uint32_t seed) {
  Pcm pcm{kRate, 2, {}};
  const auto frames = static_cast<size_t>(seconds * kRate);
  uint32_t x = seed;
  for (size_t n = 0; n < frames * 2; ++n) {
    x = x * 1664525u + 1013904223u;
    auto v = static_cast<int16_t>(static_cast<int32_t>(x >> 16) - 32768);
    if (n < 2) v = n == 0 ? int16_t{20000} : int16_t{-20000};
    pcm.samples.push_back(v);
  }
  return pcm;
}

Pcm Constant(double seconds, int16_t left, int16_t right) {
  Pcm pcm{kRate, 2, {}};
  for (size_t n = 0; n < static_cast<size_t>(seconds * kRate); ++n) {
    pcm.samples.push_back(left);
    pcm.samples.push_back(right);
  }
  return pcm;
}

// The first frame of the air with a sample that is not silent, or the frame count.
size_t FirstSound(const Air& air, size_t from = 0) {
  for (size_t f = from; f < air.Frames(); ++f)
    if (air.pcm.samples[2 * f] || air.pcm.samples[2 * f + 1]) return f;
  return air.Frames();
}

class AudioHandlerTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    WriteFile("ci/station.cfg", testsupport::StandardStationConfig(station_->dir()) + "TYPE HAND\nNAME 0x0 {STDMM_AH}\n_END\n");
    fs::create_directories(dir_ / "audio");
  }
  void TearDown() override {
    handler_.Stop();
    StationTest::TearDown();
    YaroClockReset();
  }

  std::string Config(const std::string& limiter = "LIMT 0x0 3.0 0.100 0.010\n") {
    return limiter + "RATE 48000\nMEDA 0x1 {AUDIO}{" + Yaro(dir_ / "audio") + "/}{}{#}\nOUTP 1024 8\nVAIR {" +
           Yaro(dir_ / "air.wav") + "}\n";
  }
  // Supervisor and handler, on a station clock running kClockRate times as fast as the wall.
  void StartStation(const std::string& config) {
    WriteFile("ah_mm.cfg", config);
    YaroClockSet(YaroClockNow(), kClockRate);
    Start();
    ASSERT_TRUE(handler_.Start(AH_MM_PROGRAM, dir_)) << ReadFile("ah_err") << Err();
  }
  // A cart of the file in audio/ with its start at 0 and its end at the file's end.
  CartEntry* AudioCart(CartList* list, const std::string& file, const Pcm& pcm) {
    EXPECT_TRUE(testsupport::WriteWave(dir_ / "audio" / file, pcm));
    CartEntry* cart = NewCart(list, file.c_str());
    if (!cart) return nullptr;
    std::snprintf(cart->audio->source, sizeof cart->audio->source, "%s", file.c_str());
    std::snprintf(cart->audio->resident_media, sizeof cart->audio->resident_media, "AUDIO");
    cart->play->points_used = 2;
    cart->play->points[0] = {};
    cart->play->points[1] = {};
    cart->play->points[1].position_ms = static_cast<int32_t>(pcm.Seconds() * 1000);
    cart->play->volume[0] = cart->play->volume[1] = 0;
    return cart;
  }
  static void WaitStation(int ms) {
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000 / kClockRate)));
  }
  Air StopAndReadAir() {
    EXPECT_EQ(handler_.Stop(), 0) << ReadFile("ah_err");
    Air air;
    EXPECT_TRUE(testsupport::ReadAir(dir_ / "air.wav", air));
    return air;
  }

  testsupport::AudioHandler handler_;
};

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
  const int64_t start = ah_mm::StationMsOf(cart->start);
  WaitStation(2000);
  EXPECT_EQ(handler_.Cart(AH_STOP, cart), 1);
  EXPECT_EQ(cart->audio_state & 0x1F, 0u);
  EXPECT_EQ(cart->stream, 0u);

  const Air air = StopAndReadAir();
  const size_t first = FirstSound(air);
  ASSERT_LT(first + noise.samples.size() / 2, air.Frames());
  EXPECT_NEAR(air.FrameTime(first), static_cast<double>(start), 1.0);
  size_t wrong = 0;
  for (size_t i = 0; i < noise.samples.size(); ++i)
    if (air.pcm.samples[2 * first + i] != static_cast<int16_t>((noise.samples[i] * 255) >> 8)) {
      if (wrong < 5) ADD_FAILURE() << i << " " << air.pcm.samples[2 * first + i] << " " << noise.samples[i];
      ++wrong;
    }
  EXPECT_EQ(wrong, 0u);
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
  const TimeStamp when = ah_mm::StampOf(at);
  ASSERT_EQ(handler_.Cart(AH_PLAY, a, 0, when.ms), 1);
  ASSERT_EQ(handler_.Cart(AH_PLAY, b, 0, when.ms), 1);
  EXPECT_EQ(ah_mm::StationMsOf(a->start), ah_mm::StationMsOf(when));
  WaitStation(1800);
  const Air air = StopAndReadAir();
  const size_t first = FirstSound(air);
  ASSERT_LT(first + kRate, air.Frames());
  EXPECT_NEAR(air.FrameTime(first), static_cast<double>(ah_mm::StationMsOf(when)), 1.0);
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

TEST_F(AudioHandlerTest, ASecondHandlerFindsTheRecordTakenAndExits) {
  StartStation(Config());
  testsupport::ChildOptions options;
  options.directory = dir_.string();
  testsupport::Child second({AH_MM_PROGRAM}, options);
  EXPECT_EQ(second.Wait(std::chrono::seconds(30)), 0);
  EXPECT_NE(second.Err().find("already running"), std::string::npos) << second.Err();
  const Reply identity = handler_.Send({CMD_STATUS_TEXT, 0, 0, {}, nullptr, nullptr, 256});
  EXPECT_NE(identity.out.find("OS Active"), std::string::npos);
}

}  // namespace
