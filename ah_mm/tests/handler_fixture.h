// The audio handler driven from outside, shared by its tests: the real st_ah_mm against the
// real supervisor in a station of the test's own, on the virtual play card at a fast station
// clock; what went to air is read back from the card's WAV file and checked sample by sample.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "air_check.h"
#include "codec_test_util.h"
#include "tasklib/time_values.h"
#include "tasklib/audio_handler_records.h"
#include "testsupport/audio_handler.h"
#include "testsupport/child.h"
#include "testsupport/station_test.h"
#include "yaro/clock.h"
#include "yaro/memory.h"

namespace ah_mm::test {

namespace fs = std::filesystem;
using testsupport::Air;
using testsupport::Pcm;

constexpr int kRate = 48000;
constexpr double kClockRate = 5;

// Stereo noise whose first frame is loud, so the start of a cart is found in the air.
inline Pcm Noise(double seconds, uint32_t seed) {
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

inline Pcm Constant(double seconds, int16_t left, int16_t right) {
  Pcm pcm{kRate, 2, {}};
  for (size_t n = 0; n < static_cast<size_t>(seconds * kRate); ++n) {
    pcm.samples.push_back(left);
    pcm.samples.push_back(right);
  }
  return pcm;
}

// The first frame of the air with a sample that is not silent, or the frame count.
inline size_t FirstSound(const Air& air, size_t from = 0) {
  for (size_t f = from; f < air.Frames(); ++f)
    if (air.pcm.samples[2 * f] || air.pcm.samples[2 * f + 1]) return f;
  return air.Frames();
}

// The samples of a raw 16-bit file an ALSA card of the test wrote, from its first sound on.
inline std::vector<int16_t> RawFromFirstSound(const fs::path& path) {
  const std::string bytes = testsupport::FileText(path);
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  const auto first = std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
  return {first, samples.end()};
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
           Yaro(dir_ / "air.wav") + "}\n" + cards_;
  }
  // Supervisor and handler, on a station clock running kClockRate times as fast as the wall.
  void StartStation(const std::string& config, double clock_rate = kClockRate,
                    std::vector<std::string> environment = {}) {
    WriteFile("ah_mm.cfg", config);
    YaroClockSet(YaroClockNow(), clock_rate);
    Start();
    ASSERT_TRUE(handler_.Start(AH_MM_PROGRAM, dir_, {}, std::move(environment))) << ReadFile("ah_err") << Err();
  }
  // Supervisor and handler at the wall clock's pace with the test's own ALSA configuration
  // (asound.conf in the station's directory).
  void StartOnAlsa() { StartStation(Config(), 1, {"ALSA_CONFIG_PATH=" + (dir_ / "asound.conf").string()}); }
  // Plays a cart of the samples at once: false when it is not playing.
  bool PlayNow(const Pcm& pcm) {
    CartEntry* cart = AudioCart(NewList(), "now.wav", pcm);
    return cart && handler_.Cart(AH_PLAY, cart) == 1;
  }
  // A cart of the file in audio/ with its start at 0 and its end at the file's end.
  CartEntry* AudioCart(CartList* list, const std::string& file, const Pcm& pcm) {
    EXPECT_TRUE(testsupport::WriteWave(dir_ / "audio" / file, pcm));
    return FileCart(list, file, static_cast<int32_t>(pcm.Seconds() * 1000));
  }
  // A cart of whatever lies at audio/<file>, its end at length_ms.
  CartEntry* FileCart(CartList* list, const std::string& file, int32_t length_ms) {
    CartEntry* cart = NewCart(list, file.c_str());
    if (!cart) return nullptr;
    std::snprintf(cart->audio->source, sizeof cart->audio->source, "%s", file.c_str());
    std::snprintf(cart->audio->resident_media, sizeof cart->audio->resident_media, "AUDIO");
    cart->play->points_used = 2;
    cart->play->points[0] = {};
    cart->play->points[1] = {};
    cart->play->points[1].position_ms = length_ms;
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
  // The virtual cards come first, whatever sound cards the machine has.
  std::string cards_ = "CARD 0x110 1 {Marvane Virtual Play}\n";
};

// The samples of a recording the handler made (its header's sizes are never corrected).
inline std::vector<int16_t> Recorded(const fs::path& path) {
  const std::string bytes = testsupport::FileText(path);
  std::vector<int16_t> samples(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  return samples;
}

// The first and last loud byte as the recording gate finds them, buffer by buffer of 16384
// bytes: each channel's peak decays to a third, takes the buffer's peak and is doubled.
inline std::pair<int, int> GateBytes(const std::vector<int16_t>& samples) {
  int peak[2] = {};
  int first = -1, last = 0;
  for (size_t at = 0; at < samples.size(); at += 8192) {
    const size_t end = std::min(samples.size(), at + 8192);
    int buffer[2] = {};
    for (size_t i = at; i < end; ++i) buffer[i % 2] = std::max(buffer[i % 2], std::abs(static_cast<int>(samples[i])));
    for (int c = 0; c < 2; ++c) peak[c] = std::max(peak[c] / 3, buffer[c]) * 2;
    if (peak[0] > 7680 || peak[1] > 7680) {
      if (first == -1) first = static_cast<int>(end * 2);
      last = static_cast<int>(end * 2);
    }
  }
  return {first, last};
}

class RecordingTest : public AudioHandlerTest {
 protected:
  CartEntry* RecordCart(CartList* list, const char* file, uint32_t record_bus = 0) {
    CartEntry* cart = NewCart(list, file);
    if (!cart) return nullptr;
    cart->flags |= CART_MAST | CART_RECORD;
    cart->record_bus = record_bus;
    std::snprintf(cart->audio->source, sizeof cart->audio->source, "%s", file);
    std::snprintf(cart->audio->resident_media, sizeof cart->audio->resident_media, "AUDIO");
    std::snprintf(cart->audio->format, sizeof cart->audio->format, "PCM 16Bit");
    cart->audio->rate = kRate;
    cart->audio->channels = 2;
    cart->play->points_used = 2;
    cart->play->points[0] = cart->play->points[1] = {};
    cart->play->next_link[1] = 0;
    cart->play->previous_link[1] = 77;
    return cart;
  }
  static void ExpectPoints(const CartEntry* cart, int first_ms, int end_ms) {
    const PlayParams& p = *cart->play;
    EXPECT_EQ(p.points_used, 4);
    EXPECT_EQ(p.points[0].position_ms, first_ms);
    EXPECT_EQ(p.points[1].position_ms, first_ms);
    EXPECT_EQ(p.points[2].position_ms, end_ms);
    EXPECT_EQ(p.points[3].position_ms, end_ms);
    EXPECT_EQ(p.points[0].level[0], -7680);
    EXPECT_EQ(p.points[0].level[1], -7680);
    EXPECT_EQ(p.points[1].level[0], 0);
    EXPECT_EQ(p.points[3].level[0], -10240);
    EXPECT_EQ(p.points[3].level[1], -10240);
    EXPECT_EQ(p.previous_link[1], 0);
  }
};

}  // namespace ah_mm::test
