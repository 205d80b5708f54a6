// Audio files as the handler finds them: damaged and hostile files, files that run out, and
// the coded formats it plays.
#include <sys/stat.h>

#include "handler_fixture.h"

namespace ah_mm::test {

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

}  // namespace ah_mm::test
