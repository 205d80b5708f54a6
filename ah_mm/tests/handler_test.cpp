// The audio handler driven from outside: the real st_ah_mm against the real supervisor in a
// station of the test's own, on the virtual play card at a fast station clock; what went to
// air is read back from the card's WAV file and checked sample by sample.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "air_check.h"
#include "codec_test_util.h"
#include "ah_mm/handler/mixers.h"
#include "tasklib/audio_handler_records.h"
#include "tasklib/time_values.h"
#include "testsupport/audio_handler.h"
#include "testsupport/child.h"
#include "testsupport/station_test.h"
#include "yaro/clock.h"
#include "yaro/memory.h"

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

// The samples of a raw 16-bit file an ALSA card of the test wrote, from its first sound on.
std::vector<int16_t> RawFromFirstSound(const fs::path& path) {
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

TEST_F(AudioHandlerTest, ASecondHandlerFindsTheRecordTakenAndExits) {
  StartStation(Config());
  testsupport::ChildOptions options;
  options.directory = dir_.string();
  testsupport::Child second({AH_MM_PROGRAM}, options);
  EXPECT_EQ(second.Wait(std::chrono::seconds(30)), 0);
  EXPECT_NE(second.Err().find("already running"), std::string::npos) << second.Err();
  const Reply identity = handler_.Send({CMD_STATUS_TEXT, 0, 0, {}, nullptr, nullptr, 256});
  EXPECT_NE(identity.out.find("OS Active"), std::string::npos);
  EXPECT_NE(identity.out.find("latency 170 ms"), std::string::npos) << identity.out;
  // The handler wrote the configuration back with the card it found besides the configured.
  const std::string written = ReadFile("ah_mm.cfg");
  EXPECT_EQ(written.substr(0, written.find('\n')), ".LIMT mode gain(2) attack(0.20) decay(0.01)");
  EXPECT_NE(written.find("OUTP 1024 8\n"), std::string::npos) << written;
}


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


// The samples of a recording the handler made (its header's sizes are never corrected).
std::vector<int16_t> Recorded(const fs::path& path) {
  const std::string bytes = testsupport::FileText(path);
  std::vector<int16_t> samples(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  return samples;
}

// The first and last loud byte as the recording gate finds them, buffer by buffer of 16384
// bytes: each channel's peak decays to a third, takes the buffer's peak and is doubled.
std::pair<int, int> GateBytes(const std::vector<int16_t>& samples) {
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

TEST_F(RecordingTest, TheVirtualInputIsRecordedAsItIsAndTheGateFindsItsLoudPart) {
  Pcm input = Constant(0.5, 0, 0);
  const Pcm loud = Noise(0.5, 5);
  input.samples.insert(input.samples.end(), loud.samples.begin(), loud.samples.end());
  const Pcm tail = Constant(2.0, 3, -3);
  input.samples.insert(input.samples.end(), tail.samples.begin(), tail.samples.end());
  ASSERT_TRUE(testsupport::WriteWave(dir_ / "input.wav", input));
  StartStation(Config() + "VREC {" + Yaro(dir_ / "input.wav") + "}\n");
  CartList* list = NewList();
  CartEntry* cart = RecordCart(list, "rec.wav");
  ASSERT_TRUE(cart);
  ASSERT_EQ(handler_.Cart(AH_PLAY, cart), 1) << "play of a record entry starts recording";
  EXPECT_EQ(cart->audio_state & 0x15, 0x15u);
  WaitStation(2000);
  ASSERT_EQ(handler_.Cart(AH_RECORD_STOP, cart), 1);
  EXPECT_EQ(cart->flags & (CART_RECORD | CART_RECORD_FAILED), 0u);
  EXPECT_EQ(cart->audio_state & 0x1F, 0u);

  const std::vector<int16_t> recorded = Recorded(dir_ / "audio" / "rec.wav");
  ASSERT_GE(recorded.size(), static_cast<size_t>(2 * kRate * 2));
  ASSERT_LE(recorded.size(), input.samples.size());
  EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), input.samples.begin())) << "the file holds the input";
  const auto [first, last] = GateBytes(recorded);
  ASSERT_GT(first, 0);
  ExpectPoints(cart, first * 10 / (kRate * 4) * 100, last * 10 / (kRate * 4) * 100 + 200);
  EXPECT_NEAR(cart->play->points[0].position_ms, 500, 100);
}

TEST_F(RecordingTest, ARecordingThatNeverGetsLoudEndsAfter200Ms) {
  StartStation(Config());
  CartList* list = NewList();
  CartEntry* cart = RecordCart(list, "");
  ASSERT_TRUE(cart);
  ASSERT_EQ(handler_.Cart(AH_RECORD_PREPARE, cart), 1);
  EXPECT_EQ(cart->audio_state & 0x7, 0x5u);
  const std::string name = cart->audio->source;
  EXPECT_TRUE(name.ends_with(".wav") && name.size() > 4) << "a name made from the time: " << name;
  ASSERT_EQ(handler_.Cart(AH_RECORD_START, cart), 1);
  WaitStation(600);
  ASSERT_EQ(handler_.Cart(AH_STOP, cart), 1);
  ExpectPoints(cart, 0, 200);
  const std::vector<int16_t> recorded = Recorded(dir_ / "audio" / name);
  EXPECT_GE(recorded.size(), static_cast<size_t>(0.5 * kRate * 2));
  EXPECT_TRUE(std::all_of(recorded.begin(), recorded.end(), [](int16_t v) { return v == 0; }));
}

TEST_F(RecordingTest, RecordingFromTheMixTakesWhatWentToAir) {
  StartStation(Config());
  CartList* list = NewList();
  CartEntry* recording = RecordCart(list, "mix.wav", 0x80000000u);
  const Pcm noise = Noise(1.0, 9);
  CartEntry* cart = AudioCart(list, "noise.wav", noise);
  ASSERT_TRUE(recording && cart);
  ASSERT_EQ(handler_.Cart(AH_RECORD_PREPARE, recording), 1);
  ASSERT_EQ(handler_.Cart(AH_RECORD_START, recording), 1);
  WaitStation(300);
  ASSERT_EQ(handler_.Cart(AH_PLAY, cart), 1);
  WaitStation(1500);
  ASSERT_EQ(handler_.Cart(AH_STOP, recording), 1);
  const std::vector<int16_t> recorded = Recorded(dir_ / "audio" / "mix.wav");
  size_t first = 0;
  while (first < recorded.size() && recorded[first] == 0) ++first;
  ASSERT_LT(first + noise.samples.size(), recorded.size());
  EXPECT_EQ(ah_mm::test::SamplesOffZeroDb(recorded, first, noise.samples), 0u);
  const auto [loud_first, loud_last] = GateBytes(recorded);
  ExpectPoints(recording, loud_first * 10 / (kRate * 4) * 100, loud_last * 10 / (kRate * 4) * 100 + 200);
}


// The ALSA path without a sound card: a PCM of the file plugin over the null device, set up by
// the test's own ALSA configuration; the real ALSA output runs and its file is the air.
TEST_F(AudioHandlerTest, AlsaOutputThroughTheFilePluginCarriesTheAir) {
  WriteFile("asound.conf", "pcm.marvane_air {\n type file\n slave.pcm { type null }\n file \"" +
                               (dir_ / "alsa_air.raw").string() +
                               "\"\n format \"raw\"\n hint {\n  show on\n  description \"Marvane test air\"\n }\n}\n");
  cards_ = "CARD 0x110 1 {marvane_air: Marvane test air}\nCARD 0x0 1 {Marvane Virtual Play}\n";
  StartOnAlsa();
  EXPECT_NE(ReadFile("ah_err").find("MAX_CHANNELS 1"), std::string::npos) << ReadFile("ah_err");
  const Pcm noise = Noise(0.5, 13);
  ASSERT_TRUE(PlayNow(noise));
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_EQ(handler_.Stop(), 0) << ReadFile("ah_err");
  EXPECT_FALSE(fs::exists(dir_ / "air.wav")) << "the virtual card stayed closed";
  const std::vector<int16_t> air = RawFromFirstSound(dir_ / "alsa_air.raw");
  ASSERT_LE(noise.samples.size(), air.size());
  EXPECT_EQ(ah_mm::test::SamplesOffZeroDb(air, 0, noise.samples), 0u);
}


// The watch on the sound devices: a card that appears is entered in ah_mm.cfg, enabled for bus
// 0 as at start-up, and one that goes is reported; the air on the bus's own card plays on
// whole through both.
TEST_F(AudioHandlerTest, CardsThatComeAndGoAreWatchedWhileTheAirPlaysOn) {
  auto alsa_card = [&](const std::string& name, const std::string& description) {
    return "pcm." + name + " {\n type file\n slave.pcm { type null }\n file \"" + (dir_ / (name + ".raw")).string() +
           "\"\n format \"raw\"\n hint {\n  show on\n  description \"" + description + "\"\n }\n}\n";
  };
  auto alsa_cards = [&](const std::string& text) {
    WriteFile("asound.new", text);
    fs::rename(dir_ / "asound.new", dir_ / "asound.conf");
  };
  alsa_cards(alsa_card("marvane_desk", "Desk card"));
  StartOnAlsa();
  const Pcm noise = Noise(3.5, 21);
  ASSERT_TRUE(PlayNow(noise));
  alsa_cards(alsa_card("marvane_desk", "Desk card") + alsa_card("marvane_usb", "USB card"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_NE(ReadFile("ah_err").find("Sound card found <marvane_usb: USB card>"), std::string::npos) << ReadFile("ah_err");
  EXPECT_NE(ReadFile("ah_mm.cfg").find("CARD 0x110 1 {marvane_usb: USB card}"), std::string::npos) << ReadFile("ah_mm.cfg");
  alsa_cards(alsa_card("marvane_usb", "USB card"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_NE(ReadFile("ah_err").find("Sound card gone <marvane_desk: Desk card>"), std::string::npos) << ReadFile("ah_err");
  EXPECT_EQ(ReadFile("ah_err").find("Sound card gone <Marvane Virtual Play>"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const Air air = StopAndReadAir();
  const size_t first = FirstSound(air);
  ASSERT_LE(first * 2 + noise.samples.size(), air.pcm.samples.size());
  EXPECT_EQ(ah_mm::test::SamplesOffZeroDb(air.pcm.samples, 2 * first, noise.samples), 0u) << "the air played on";
}

// A card pulled out closes its bus; once it answers again the bus reopens on it, and the cart
// that was playing plays on from where the air broke off (the period whose write failed is
// lost with the card).
TEST_F(AudioHandlerTest, ABusWhoseCardFailedReopensWhenTheCardComesBack) {
  const fs::path raw = dir_ / "usb.raw", unplugged = dir_ / "unplugged";
  WriteFile("asound.conf", std::string("pcm_type.marvane_test_card { lib \"") + TEST_CARD_PLUGIN +
                               "\" }\npcm.marvane_usb {\n type marvane_test_card\n file \"" + raw.string() +
                               "\"\n unplugged \"" + unplugged.string() +
                               "\"\n hint {\n  show on\n  description \"USB card\"\n }\n}\n");
  cards_ = "CARD 0x110 1 {marvane_usb: USB card}\nCARD 0x0 1 {Marvane Virtual Play}\n";
  StartOnAlsa();
  const Pcm noise = Noise(4, 31);
  ASSERT_TRUE(PlayNow(noise));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  WriteFile("unplugged", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  const std::string out = ReadFile("ah_err");
  EXPECT_NE(out.find("Sound card failed on bus 0 <marvane_usb: USB card>"), std::string::npos) << out;
  EXPECT_EQ(out.find("Sound card reopened"), std::string::npos) << "not while it is out";
  // A try a second while it is out, but only the first says why it failed.
  const size_t first_refusal = out.find("MMOpen error");
  ASSERT_NE(first_refusal, std::string::npos) << out;
  EXPECT_EQ(out.find("MMOpen error", first_refusal + 1), std::string::npos) << out;
  fs::remove(unplugged);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_NE(ReadFile("ah_err").find("Sound card reopened on bus 0 <marvane_usb: USB card>"), std::string::npos)
      << ReadFile("ah_err");
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_EQ(handler_.Stop(), 0) << ReadFile("ah_err");

  const std::vector<int16_t> played = RawFromFirstSound(raw);
  size_t broke = 0;
  while (broke < played.size() && broke < noise.samples.size() && played[broke] == ah_mm::test::AtZeroDb(noise.samples[broke]))
    ++broke;
  ASSERT_GT(broke, 0u);
  ASSERT_LT(broke, noise.samples.size()) << "the air broke off";
  constexpr size_t kLostSamples = 1024 * 2;  // one period of the bus
  const size_t resumed = broke + kLostSamples;
  ASSERT_LE(broke + (noise.samples.size() - resumed), played.size());
  EXPECT_EQ(ah_mm::test::SamplesOffZeroDb(played, broke, std::span(noise.samples).subspan(resumed)), 0u)
      << "the rest of the cart after the reopen";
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
  const int64_t start = TimeToStation(cart->start);
  WaitStation(3500);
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


TEST_F(AudioHandlerTest, MediaArchiveRestoreCopyDeleteAndTheSearchOverResidentMedia) {
  fs::create_directories(dir_ / "other");
  StartStation(Config() + "MEDA 0x1 {OTHER}{" + Yaro(dir_ / "other") + "/}{}{Music}\nMEDA 0x2 {ARCH}{" +
               Yaro(dir_ / "arch" / "deep") + "/}{}{}\nMEDA 0x1 {NODRIVE}{audio/}{}{}\n");
  CartList* list = NewList();
  const Pcm pcm = Constant(0.5, 1000, -1000);
  CartEntry* cart = AudioCart(list, "song.wav", pcm);
  ASSERT_TRUE(cart);
  cart->flags |= CART_MAST;
  const std::string original = ReadFile("audio/song.wav");

  // Archive makes the missing folders of the archive media and names it in the cart.
  EXPECT_EQ(handler_.Cart(AH_MEDIA_ARCHIVE, cart), 1) << ReadFile("ah_err");
  EXPECT_STREQ(cart->audio->archive_media, "ARCH");
  EXPECT_EQ(ReadFile("arch/deep/song.wav"), original);
  EXPECT_EQ(handler_.Cart(AH_MEDIA_DELETE_RESIDENT, cart), 1);
  EXPECT_STREQ(cart->audio->resident_media, "");
  EXPECT_FALSE(fs::exists(dir_ / "audio" / "song.wav"));
  EXPECT_EQ(handler_.Cart(AH_MEDIA_DELETE_RESIDENT, cart), 1) << "nothing left to delete";
  EXPECT_EQ(handler_.Cart(AH_VERIFY_AUDIO, cart), 0);
  EXPECT_EQ(handler_.Cart(AH_LENGTH, cart), 86400000);

  // Restore goes to the default group's resident media; verify then finds it there.
  EXPECT_EQ(handler_.Cart(AH_MEDIA_RESTORE, cart), 1) << ReadFile("ah_err");
  EXPECT_STREQ(cart->audio->resident_media, "AUDIO");
  EXPECT_EQ(ReadFile("audio/song.wav"), original);
  // Names handed to the handler lie in public memory: here in the cart's user fields.
  auto text = [&](int field, const char* value) {
    std::snprintf(cart->user_fields[field].value, sizeof cart->user_fields[field].value, "%s", value);
    return reinterpret_cast<intptr_t>(cart->user_fields[field].value);
  };
  // Copy between groups, then the search finds a copy when the first media loses the file.
  EXPECT_EQ(handler_.Cart(AH_MEDIA_COPY_GROUPS, cart, text(5, "Jingles"), text(6, "Music")), 0) << "no such media";
  EXPECT_EQ(handler_.Cart(AH_MEDIA_COPY_GROUPS, cart, text(5, "#"), text(6, "Music")), 1);
  EXPECT_EQ(ReadFile("other/song.wav"), original);
  fs::remove(dir_ / "other" / "song.wav");
  const intptr_t from = text(7, "AUDIO");
  EXPECT_EQ(handler_.Cart(AH_MEDIA_COPY, cart, from, text(8, "OTHER")), 1);
  fs::remove(dir_ / "audio" / "song.wav");
  EXPECT_EQ(handler_.Cart(AH_VERIFY_AUDIO, cart), 1);
  EXPECT_STREQ(cart->audio->resident_media, "OTHER");
  EXPECT_EQ(handler_.Cart(AH_LENGTH, cart), 500);
  EXPECT_EQ(handler_.Cart(AH_LOAD, cart), 1);
  EXPECT_EQ(handler_.Cart(AH_UNLOAD, cart), 1);
  EXPECT_EQ(handler_.Cart(AH_MEDIA_DELETE_ARCHIVE, cart), 1);
  EXPECT_FALSE(fs::exists(dir_ / "arch" / "deep" / "song.wav"));
  // Hostile text addresses are read safely and name nothing.
  EXPECT_EQ(handler_.Cart(AH_MEDIA_COPY, cart, 16, -1), 0);

  // Free recording time: figures of the volume at the cart's format; no drive, no time.
  cart->audio->rate = 48000;
  cart->audio->channels = 2;
  cart->audio->size_divisor = cart->audio->size_multiplier = 1;
  const intptr_t free_ms = handler_.Cart(AH_FREE_RECORD_TIME, cart, from);
  EXPECT_GT(free_ms, 0);
  EXPECT_LE(free_ms, 356400000);
  EXPECT_EQ(handler_.Cart(AH_FREE_RECORD_TIME, cart, text(9, "NODRIVE")), 0);
  const Reply space = handler_.Send({AH_MEDIA_FREE_SPACE, 0, 0, {}, "Music"});
  EXPECT_GT(space.secondary, 0);
  EXPECT_EQ(handler_.Send({AH_MEDIA_FREE_SPACE, 0, 0, {}, "Nothing"}).secondary, 0);
}


TEST_F(AudioHandlerTest, AutocueFilesCarryPointsFromTheOwnerToOtherCartsAndShortFilesAreIgnored) {
  fs::create_directories(dir_ / "ci" / "autocue");
  StartStation(Config());
  CartList* list = NewList();
  const Pcm pcm = Constant(1.0, 500, 500);
  CartEntry* owner = AudioCart(list, "take.one.wav", pcm);
  CartEntry* user = AudioCart(list, "take.one.wav", pcm);
  ASSERT_TRUE(owner && user);
  auto command = [](CartEntry* cart, const char* text) {
    std::snprintf(cart->user_fields[kUserFieldCommand].value, sizeof cart->user_fields[0].value, "%s", text);
  };
  owner->flags |= CART_MAST;
  user->flags &= ~CART_MAST;
  command(owner, "x{CueFile=}y");
  owner->play->points_used = 4;
  for (int i = 0; i < 4; ++i) owner->play->points[i].position_ms = 100 * (i + 1);
  owner->play->points[3].level[0] = -2560;
  owner->play->volume[1] = -512;
  ASSERT_EQ(handler_.Cart(AH_LOAD, owner), 1);
  ASSERT_EQ(handler_.Cart(AH_STOP, owner), 1);
  EXPECT_EQ(ReadFile("ci/autocue/take.cue").size(), 208u) << "named by the source up to its first dot";

  command(user, "{CueFile=take}{CueLength}");
  ASSERT_EQ(handler_.Cart(AH_LOAD, user), 1);
  EXPECT_EQ(user->play->points_used, 4);
  EXPECT_EQ(user->play->points[1].position_ms, 200);
  EXPECT_EQ(user->play->points[2].position_ms, 900) << "the fade-out keeps its length";
  EXPECT_EQ(user->play->points[3].position_ms, 1000) << "the end point at the audio's length";
  EXPECT_EQ(user->play->points[3].level[0], -2560);
  EXPECT_EQ(user->play->volume[1], -512);
  ASSERT_EQ(handler_.Cart(AH_UNLOAD, user), 1);

  WriteFile("ci/autocue/short.cue", std::string(100, '\x7f'));
  command(user, "{CueFile=short}");
  user->play->points[1].position_ms = 5;
  ASSERT_EQ(handler_.Cart(AH_LOAD, user), 1);
  EXPECT_EQ(user->play->points[1].position_ms, 5) << "a file shorter than 208 bytes is ignored";
  ASSERT_EQ(handler_.Cart(AH_UNLOAD, user), 1);
  // A name that would leave the autocue folder names no file.
  command(owner, "{CueFile=../../escape}");
  ASSERT_EQ(handler_.Cart(AH_LOAD, owner), 1);
  ASSERT_EQ(handler_.Cart(AH_STOP, owner), 1);
  EXPECT_FALSE(fs::exists(dir_ / "escape.cue"));
  EXPECT_FALSE(fs::exists(dir_ / "ci" / "escape.cue"));
}

}  // namespace

namespace {

// A RIFF WAVE file of PCM with the given header fields, followed by `data` bytes of silence.
std::string WaveBytes(uint32_t rate, uint16_t channels, uint16_t bits, uint16_t block_align, uint32_t data_size,
                      size_t data, uint32_t fmt_size = 16) {
  std::string out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
  };
  auto u16 = [&](uint16_t v) {
    out += static_cast<char>(v);
    out += static_cast<char>(v >> 8);
  };
  out += "RIFF";
  u32(36 + data_size);
  out += "WAVEfmt ";
  u32(fmt_size);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * block_align);
  u16(block_align);
  u16(bits);
  out += "data";
  u32(data_size);
  out.append(data, '\0');
  return out;
}

}  // namespace

TEST_F(AudioHandlerTest, DamagedAndHostileFilesFailTheirCartWhileAnotherRingPlaysOn) {
  // A deep card queue (136 ms of the wall clock), so a machine loaded by other tests does not
  // starve the card while the handler opens the files; the air is checked to the sample.
  std::string config = Config();
  config.replace(config.find("OUTP 1024 8"), 11, "OUTP 4096 8");
  StartStation(config);
  CartList* list = NewList();
  const Pcm keeper = Constant(20.0, 1000, -1000);
  CartEntry* playing = AudioCart(list, "keeper.wav", keeper);
  ASSERT_TRUE(playing);
  ASSERT_EQ(handler_.Cart(AH_PLAY, playing), 1);

  // Files that are no audio fail their cart, and so do headers with a rate or channel count no
  // audio has. Headers with absurd sample sizes open as the header says; their chain falls back
  // to playing unconverted, so what they must not do is stop the handler or reach another ring
  // (their audio here is silence).
  const std::string text(4000, 'x');
  enum class Kind { kFile, kFolder, kPipe };
  struct Case {
    const char* file;
    std::string bytes;
    bool fails = true;
    Kind kind = Kind::kFile;
    bool loads = false;
  };
  const Case cases[] = {
      {"garbage.mp3", text},
      {"garbage.mp2", text},
      {"garbage.wav", text},
      {"empty.wav", ""},
      {"empty.mp3", ""},
      {"folder.wav", "", true, Kind::kFolder},
      {"pipe.wav", "", true, Kind::kPipe},
      {"pipe.mp3", "", true, Kind::kPipe},
      // Containers only a plug-in reads: its decoder judges them.
      {"garbage.ogg", text},
      {"garbage.flac", text},
      {"empty.ogg", ""},
      {"folder.flac", "", true, Kind::kFolder},
      {"pipe.ogg", "", true, Kind::kPipe},
      {"cut_header.wav", WaveBytes(48000, 2, 16, 4, 96000, 96000).substr(0, 30), false},
      {"rate_zero.wav", WaveBytes(0, 2, 16, 4, 9600, 9600)},
      {"rate_huge.wav", WaveBytes(0xFFFFFFFF, 2, 16, 4, 9600, 9600)},
      {"channels_zero.wav", WaveBytes(48000, 0, 16, 0, 9600, 9600)},
      {"channels_many.wav", WaveBytes(48000, 65535, 16, 0xFFFE, 9600, 9600)},
      {"bits_zero.wav", WaveBytes(48000, 2, 0, 4, 9600, 9600)},
      {"bits_huge.wav", WaveBytes(48000, 2, 65535, 4, 9600, 9600)},
      {"bits_odd.wav", WaveBytes(48000, 2, 12, 4, 9600, 9600)},
      {"align_zero.wav", WaveBytes(48000, 2, 16, 0, 9600, 9600)},
      {"align_huge.wav", WaveBytes(48000, 2, 16, 0xFFFF, 9600, 9600)},
      // The handler's own mono recordings give a block of 4 bytes: they still play.
      {"own_mono.wav", WaveBytes(48000, 1, 16, 4, 9600, 9600), false, Kind::kFile, true},
      {"fmt_huge.wav", WaveBytes(48000, 2, 16, 4, 9600, 9600, 0xFFFFFFF0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = dir_ / "audio" / c.file;
    if (c.kind == Kind::kFolder) fs::create_directory(path);
    else if (c.kind == Kind::kPipe) ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    else WriteFile(fs::relative(path, dir_).string(), c.bytes);
    CartEntry* cart = FileCart(list, c.file, 1000);
    ASSERT_TRUE(cart);
    const intptr_t loaded = handler_.Cart(AH_LOAD, cart);
    const intptr_t played = handler_.Cart(AH_PLAY, cart);
    if (c.loads) {
      EXPECT_EQ(loaded, 1);
    }
    if (c.fails) {
      EXPECT_EQ(loaded, 0);
      EXPECT_TRUE(cart->flags & CART_LOAD_FAILED);
      EXPECT_EQ(played, 0);
      EXPECT_EQ(cart->stream, 0u);
    }
    handler_.Cart(AH_STOP, cart);
    EXPECT_EQ(cart->stream, 0u) << "stopped, the cart holds nothing";
  }
  const int64_t start = TimeToStation(playing->start);
  const int64_t cases_done = YaroClockNow();
  ASSERT_LT(cases_done, start + 18000) << "the keeper should still be playing";
  WaitStation(static_cast<int>(start + 21000 - YaroClockNow()));

  // The keeper went to air unchanged from its first frame to its last, and nothing else did.
  const std::string banner = handler_.Send({CMD_STATUS_TEXT, 0, 0, {}, nullptr, nullptr, 256}).out;
  const Air air = StopAndReadAir();
  SCOPED_TRACE(banner);
  const size_t first = FirstSound(air);
  const size_t frames = keeper.samples.size() / 2;
  ASSERT_LE(first + frames, air.Frames());
  EXPECT_NEAR(air.FrameTime(first), static_cast<double>(start), 1.0);
  EXPECT_EQ(ah_mm::test::FramesOtherThan(air, first, first + frames, ah_mm::test::AtZeroDb(1000), ah_mm::test::AtZeroDb(-1000)), 0u);
  EXPECT_EQ(FirstSound(air, first + frames), air.Frames());
}

TEST_F(AudioHandlerTest, AFileThatRunsOutGoesSilentWhileAnotherRingPlaysOn) {
  StartStation(Config());
  CartList* list = NewList();
  const Pcm keeper = Constant(4.0, 1000, -1000);
  CartEntry* playing = AudioCart(list, "keeper.wav", keeper);
  ASSERT_TRUE(playing);
  // The header promises 3 s, the file holds 1 s: a recording cut short, a copy that stopped.
  const Pcm loud = Constant(1.0, 2000, 2000);
  std::string bytes = WaveBytes(48000, 2, 16, 4, 3 * 48000 * 4, 0);
  bytes.append(reinterpret_cast<const char*>(loud.samples.data()), loud.samples.size() * 2);
  WriteFile("audio/short.wav", bytes);
  CartEntry* short_cart = FileCart(list, "short.wav", 3000);
  ASSERT_TRUE(short_cart);
  ASSERT_EQ(handler_.Cart(AH_LOAD, playing), 1);
  ASSERT_EQ(handler_.Cart(AH_LOAD, short_cart), 1);
  const TimeStamp when = TimeOfStation(YaroClockNow() + 500);
  ASSERT_EQ(handler_.Cart(AH_PLAY, playing, 0, when.ms), 1);
  ASSERT_EQ(handler_.Cart(AH_PLAY, short_cart, 0, when.ms), 1);
  WaitStation(3000);
  EXPECT_NEAR(short_cart->play->points[1].position_ms, 1000, 50) << "the end point comes back to the audio's end";
  EXPECT_EQ(handler_.Cart(AH_STOP, short_cart), 1);
  WaitStation(1800);

  const Air air = StopAndReadAir();
  const size_t first = FirstSound(air);
  ASSERT_LE(first + keeper.samples.size() / 2, air.Frames());
  EXPECT_NEAR(air.FrameTime(first), static_cast<double>(TimeToStation(when)), 1.0);
  EXPECT_EQ(ah_mm::test::FramesOtherThan(air, first, first + kRate, ah_mm::test::AtZeroDb(3000), ah_mm::test::AtZeroDb(1000)), 0u);
  EXPECT_EQ(ah_mm::test::FramesOtherThan(air, first + kRate, first + 4 * kRate, ah_mm::test::AtZeroDb(1000), ah_mm::test::AtZeroDb(-1000)), 0u)
      << "the keeper plays on alone, without a gap";
}

TEST_F(RecordingTest, Mp2Mp3OggFlacAndPcmLogCartsPlayThroughTheHandler) {
  const Pcm tone = testsupport::Tone(kRate, 2, 1.5);
  ASSERT_TRUE(testsupport::WriteWave(dir_ / "tone.wav", tone));
  const std::string source = (dir_ / "tone.wav").string();
  for (const std::vector<std::string>& make :
       {std::vector<std::string>{TWOLAME_PROGRAM, "--quiet", "-b", "256", source, (dir_ / "audio" / "tone.mp2").string()},
        std::vector<std::string>{FFMPEG_PROGRAM, "-v", "error", "-i", source, "-c:a", "libmp3lame", "-b:a", "192k",
                                 (dir_ / "audio" / "tone.mp3").string()},
        std::vector<std::string>{FFMPEG_PROGRAM, "-v", "error", "-i", source, "-c:a", "libvorbis", "-q:a", "5",
                                 (dir_ / "audio" / "tone.ogg").string()},
        std::vector<std::string>{FFMPEG_PROGRAM, "-v", "error", "-i", source, (dir_ / "audio" / "tone.flac").string()}}) {
    const testsupport::ProgramResult made = testsupport::RunProgram(make);
    ASSERT_EQ(made.exit_code, 0) << make[0] << ": " << made.output;
  }
  StartStation(Config() + "VREC {" + Yaro(dir_ / "tone.wav") + "}\n");
  CartList* list = NewList();

  // The PCM LOG file is made by the handler's own recording of the tone.
  CartEntry* logged = RecordCart(list, "tone_log.wav");
  ASSERT_TRUE(logged);
  std::snprintf(logged->audio->format, sizeof logged->audio->format, "PCM LOG");
  ASSERT_EQ(handler_.Cart(AH_PLAY, logged), 1);
  WaitStation(1400);
  ASSERT_EQ(handler_.Cart(AH_RECORD_STOP, logged), 1);
  ASSERT_EQ(logged->flags & (CART_RECORD | CART_RECORD_FAILED), 0u);
  logged->play->points_used = 2;
  logged->play->points[0] = logged->play->points[1] = {};
  logged->play->points[1].position_ms = 1300;

  std::vector<std::pair<std::string, CartEntry*>> carts = {{"tone.mp2", FileCart(list, "tone.mp2", 1500)},
                                                           {"tone.mp3", FileCart(list, "tone.mp3", 1500)},
                                                           {"tone.ogg", FileCart(list, "tone.ogg", 1500)},
                                                           {"tone.flac", FileCart(list, "tone.flac", 1500)},
                                                           {"PCM LOG", logged}};
  std::vector<int64_t> starts;
  for (auto& [name, cart] : carts) {
    ASSERT_TRUE(cart) << name;
    ASSERT_EQ(handler_.Cart(AH_PLAY, cart), 1) << name;
    starts.push_back(TimeToStation(cart->start));
    WaitStation(1700);
    EXPECT_EQ(handler_.Cart(AH_STOP, cart), 1) << name;
  }
  const Air air = StopAndReadAir();
  for (size_t i = 0; i < carts.size(); ++i) {
    SCOPED_TRACE(carts[i].first);
    const double from = static_cast<double>(starts[i] - air.first_ms) / 1000 + 0.3;
    ASSERT_LT((from + 1.0) * kRate, static_cast<double>(air.Frames()));
    EXPECT_NEAR(ah_mm::test::Frequency(air.pcm, 0, from, from + 0.9), testsupport::kLeftHz, 5);
    EXPECT_NEAR(ah_mm::test::Frequency(air.pcm, 1, from, from + 0.9), testsupport::kRightHz, 5);
    // Half-scale sines at 0 dB: an RMS of 0.354 of full scale.
    EXPECT_NEAR(ah_mm::test::Rms(air.pcm, 0, from, from + 0.9), 0.354, 0.03);
    EXPECT_NEAR(ah_mm::test::Rms(air.pcm, 1, from, from + 0.9), 0.354, 0.03);
  }
}

// An overview buffer in public memory, where the handler sees it: the header, the codes and a
// guard after them that the handler must never touch.
struct OverviewBuffer {
  explicit OverviewBuffer(int32_t capacity, int32_t column_ms) : capacity(capacity) {
    memory = static_cast<uint8_t*>(MemAlloc(OWNER_TASK, 0, sizeof(AhOverviewHeader) + capacity + 16, MEMF_PUBLIC | MEMF_CLEAR));
    if (!memory) return;
    header().column_ms = column_ms;
    header().capacity = capacity;
    header().filled = -7;
    std::memset(codes() + capacity, 0xA5, 16);
  }
  ~OverviewBuffer() { if (memory) MemFree(memory); }
  AhOverviewHeader& header() { return *reinterpret_cast<AhOverviewHeader*>(memory); }
  uint8_t* codes() { return memory + sizeof(AhOverviewHeader); }
  bool GuardKept() { return std::all_of(codes() + capacity, codes() + capacity + 16, [](uint8_t b) { return b == 0xA5; }); }
  uint8_t* memory = nullptr;
  int32_t capacity;
};

TEST_F(AudioHandlerTest, TheOverviewCodesEachColumnAndNeverWritesOutsideTheClientsBuffer) {
  StartStation(Config());
  CartList* list = NewList();
  // Columns of 100 ms at high bytes 0, 2, 6, 19, 73 and full scale, then half a column.
  Pcm pcm{kRate, 2, {}};
  const int16_t levels[] = {0, 2 * 256, 6 * 256, -19 * 256, 73 * 256, 32767, 20000};
  for (const int16_t level : levels)
    for (int f = 0; f < (level == 20000 ? kRate / 20 : kRate / 10); ++f) pcm.samples.insert(pcm.samples.end(), {level, 0});
  CartEntry* cart = AudioCart(list, "levels.wav", pcm);
  ASSERT_TRUE(cart);
  const std::vector<uint8_t> expected = {0, 16, 64, 128, 192, 208};

  OverviewBuffer whole(64, 100);
  ASSERT_TRUE(whole.memory);
  int32_t status = -9;
  EXPECT_EQ(handler_.Cart(AH_WAVEFORM_OVERVIEW, cart, reinterpret_cast<intptr_t>(whole.memory), 0, 0, 0, &status), 6);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(whole.header().filled, 6);
  EXPECT_EQ(std::vector<uint8_t>(whole.codes(), whole.codes() + 6), expected);
  EXPECT_TRUE(whole.GuardKept());

  // A buffer smaller than the audio holds its capacity; an aborted one gets nothing.
  OverviewBuffer small(4, 100);
  EXPECT_EQ(handler_.Cart(AH_WAVEFORM_OVERVIEW, cart, reinterpret_cast<intptr_t>(small.memory), 0, 0, 0, &status), 4);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::vector<uint8_t>(small.codes(), small.codes() + 4), std::vector<uint8_t>(expected.begin(), expected.begin() + 4));
  EXPECT_TRUE(small.GuardKept());
  OverviewBuffer aborted(64, 100);
  aborted.header().flags = AH_OVERVIEW_ABORT;
  EXPECT_EQ(handler_.Cart(AH_WAVEFORM_OVERVIEW, cart, reinterpret_cast<intptr_t>(aborted.memory), 0, 0, 0, &status), 0);
  EXPECT_EQ(aborted.header().filled, 0);

  // Hostile buffers and capacities: refused or bounded, never a crash or a stray write.
  OverviewBuffer negative(0, 100);
  negative.header().capacity = -100;
  EXPECT_EQ(handler_.Cart(AH_WAVEFORM_OVERVIEW, cart, reinterpret_cast<intptr_t>(negative.memory), 0, 0, 0, &status), 0);
  EXPECT_TRUE(negative.GuardKept());
  int32_t private_memory[64] = {0, 0, 100, 0, 200};
  for (const intptr_t address : {intptr_t{0}, intptr_t{16}, intptr_t{-1}, reinterpret_cast<intptr_t>(private_memory),
                                 static_cast<intptr_t>(0x5FFFFFF0)}) {
    status = -9;
    EXPECT_EQ(handler_.Cart(AH_WAVEFORM_OVERVIEW, cart, address, 0, 0, 0, &status), 0) << address;
    EXPECT_EQ(status, 1) << address;
  }
  EXPECT_EQ(private_memory[3], 0);

  // A missing file and a fake cart fail.
  fs::remove(dir_ / "audio" / "levels.wav");
  EXPECT_EQ(handler_.Cart(AH_WAVEFORM_OVERVIEW, cart, reinterpret_cast<intptr_t>(whole.memory), 0, 0, 0, &status), 0);
  EXPECT_EQ(status, 1);
  CartEntry fake{};
  EXPECT_EQ(handler_.Cart(AH_WAVEFORM_OVERVIEW, &fake, reinterpret_cast<intptr_t>(whole.memory), 0, 0, 0, &status), 0);
  EXPECT_EQ(status, 1);
}

// The format-step request: the descriptor over the message's argument words, rewritten with
// the offered format reached, the result bits in the status.
TEST_F(AudioHandlerTest, FormatStepWalksTheOfferedFormatsThroughTheRequest) {
  StartStation(Config());
  struct Case {
    const char* name;
    int rate;
    int channels;
    int step;
    int32_t bits;
    const char* name_after;
    int rate_after;
    int channels_after;
    int divisor_after;
    int multiplier_after;
  };
  const Case cases[] = {
      {"PCM 16Bit", 44100, 2, 0, 0, "PCM 16Bit", 44100, 2, 1, 1},
      {"pcm 16bit", 44100, 2, 1, 0x8, "PCM 16Bit", 48000, 2, 1, 1},
      {"MP3  32K", 32000, 2, 2, 0x4, "MP3  32K", 32000, 2, 160, 10},
      {"MP3 192K", 44100, 2, 2, 0, "MP3 192K", 32000, 2, 2667, 1000},
      {"PCM 16Bit", 40000, 2, 1, 0x20, "PCM 16Bit", 32000, 2, 1, 1},
      {"PCM LOG", 48000, 2, 1, 0x8, "PCM LOG", 48000, 2, 2, 1},
      {"ZZZ", 0, 0, 1, 0x10, "PCM LOG", 48000, 2, 2, 1},
      {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 65535, 255, 3, 0x10, "PCM LOG", 48000, 2, 2, 1},
  };
  for (const Case& c : cases) {
    _MESSAGE* m = MsgCreate(MSG_REQUEST, 0, 0, 0, 0);
    ASSERT_TRUE(m);
    m->command = AH_FORMAT_STEP;
    m->argument[0] = c.step;
    AhFormatDescriptor d{};
    std::memcpy(d.name, c.name, std::min(std::strlen(c.name), sizeof d.name));
    d.rate = static_cast<uint16_t>(c.rate);
    d.channels = static_cast<uint8_t>(c.channels);
    AhFormatDescriptorPut(*m, d);
    ASSERT_EQ(TaskSendWait(handler_.port(), m), m);
    EXPECT_EQ(m->status, c.bits) << c.name;
    const AhFormatDescriptor out = AhFormatDescriptorGet(*m);
    MsgDelete(m);
    EXPECT_LT(strnlen(out.name, sizeof out.name), sizeof out.name) << "terminated";
    EXPECT_STREQ(out.name, c.name_after) << c.name;
    EXPECT_EQ(out.rate, c.rate_after) << c.name;
    EXPECT_EQ(out.channels, c.channels_after) << c.name;
    EXPECT_EQ(out.divisor, c.divisor_after) << c.name;
    EXPECT_EQ(out.multiplier, c.multiplier_after) << c.name;
  }
}

// Whether the process ends (or is left a zombie, its parent the supervisor gone) in time.
bool ProcessEnds(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The station as it runs: the supervisor starts the handler from its start-up script; the
// handler registers, plays a cart through the virtual card, refuses a second copy of itself,
// and is asked to quit when the supervisor stops.
TEST_F(AudioHandlerTest, TheSupervisorStartsTheHandlerFromItsStartUpScript) {
  WriteFile("MARVANE3.cfg", "Marvane ASC V1.0\nTYPE CLI:\nrun " + Yaro(AH_MM_PROGRAM) + " PLAYMETERS=ON\n_END\n");
  WriteFile("ah_mm.cfg", Config());
  YaroClockSet(YaroClockNow(), kClockRate);
  Start();
  _PORT* port = testsupport::AwaitPort(testsupport::kAudioHandlerPortName, std::chrono::seconds(30));
  ASSERT_TRUE(port) << Err();
  const pid_t handler_pid = port->owner_pid;
  const Reply identity = testsupport::Station::SendTo(port, {CMD_STATUS_TEXT, 0, 0, {}, nullptr, nullptr, 256});
  EXPECT_EQ(identity.status, 0);
  EXPECT_NE(identity.out.find("OS Active"), std::string::npos) << Err();

  CartList* list = NewList();
  const Pcm noise = Noise(1.0, 21);
  CartEntry* cart = AudioCart(list, "noise.wav", noise);
  ASSERT_TRUE(cart);
  // Sent to port 0: the request finds the handler through the handler record the cart names.
  std::snprintf(cart->audio->handler, sizeof cart->audio->handler, "STDMM_AH");
  ASSERT_EQ(SupervisorConnect(), 1);
  intptr_t loaded = 0;
  EXPECT_EQ(TaskRequest(nullptr, &loaded, AH_LOAD, cart, 0, 0, 0, 0), REQ_OK);
  EXPECT_EQ(loaded, 1);
  ASSERT_NE(cart->handler, nullptr);
  EXPECT_EQ(cart->handler->port, port) << "the handler record names the handler's port";
  EXPECT_EQ(testsupport::Station::SendTo(port, {AH_PLAY, 0, reinterpret_cast<intptr_t>(cart)}).secondary, 1);

  testsupport::ChildOptions options;
  options.directory = dir_.string();
  testsupport::Child second({AH_MM_PROGRAM}, options);
  EXPECT_EQ(second.Wait(std::chrono::seconds(30)), 0);
  EXPECT_NE(second.Err().find("already running"), std::string::npos) << second.Err();
  EXPECT_EQ(PortFind(testsupport::kAudioHandlerPortName), port);

  WaitStation(1500);
  // Read once the cart plays: a start that came a period late has moved its stamp by then.
  const int64_t start = TimeToStation(cart->start);
  // The supervisor asks its registered tasks to quit: the handler goes, and its air is whole.
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(PortFind(testsupport::kAudioHandlerPortName), nullptr);
  EXPECT_TRUE(ProcessEnds(handler_pid, std::chrono::seconds(20))) << "the handler ended";
  Air air;
  ASSERT_TRUE(testsupport::ReadAir(dir_ / "air.wav", air));
  const size_t first = FirstSound(air);
  ASSERT_LT(first + noise.samples.size() / 2, air.Frames());
  EXPECT_NEAR(air.FrameTime(first), static_cast<double>(start), 1.0);
  EXPECT_EQ(ah_mm::test::SamplesOffZeroDb(air.pcm.samples, 2 * first, noise.samples), 0u);
}

// The lines of the virtual mixer's log without their station times.
std::string MixerLog(const std::string& text) {
  std::string lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const size_t space = text.find(' ', at);
    if (end == std::string::npos || space > end) break;
    lines += text.substr(space + 1, end - space);
    at = end + 1;
  }
  return lines;
}

// Carts on command media switch a mixer line: play unmutes it, pause and stop mute it, levels
// set its volume; a second cart naming a line that is taken, or a line that does not exist,
// plays without touching any. Without software meters the meters come from the card.
TEST_F(AudioHandlerTest, CommandMediaSwitchMixerLinesAndMetersComeFromTheCards) {
  StartStation(Config() + "MEDA 0x5 {SAT}{Marvane Virtual Mixer}{Line 2}{}\nMEDA 0x5 {NOWHERE}{No Mixer}{Line 2}{}\n" +
               "MEDA 0x5 {HOSTILE}{" + std::string(300, 'x') + "}{../../etc}{}\nVMIX {" + Yaro(dir_ / "mixer.log") + "}\n");
  EXPECT_NE(ReadFile("ah_err").find("MIXER <Marvane Virtual Mixer>"), std::string::npos);
  CartList* list = NewList();
  auto command_cart = [&](const char* media) {
    CartEntry* cart = NewCart(list, media);
    std::snprintf(cart->audio->resident_media, sizeof cart->audio->resident_media, "%s", media);
    cart->play->points_used = 2;
    cart->play->points[0] = {};
    cart->play->points[1] = {};
    cart->play->points[1].position_ms = 60000;
    cart->play->volume[0] = cart->play->volume[1] = -3 * 256;
    return cart;
  };
  CartEntry* satellite = command_cart("SAT");
  CartEntry* second = command_cart("SAT");
  CartEntry* nowhere = command_cart("NOWHERE");
  CartEntry* hostile = command_cart("HOSTILE");
  ASSERT_TRUE(satellite && second && nowhere && hostile);
  EXPECT_EQ(handler_.Cart(AH_LOAD, satellite), 1);
  EXPECT_EQ(satellite->audio_state & 0x7, 0x5u) << "cued without a file";
  EXPECT_EQ(handler_.Cart(AH_PLAY, satellite), 1);
  EXPECT_EQ(satellite->audio_state & 0x18, 0x18u);
  EXPECT_EQ(handler_.Cart(AH_SET_LEVEL, satellite, 0, -6 * 256, 0, 2 * 256), 1);
  EXPECT_EQ(handler_.Cart(AH_PAUSE, satellite), 1);
  EXPECT_TRUE(satellite->audio_state & 0x400);
  EXPECT_EQ(handler_.Cart(AH_PAUSE, satellite), 1);
  EXPECT_EQ(satellite->audio_state & 0x410, 0x10u);
  // Taken or missing lines: the carts play, the mixer hears nothing of them.
  for (CartEntry* cart : {second, nowhere, hostile}) {
    EXPECT_EQ(handler_.Cart(AH_PLAY, cart), 1);
    EXPECT_EQ(handler_.Cart(AH_SET_LEVEL, cart, 0, 0, 0, 0), 1);
    EXPECT_EQ(handler_.Cart(AH_STOP, cart), 1);
  }
  EXPECT_EQ(handler_.Cart(AH_STOP, satellite), 1);
  EXPECT_EQ(satellite->audio_state & 0x1F, 0u);
  EXPECT_EQ(MixerLog(ReadFile("mixer.log")),
            "Line 2 MUTE 0\nLine 2 VOLUME 0 " + std::to_string(ah_mm::CommandVolume(-6)) + "\nLine 2 VOLUME 1 " +
                std::to_string(ah_mm::CommandVolume(2)) + "\nLine 2 MUTE 1\nLine 2 MUTE 0\nLine 2 MUTE 1\n");

  // Meters: silence, then a loud cart through the card's own peak meter.
  EXPECT_EQ(handler_.Send({AH_METERS}).argument[0], -128 * 256);
  const Pcm loud = Constant(2.0, 16000, -8000);
  CartEntry* cart = AudioCart(list, "loud.wav", loud);
  ASSERT_EQ(handler_.Cart(AH_PLAY, cart), 1);
  WaitStation(800);
  const Reply meters = handler_.Send({AH_METERS});
  EXPECT_EQ(meters.secondary, 0) << "play data";
  // 16000 at 255/256, doubled: 31874, a high byte of 124: six steps of about 1 dB below 240 from
  // the scale of 6 dB. 8000 gives 62, six steps further.
  EXPECT_EQ(meters.argument[0], 0);
  EXPECT_EQ(meters.argument[1], -6 * 256);
  EXPECT_EQ(meters.argument[2], -128 * 256);
}

// A recording on command media switches its mixer line instead of writing a file: on at the
// start, off at the stop, its volume through level requests, and the cart's points stay as they
// were. A recording cued by a load first (as the control task cues what comes) records all the
// same; one naming a taken line or a missing mixer records without touching any.
TEST_F(RecordingTest, RecordingOnCommandMediaSwitchesItsMixerLineAndWritesNoFile) {
  StartStation(Config() + "MEDA 0x5 {FEED}{Marvane Virtual Mixer}{Line 1}{}\nMEDA 0x5 {NET}{Marvane Virtual Mixer}" +
               "{Line 3}{}\nMEDA 0x5 {GONE}{No Mixer}{Record}{}\nVMIX {" + Yaro(dir_ / "mixer.log") + "}\n");
  CartList* list = NewList();
  auto command_cart = [&](const char* media, const char* source) {
    CartEntry* cart = RecordCart(list, source);
    if (!cart) return cart;
    std::snprintf(cart->audio->resident_media, sizeof cart->audio->resident_media, "%s", media);
    cart->play->points[1].position_ms = 3600000;
    return cart;
  };
  CartEntry* feed = command_cart("FEED", "");
  CartEntry* cued = command_cart("NET", "net.wav");
  CartEntry* taken = command_cart("FEED", "taken.wav");
  CartEntry* gone = command_cart("GONE", "gone.wav");
  ASSERT_TRUE(feed && cued && taken && gone);

  ASSERT_EQ(handler_.Cart(AH_RECORD_PREPARE, feed), 1);
  EXPECT_EQ(feed->audio_state & 0x7, 0x5u);
  EXPECT_STREQ(feed->audio->source, "") << "no file, so no name made for one";
  EXPECT_EQ(MixerLog(ReadFile("mixer.log")), "") << "preparing leaves the line as it stands";
  const int64_t before = YaroClockNow();
  ASSERT_EQ(handler_.Cart(AH_RECORD_START, feed), 1);
  const int64_t after = YaroClockNow();
  EXPECT_EQ(feed->audio_state & 0x15, 0x15u);
  EXPECT_GE(TimeToStation(feed->start), before);
  EXPECT_LE(TimeToStation(feed->start), after);
  EXPECT_EQ(handler_.Cart(AH_SET_LEVEL, feed, 0, -6 * 256, 0, 2 * 256), 1);
  ASSERT_EQ(handler_.Cart(AH_LOAD, cued), 1);
  ASSERT_EQ(handler_.Cart(AH_PLAY, cued), 1) << "play of a record entry records";
  EXPECT_EQ(cued->audio_state & 0x10, 0x10u);
  for (CartEntry* cart : {taken, gone}) {
    ASSERT_EQ(handler_.Cart(AH_PLAY, cart), 1);
    EXPECT_EQ(handler_.Cart(AH_SET_LEVEL, cart, 0, 0, 0, 0), 1);
  }
  EXPECT_EQ(handler_.Cart(AH_SEEK, feed, 1000), 0) << "a recording is not moved";
  WaitStation(500);
  for (CartEntry* cart : {taken, gone, cued, feed}) {
    EXPECT_EQ(handler_.Cart(AH_STOP, cart), 1);
    EXPECT_EQ(cart->audio_state & 0x1F, 0u);
    EXPECT_EQ(cart->flags & (CART_RECORD | CART_RECORD_FAILED | CART_LOAD_FAILED), 0u);
    EXPECT_EQ(cart->play->points_used, 2) << "nothing was recorded, so the points stay";
    EXPECT_EQ(cart->play->points[1].position_ms, 3600000);
  }
  EXPECT_EQ(MixerLog(ReadFile("mixer.log")),
            "Line 1 MUTE 0\nLine 1 VOLUME 0 " + std::to_string(ah_mm::CommandVolume(-6)) + "\nLine 1 VOLUME 1 " +
                std::to_string(ah_mm::CommandVolume(2)) + "\nLine 3 MUTE 0\nLine 3 MUTE 1\nLine 1 MUTE 1\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "audio")) << "no file on the media";
}

// Recording from an ALSA capture device: the file plugin reads its input from a raw file, so
// the real ALSA code runs and the recording must hold that file's audio.
TEST_F(RecordingTest, AnAlsaCaptureDeviceIsRecordedAsItIs) {
  const Pcm input = Noise(1.0, 31);
  {
    std::ofstream raw(dir_ / "alsa_in.raw", std::ios::binary);
    raw.write(reinterpret_cast<const char*>(input.samples.data()), static_cast<std::streamsize>(input.samples.size() * 2));
  }
  WriteFile("asound.conf", "pcm.marvane_in {\n type file\n slave.pcm { type null }\n file \"/dev/null\"\n infile \"" +
                               (dir_ / "alsa_in.raw").string() +
                               "\"\n format \"raw\"\n hint {\n  show on\n  description \"Marvane test input\"\n }\n}\n");
  cards_ += "CARD 0x111 1 {marvane_in: Marvane test input}\nCARD 0x1 1 {Marvane Virtual Record}\n";
  StartOnAlsa();
  CartList* list = NewList();
  CartEntry* cart = RecordCart(list, "alsa.wav");
  ASSERT_TRUE(cart);
  ASSERT_EQ(handler_.Cart(AH_RECORD_PREPARE, cart), 1) << ReadFile("ah_err");
  ASSERT_EQ(handler_.Cart(AH_RECORD_START, cart), 1) << ReadFile("ah_err");
  std::this_thread::sleep_for(std::chrono::milliseconds(1400));
  ASSERT_EQ(handler_.Cart(AH_STOP, cart), 1);
  const std::vector<int16_t> recorded = Recorded(dir_ / "audio" / "alsa.wav");
  ASSERT_GE(recorded.size(), input.samples.size()) << ReadFile("ah_err");
  EXPECT_TRUE(std::equal(input.samples.begin(), input.samples.end(), recorded.begin())) << "the file holds the input";
  // Not faster than a card records: 1.4 s at most, with the timer's last pull.
  EXPECT_LE(recorded.size(), static_cast<size_t>(1.7 * kRate * 2));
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
