// Decoding chains: every kind of file the handler reads opens, measures, seeks and decodes to
// 16-bit PCM through the provider chain; the stage stack and the provider order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "ah_mm/audio_file.h"
#include "ah_mm/codec_chain.h"
#include "codec_test_util.h"
#include "testsupport/child.h"
#include "testsupport/temp_dir.h"

namespace ah_mm {
namespace {

namespace fs = std::filesystem;
using test::Pcm;

// Each test gets its own temporary directory and a registry over the plug-ins in MARVANE_BIN_DIR.
// TearDown destroys only that registry, so a test that makes another registry destroys it itself.
class CodecChainTest : public testing::Test {
 protected:
  void SetUp() override {
    // The registry loads plug-ins from the directory it is given. Tests that pass the temporary
    // directory get only the .cdl files they put there.
    registry_ = CodecRegistryCreate(MARVANE_BIN_DIR);
  }
  void TearDown() override { CodecRegistryDestroy(registry_); }
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  // A source tone as a plain wave file, for the outside encoders.
  std::string SourceWave(int rate, int channels, double seconds) {
    // The name carries the rate and channel count, so each distinct tone gets its own file. A
    // second call with the same pair rewrites that file.
    const std::string path = PathOf("src_" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav");
    test::WriteWave(path, test::Tone(rate, channels, seconds));
    return path;
  }

  // Runs an outside program; the test fails when it does.
  void Make(const std::vector<std::string>& args) {
    const testsupport::ProgramResult r = testsupport::RunProgram(args);
    // ASSERT in a void helper returns only from the helper, so the calling test goes on after a
    // failed program, already marked as failed.
    ASSERT_EQ(r.exit_code, 0) << args[0] << ": " << r.output;
  }

  // Writes a recording through the handler's own recording path.
  void Record(const std::string& name, const char* format, const Pcm& pcm) {
    AudioStream stream;
    // The file is created with the handler's format name and the tone's rate and channels. The
    // recording chain is then opened on the same stream.
    stream.file = AudioFileCreate(PathOf(name), format, pcm.rate, pcm.channels, kAudioOpenRecord | kAudioOpenEmpty);
    ASSERT_TRUE(stream.file) << format;
    ASSERT_TRUE(CodecRecordingOpen(stream)) << format;
    // Copied because CodecStreamWrite takes a writable span and the tone is passed const.
    std::vector<int16_t> samples = pcm.samples;
    auto* bytes = reinterpret_cast<uint8_t*>(samples.data());
    const size_t total = samples.size() * 2;
    // Written in 16384-byte pieces, with the rest in the last one. For example, 3 s of 44.1 kHz
    // stereo is 529200 bytes: 32 full pieces (524288 bytes) and one of 4912.
    for (size_t at = 0; at < total; at += 16384)
      ASSERT_GE(CodecStreamWrite(stream, std::span<uint8_t>(bytes + at, std::min<size_t>(16384, total - at))), 0);
    // The chain is closed before the file is released, the same order Opened keeps below.
    CodecChainClose(stream);
    AudioFileRelease(stream.file);
  }

  testsupport::TempDir temp_{"codec_chain"};
  const fs::path dir_ = temp_.path();
  CodecRegistry* registry_ = nullptr;
};

// Holds one case's stream. It closes the chain and releases the file on scope exit, also when an
// ASSERT leaves the test early.
struct Opened {
  AudioStream stream;
  ~Opened() {
    CodecChainClose(stream);
    AudioFileRelease(stream.file);
  }
};

// Every source tone lasts 3 s, and every decode below is expected to give about 3 s back.
TEST_F(CodecChainTest, EveryFormatOpensMeasuresSeeksAndDecodes) {
  const std::string cd44 = SourceWave(44100, 2, 3);
  const std::string mono32 = SourceWave(32000, 1, 3);
  const std::string stereo32 = SourceWave(32000, 2, 3);
  const std::string mono8k = SourceWave(8000, 1, 3);
  const std::string mono22 = SourceWave(22050, 1, 3);

  // Files as outside programs make them, and as the handler records them.
  fs::copy_file(cd44, PathOf("pcm16.wav"));
  Make({SOX_PROGRAM, mono22, "-b", "8", PathOf("pcm8.wav")});
  Make({SOX_PROGRAM, cd44, "-b", "24", PathOf("pcm24.wav")});
  Make({SOX_PROGRAM, cd44, "-e", "a-law", PathOf("alaw.wav")});
  Make({SOX_PROGRAM, mono22, "-e", "u-law", PathOf("ulaw.wav")});
  Make({SOX_PROGRAM, cd44, "-e", "floating-point", "-b", "32", PathOf("float.wav")});
  Make({SOX_PROGRAM, mono22, "-e", "ima-adpcm", PathOf("ima.wav")});
  Make({SOX_PROGRAM, mono22, "-e", "ms-adpcm", PathOf("msadpcm.wav")});
  Make({SOX_PROGRAM, mono8k, "-e", "gsm-full-rate", PathOf("gsm.wav")});
  Make({FFMPEG_PROGRAM, "-v", "error", "-i", cd44, "-c:a", "libmp3lame", "-b:a", "128k", PathOf("song.mp3")});
  // An MP3 stream written under a .wav name. The case table expects the handler to name it "MPEG3
  // 128K".
  Make({FFMPEG_PROGRAM, "-v", "error", "-i", cd44, "-c:a", "libmp3lame", "-b:a", "128k", PathOf("layer3.wav")});
  // Bare MPEG audio with no container. The case table expects it to be named "MP3 192K".
  Make({TWOLAME_PROGRAM, "--quiet", "-b", "192", cd44, PathOf("raw.mp2")});
  Make({FFMPEG_PROGRAM, "-v", "error", "-i", cd44, "-c:a", "libvorbis", PathOf("song.ogg")});
  Make({FFMPEG_PROGRAM, "-v", "error", "-i", cd44, "-c:a", "flac", PathOf("song.flac")});
  Make({FFMPEG_PROGRAM, "-v", "error", "-i", cd44, "-c:a", "aac", "-b:a", "128k", PathOf("song.m4a")});
  Make({FFMPEG_PROGRAM, "-v", "error", "-i", cd44, "-c:a", "aac", "-b:a", "128k", "-f", "adts", PathOf("song.aac")});
  // These four go through the handler's own recording path, so decoding them tests its own
  // encoders as well.
  Record("log.wav", "PCM LOG", test::Tone(44100, 2, 3));
  Record("delta.wav", "PCM DELTA", test::Tone(32000, 1, 3));
  Record("mpeg2.wav", "MPEG2 128K", test::Tone(32000, 2, 3));
  // Two spaces before 32K, as names such as "MP3  32K" are padded in the offered-format table.
  Record("mpeg2mono.wav", "MPEG2  32K", test::Tone(32000, 1, 3));

  struct Case {
    const char* file;
    const char* format;  // as the handler names it
    int channels;        // of the source tone
    bool measured;       // the header tells the length
  };
  // The four containers at the end are not measured. For them only the decoded length is checked.
  const Case cases[] = {
      {"pcm16.wav", "PCM 16Bit", 2, true},     {"pcm8.wav", "PCM 8Bit", 1, true},
      {"pcm24.wav", "PCM 24Bit", 2, true},     {"alaw.wav", "FORMAT 6", 2, true},
      {"ulaw.wav", "FORMAT 7", 1, true},       {"float.wav", "FORMAT 3", 2, true},
      {"ima.wav", "FORMAT 17", 1, true},       {"msadpcm.wav", "FORMAT 2", 1, true},
      {"gsm.wav", "FORMAT 49", 1, true},      {"song.mp3", "MP3 128K", 2, true},
      {"layer3.wav", "MPEG3 128K", 2, true},   {"raw.mp2", "MP3 192K", 2, true},
      {"log.wav", "PCM LOG", 2, true},         {"delta.wav", "PCM DELTA", 1, true},
      {"mpeg2.wav", "MPEG2 128K", 2, true},    {"mpeg2mono.wav", "MPEG2 32K", 1, true},
      {"song.ogg", "OGG ???", 2, false},       {"song.flac", "FLAC ???", 2, false},
      {"song.m4a", "M4A ???", 2, false},       {"song.aac", "ACC ???", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Opened o;
    std::string name;
    // AudioFileOpen reports the format name it detected through name.
    o.stream.file = AudioFileOpen(PathOf(c.file), kAudioOpenPlay, &name);
    ASSERT_TRUE(o.stream.file);
    EXPECT_EQ(name, c.format);
    // Lengths from the header: exact for PCM, bit rate arithmetic (+500 ms) for MPEG.
    if (c.measured) {
      // The tone gives 3000 ms. The upper bound allows the MPEG estimate's 500 ms over, plus 150
      // ms.
      EXPECT_GE(o.stream.file->length_ms, 2900);
      EXPECT_LE(o.stream.file->length_ms, 3650);
    }

    Pcm out;
    // Decoded to 48 kHz stereo. A mono source fills both channels with the same tone, which is why
    // channel 1 is expected at kLeftHz when the source had one channel.
    ASSERT_TRUE(test::DecodeToBus(*registry_, o.stream, out));
    // 0.12 s is 5760 frames at 48 kHz.
    EXPECT_NEAR(out.Seconds(), 3.0, 0.12);
    EXPECT_NEAR(test::Frequency(out, 0, 0.5, 2.5), test::kLeftHz, 3);
    // A sine with a peak of 0.5 of full scale has an RMS of 0.5 / √2 ≈ 0.354. Measuring over 0.5
    // to 2.5 s leaves out both ends.
    EXPECT_NEAR(test::Rms(out, 0, 0.5, 2.5), 0.5 / std::sqrt(2.0), 0.06);
    EXPECT_NEAR(test::Frequency(out, 1, 0.5, 2.5), c.channels == 2 ? test::kRightHz : test::kLeftHz, 3);

    // Seeking drops what the stages held and goes on from the new place.
    o.stream.state |= kStreamRepositionPending;
    // 2000 ms into a 3 s tone, so about 1 s should follow.
    EXPECT_TRUE(CodecStreamSeek(o.stream, 2000));
    Pcm rest;
    test::ReadToEnd(o.stream, rest);
    EXPECT_NEAR(rest.Seconds(), 1.0, 0.15);
    // The window is shorter, hence the wider tolerance. Over 0.6 s one extra pair of crossings
    // moves the result by about 1.7 Hz, against 0.25 Hz over 2 s.
    EXPECT_NEAR(test::Frequency(rest, 0, 0.2, 0.8), test::kLeftHz, 6);
  }
}

// Counts the stages each chain takes and checks that its top stage puts out plain 16-bit PCM at
// the given rate and channels.
TEST_F(CodecChainTest, ChainsTakeTheStagesTheirFormatNeeds) {
  test::WriteWave(PathOf("bus.wav"), test::Tone(48000, 2, 1));
  test::WriteWave(PathOf("mono.wav"), test::Tone(32000, 1, 1));
  Record("mpeg.wav", "MPEG2  32K", test::Tone(32000, 1, 1));
  struct Case {
    const char* file;
    int stages;
    int rate;  // what the top stage produces
    int channels;
  };
  for (const Case& c : {Case{"bus.wav", 1, 48000, 2}, Case{"mono.wav", 1, 32000, 1},
                        Case{"mpeg.wav", 2, 32000, 2}}) {
    SCOPED_TRACE(c.file);
    Opened o;
    o.stream.file = AudioFileOpen(PathOf(c.file), kAudioOpenPlay);
    ASSERT_TRUE(o.stream.file);
    CodecStage* top = nullptr;
    // Builds straight through the registry. The top stage it reports must be the one the stream
    // now holds.
    ASSERT_GE(CodecProviderOpen(registry_, &top, &o.stream, o.stream.file->format_name), 0);
    EXPECT_EQ(top, o.stream.top);
    // rooms_used is a bit mask of the stage rooms taken, so its popcount is the number of stages.
    EXPECT_EQ(std::popcount(o.stream.rooms_used), c.stages);
    // Tag 1 with 2 bytes per sample per channel. At 32 kHz stereo that gives a block_align of 4
    // and 128000 bytes per second.
    EXPECT_EQ(top->output_format->tag, 1);
    EXPECT_EQ(top->output_format->samples_per_second, static_cast<uint32_t>(c.rate));
    EXPECT_EQ(top->output_format->channels, c.channels);
    EXPECT_EQ(top->output_format->block_align, c.channels * 2);
    EXPECT_EQ(top->output_format->average_bytes_per_second, static_cast<uint32_t>(c.rate * c.channels * 2));
  }
}

TEST_F(CodecChainTest, StageRoomsAndRelease) {
  AudioStream stream;
  CodecStage* stages[4];
  // Each new stage goes on top, so stages[3] ends up as top and each stage's below is the one
  // allocated before it.
  for (CodecStage*& s : stages) s = CodecStageAlloc(&stream);
  EXPECT_EQ(CodecStageAlloc(&stream), nullptr);  // all 4 rooms in use
  EXPECT_EQ(stream.top, stages[3]);
  EXPECT_EQ(stages[2]->below, stages[1]);
  EXPECT_EQ(stages[0]->below, nullptr);
  // A stage's output format lives in its own format_area.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(stages[1]->output_format), stages[1]->format_area);

  // Releasing a middle stage joins its neighbours; the freed room is the next one taken.
  CodecStageRelease(&stream, stages[1]);
  EXPECT_EQ(stages[2]->below, stages[0]);
  EXPECT_EQ(stages[0]->above, stages[2]);
  EXPECT_EQ(stream.rooms_used, 0b1101u);
  // The only free room, room 1, is reused. The stack position comes from allocation order, so the
  // new stage sits above stages[3] whatever its room number.
  CodecStage* again = CodecStageAlloc(&stream);
  EXPECT_EQ(again, stages[1]);
  EXPECT_EQ(again->below, stages[3]);
  EXPECT_EQ(stream.top, again);
  // Closing clears every room and the top, whatever order the stages were stacked in.
  CodecChainClose(stream);
  EXPECT_EQ(stream.rooms_used, 0u);
  EXPECT_EQ(stream.top, nullptr);
}

TEST_F(CodecChainTest, ProvidersInTheirOrder) {
  std::vector<std::string> names;
  for (CodecProvider* p = registry_->first; p; p = p->next) names.emplace_back(p->name);
  // Five providers in registration order, the last two with empty names.
  EXPECT_EQ(names, (std::vector<std::string>{"ReadFileProc", "MediaCodecs", "MP3_ACM", "", ""}));
}

// Without a plug-in the containers named by extension find no provider: the generic one
// cannot convert them and says so.
TEST_F(CodecChainTest, ContainersNeedThePlugIn) {
  const std::string cd44 = SourceWave(44100, 2, 1);
  Make({FFMPEG_PROGRAM, "-v", "error", "-i", cd44, "-c:a", "libvorbis", PathOf("song.ogg")});
  // Over the temporary directory, which holds only the wave and ogg files.
  CodecRegistry* bare = CodecRegistryCreate(dir_.string());  // no *.cdl here
  Opened o;
  o.stream.file = AudioFileOpen(PathOf("song.ogg"), kAudioOpenPlay);
  ASSERT_TRUE(o.stream.file);
  testing::internal::CaptureStdout();
  // A failed build prints why, and the check that follows shows it leaves no stage room taken.
  EXPECT_LT(CodecChainBuild(*bare, o.stream), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "codec[1] fail\nUnknown Format <OGG ?\?\?>\n");
  EXPECT_EQ(o.stream.rooms_used, 0u);
  // The same stream then builds with the full registry, so a failed build leaves it usable.
  EXPECT_GE(CodecChainBuild(*registry_, o.stream), 0);
  CodecRegistryDestroy(bare);
}

// A plug-in that lacks the entry, or is no library at all, is passed over without a word.
TEST_F(CodecChainTest, BrokenPlugInsAreSkipped) {
  std::FILE* junk = std::fopen(PathOf("junk.cdl").c_str(), "w");
  std::fputs("not a library", junk);
  std::fclose(junk);
  // A real shared library that lacks the plug-in entry, copied under a .cdl name.
  fs::copy_file(fs::path(MARVANE_BIN_DIR) / "libbladeenc_lame.so", PathOf("noentry.cdl"));
  fs::copy_file(fs::path(MARVANE_BIN_DIR) / "media_codecs.cdl", PathOf("media.cdl"));
  testing::internal::CaptureStdout();
  CodecRegistry* registry = CodecRegistryCreate(dir_.string());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  int count = 0;
  for (CodecProvider* p = registry->first; p; p = p->next) ++count;
  // Five providers, as the full registry lists in ProvidersInTheirOrder, so the junk file and the
  // library without the entry add none.
  EXPECT_EQ(count, 5);
  CodecRegistryDestroy(registry);
}

}  // namespace
}  // namespace ah_mm
