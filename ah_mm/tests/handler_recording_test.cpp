// Recordings the handler makes: from the virtual input, from the mix and from an ALSA capture
// device, with the points the recording gate sets.
#include <fstream>

#include "handler_fixture.h"

namespace ah_mm::test {

TEST_F(RecordingTest, TheVirtualInputIsRecordedAsItIsAndTheGateFindsItsLoudPart) {
  // The input is 0.5 s of silence, 0.5 s of noise and then 2 s at ±3, so the only loud stretch
  // runs from 0.5 s to 1 s.
  Pcm input = Constant(0.5, 0, 0);
  const Pcm loud = Noise(0.5, 5);
  input.samples.insert(input.samples.end(), loud.samples.begin(), loud.samples.end());
  const Pcm tail = Constant(2.0, 3, -3);
  input.samples.insert(input.samples.end(), tail.samples.begin(), tail.samples.end());
  ASSERT_TRUE(testsupport::WriteWave(dir_ / "input.wav", input));
  // VREC names the wave file that the virtual input plays, so the recording has a known source to
  // compare against.
  StartStation(Config() + "VREC {" + Yaro(dir_ / "input.wav") + "}\n");
  CartList* list = NewList();
  CartEntry* cart = RecordCart(list, "rec.wav");
  ASSERT_TRUE(cart);
  // Play on a record entry must start recording, not playback; mask 0x15 checks three state bits
  // set together.
  ASSERT_EQ(handler_.Cart(AH_PLAY, cart), 1) << "play of a record entry starts recording";
  EXPECT_EQ(cart->audio_state & 0x15, 0x15u);
  WaitStation(2000);
  ASSERT_EQ(handler_.Cart(AH_RECORD_STOP, cart), 1);
  // A clean stop clears both the recording flag and the failure flag.
  EXPECT_EQ(cart->flags & (CART_RECORD | CART_RECORD_FAILED), 0u);
  EXPECT_EQ(cart->audio_state & 0x1F, 0u);

  const std::vector<int16_t> recorded = Recorded(dir_ / "audio" / "rec.wav");
  // 2 * kRate * 2 is two seconds of stereo samples, the least that 2000 ms of station time should
  // capture.
  ASSERT_GE(recorded.size(), static_cast<size_t>(2 * kRate * 2));
  ASSERT_LE(recorded.size(), input.samples.size());
  // The recording must be a sample-exact prefix of the input, with no gain applied and no offset.
  EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), input.samples.begin())) << "the file holds the input";
  const auto [first, last] = GateBytes(recorded);
  ASSERT_GT(first, 0);
  // GateBytes counts 4-byte stereo frames; dividing by kRate * 4 and truncating to tenths gives
  // 100 ms steps, so byte 0.5 * kRate * 4 gives 500 ms, and the end point is given 200 ms more.
  ExpectPoints(cart, first * 10 / (kRate * 4) * 100, last * 10 / (kRate * 4) * 100 + 200);
  EXPECT_NEAR(cart->play->points[0].position_ms, 500, 100);
}

TEST_F(RecordingTest, ARecordingThatNeverGetsLoudEndsAfter200Ms) {
  StartStation(Config());
  CartList* list = NewList();
  // An empty name makes the prepare step choose one, which the check below reads back.
  CartEntry* cart = RecordCart(list, "");
  ASSERT_TRUE(cart);
  ASSERT_EQ(handler_.Cart(AH_RECORD_PREPARE, cart), 1);
  EXPECT_EQ(cart->audio_state & 0x7, 0x5u);
  const std::string name = cart->audio->source;
  EXPECT_TRUE(name.ends_with(".wav") && name.size() > 4) << "a name made from the time: " << name;
  ASSERT_EQ(handler_.Cart(AH_RECORD_START, cart), 1);
  WaitStation(600);
  ASSERT_EQ(handler_.Cart(AH_STOP, cart), 1);
  // With no VREC the input is silent, so the gate never opens and the points fall back to 0 and
  // 200 ms.
  ExpectPoints(cart, 0, 200);
  const std::vector<int16_t> recorded = Recorded(dir_ / "audio" / name);
  EXPECT_GE(recorded.size(), static_cast<size_t>(0.5 * kRate * 2));
  EXPECT_TRUE(std::all_of(recorded.begin(), recorded.end(), [](int16_t v) { return v == 0; }));
}

TEST_F(RecordingTest, RecordingFromTheMixTakesWhatWentToAir) {
  StartStation(Config());
  CartList* list = NewList();
  // The 0x80000000 argument is the only thing that sets this recording apart from the others, and
  // the test expects it to hold the mix.
  CartEntry* recording = RecordCart(list, "mix.wav", 0x80000000u);
  const Pcm noise = Noise(1.0, 9);
  CartEntry* cart = AudioCart(list, "noise.wav", noise);
  ASSERT_TRUE(recording && cart);
  ASSERT_EQ(handler_.Cart(AH_RECORD_PREPARE, recording), 1);
  ASSERT_EQ(handler_.Cart(AH_RECORD_START, recording), 1);
  // Recording starts 300 ms before the cart plays, so the file opens with silence that is skipped
  // below.
  WaitStation(300);
  ASSERT_EQ(handler_.Cart(AH_PLAY, cart), 1);
  WaitStation(1500);
  ASSERT_EQ(handler_.Cart(AH_STOP, recording), 1);
  const std::vector<int16_t> recorded = Recorded(dir_ / "audio" / "mix.wav");
  // first is a sample index, not a frame index, which is why it goes straight to SamplesOffZeroDb.
  size_t first = 0;
  while (first < recorded.size() && recorded[first] == 0) ++first;
  ASSERT_LT(first + noise.samples.size(), recorded.size());
  EXPECT_EQ(ah_mm::test::SamplesOffZeroDb(recorded, first, noise.samples), 0u);
  const auto [loud_first, loud_last] = GateBytes(recorded);
  ExpectPoints(recording, loud_first * 10 / (kRate * 4) * 100, loud_last * 10 / (kRate * 4) * 100 + 200);
}

// Recording from an ALSA capture device: the file plugin reads its input from a raw file, so
// the real ALSA code runs and the recording must hold that file's audio.
TEST_F(RecordingTest, AnAlsaCaptureDeviceIsRecordedAsItIs) {
  const Pcm input = Noise(1.0, 31);
  {
    std::ofstream raw(dir_ / "alsa_in.raw", std::ios::binary);
    // Raw 16-bit samples with no header, the format the file plugin's infile is told to read.
    raw.write(reinterpret_cast<const char*>(input.samples.data()), static_cast<std::streamsize>(input.samples.size() * 2));
  }
  // The file plugin's slave is the null device, so the capture data comes only from infile.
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
  // This waits on the real wall clock rather than station time, so the capture runs for 1.4 real
  // seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(1400));
  ASSERT_EQ(handler_.Cart(AH_STOP, cart), 1);
  const std::vector<int16_t> recorded = Recorded(dir_ / "audio" / "alsa.wav");
  ASSERT_GE(recorded.size(), input.samples.size()) << ReadFile("ah_err");
  EXPECT_TRUE(std::equal(input.samples.begin(), input.samples.end(), recorded.begin())) << "the file holds the input";
  // Not faster than a card records: 1.4 s at most, with the timer's last pull.
  EXPECT_LE(recorded.size(), static_cast<size_t>(1.7 * kRate * 2));
}

}  // namespace ah_mm::test
