// Recordings in every offered format: created through the encoders, read back by the chain
// and, where sox knows the coding, by sox; MP3 recordings carry their exact length.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mpg123.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ah_mm/audio_file.h"
#include "ah_mm/codec_chain.h"
#include "ah_mm/format_table.h"
#include "codec_test_util.h"
#include "testsupport/child.h"
#include "yaro/console.h"

namespace ah_mm {
namespace {

// These tests read the handler's debug lines about each file, which are printed only when asked for.
[[maybe_unused]] const bool kDebugLines = setenv(YARO_DEBUG_ENV, "1", 1) == 0;

namespace fs = std::filesystem;
using test::Pcm;

class RecordingTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("recording_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // The handler runs in the folder that holds its plug-ins and encoder library.
    fs::current_path(MARVANE_BIN_DIR);
    registry_ = CodecRegistryCreate(".");
  }
  void TearDown() override {
    CodecRegistryDestroy(registry_);
    fs::remove_all(dir_);
  }
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  // Records the tone in blocks of `block` bytes; false when the recording cannot be opened.
  bool Record(const std::string& path, const char* format, const Pcm& pcm, size_t block = 16384) {
    AudioStream stream;
    stream.file = AudioFileCreate(path, format, pcm.rate, pcm.channels, kAudioOpenRecord | kAudioOpenEmpty);
    if (!stream.file) return false;
    const bool opened = CodecRecordingOpen(stream);
    if (opened) {
      std::vector<int16_t> samples = pcm.samples;
      auto* bytes = reinterpret_cast<uint8_t*>(samples.data());
      const size_t total = samples.size() * 2;
      for (size_t at = 0; at < total; at += block)
        EXPECT_GE(CodecStreamWrite(stream, std::span<uint8_t>(bytes + at, std::min(block, total - at))), 0);
    }
    CodecChainClose(stream);
    AudioFileRelease(stream.file);
    return opened;
  }

  std::string Sox(const std::string& option, const std::string& path) {
    std::string out = testsupport::RunProgram({SOX_PROGRAM, "--i", option, path}).output;
    // sox may warn before the answer; the answer is the last line.
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
  }

  fs::path dir_;
  CodecRegistry* registry_ = nullptr;
};

int NumberIn(const std::string& name) {
  int n = 0;
  std::sscanf(name.c_str() + name.find_first_of("0123456789"), "%d", &n);
  return n;
}

TEST_F(RecordingTest, EveryOfferedFormatRecordsAndReadsBack) {
  int row = 0;
  for (const FormatEntry& f : OfferedFormats()) {
    if (f.enabled < 0) break;
    const std::string format = f.name;
    SCOPED_TRACE(format + " " + std::to_string(f.rate) + " Hz " + std::to_string(f.channels) + " ch");
    const bool mp3 = format.starts_with("MP3 ");
    const std::string path = PathOf("rec" + std::to_string(row++) + (mp3 ? ".mp3" : ".wav"));
    ASSERT_TRUE(Record(path, f.name, test::Tone(f.rate, f.channels, 2)));

    AudioStream stream;
    std::string name;
    stream.file = AudioFileOpen(path, kAudioOpenPlay, &name);
    ASSERT_TRUE(stream.file);
    EXPECT_EQ(name.substr(0, 4), format.substr(0, 4));
    if (!format.starts_with("PCM ")) {
      EXPECT_EQ(NumberIn(name), NumberIn(format));
    }
    EXPECT_EQ(stream.file->sample_rate, f.rate);
    EXPECT_EQ(stream.file->channels, f.channels);
    EXPECT_NEAR(stream.file->length_ms, 2000, format.starts_with("PCM ") ? 1 : 700);

    Pcm out;
    ASSERT_TRUE(test::DecodeToBus(*registry_, stream, out));
    // An MP3 recording loses the last chunk that was not full, and gains the encoder's delay.
    EXPECT_NEAR(out.Seconds(), 2.0, 0.06);
    EXPECT_NEAR(test::Frequency(out, 0, 0.3, 1.7), test::kLeftHz, 3);
    EXPECT_NEAR(test::Frequency(out, 1, 0.3, 1.7), f.channels == 2 ? test::kRightHz : test::kLeftHz, 3);
    EXPECT_NEAR(test::Rms(out, 0, 0.3, 1.7), 0.5 / std::sqrt(2.0), 0.06);
    CodecChainClose(stream);
    AudioFileRelease(stream.file);

    // sox reads the plain wave recordings and the MP3 streams.
    if (format == "PCM 16Bit" || mp3) {
      EXPECT_EQ(Sox("-r", path), std::to_string(f.rate));
      EXPECT_EQ(Sox("-c", path), std::to_string(f.channels));
      // The wave header's sizes are never corrected, so sox measures by reading the audio.
      const std::string stat = testsupport::RunProgram({SOX_PROGRAM, path, "-n", "stat"}).output;
      const size_t at = stat.find("Length (seconds):");
      ASSERT_NE(at, std::string::npos) << stat;
      EXPECT_NEAR(std::stod(stat.substr(at + 17)), 2.0, 0.06) << stat;
    }
  }
}

// The information frame written back at close tells libmpg123 the exact length: every whole
// chunk that was recorded, the encoder's delay and padding taken off.
TEST_F(RecordingTest, Mp3RecordingsKnowTheirExactLength) {
  struct Case {
    const char* format;
    int rate;
    int channels;
    int frames;
  };
  for (const Case& c : {Case{"MP3 128K", 44100, 2, 66150}, Case{"MP3  64K", 32000, 1, 40000}}) {
    SCOPED_TRACE(c.format);
    const std::string path = PathOf("exact.mp3");
    ASSERT_TRUE(Record(path, c.format, test::Tone(c.rate, c.channels, static_cast<double>(c.frames) / c.rate), 1000));
    std::ifstream in(path, std::ios::binary);
    const std::string head(2048, '\0');
    in.read(const_cast<char*>(head.data()), 2048);
    EXPECT_NE(head.find("Info"), std::string::npos);
    EXPECT_NE(head.find("LAME"), std::string::npos);

    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    ASSERT_TRUE(mh);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    ASSERT_EQ(mpg123_open(mh, path.c_str()), MPG123_OK);
    ASSERT_EQ(mpg123_scan(mh), MPG123_OK);
    EXPECT_EQ(mpg123_length(mh), c.frames / 1152 * 1152);
    mpg123_close(mh);
    mpg123_delete(mh);
  }
}

TEST_F(RecordingTest, EncoderLibraryIsLoadedOnceAndAnnounced) {
  testing::internal::CaptureStdout();
  const bool first_ok = Record(PathOf("a.mp3"), "MP3 128K", test::Tone(44100, 2, 0.1));
  const bool second_ok = Record(PathOf("b.mp3"), "MP3  64K", test::Tone(32000, 1, 0.1));
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(first_ok && second_ok) << log;
  // Each recording reports its encoder stream: result, bit rate and output buffer size.
  EXPECT_NE(log.find("0=MMOpenCodec 128K 8640\n"), std::string::npos) << log;
  EXPECT_NE(log.find("0=MMOpenCodec 64K 8640\n"), std::string::npos) << log;
  // The library is announced when it is loaded, by the first MP3 recording of the process.
  const size_t first = log.find("libbladeenc_lame.so version 1.00 (");
  if (first != std::string::npos) {
    EXPECT_EQ(log.find("libbladeenc_lame.so version", first + 1), std::string::npos);
    EXPECT_NE(log.find("\nBladeEnc Engine 3."), std::string::npos) << log;
    EXPECT_NE(log.find("\nBladeEnc homepage at "), std::string::npos) << log;
  }
}

// A recording stopped before one chunk was full keeps only what the encoder put out at the end.
TEST_F(RecordingTest, Mp3ShorterThanAChunkHoldsNoAudio) {
  const std::string path = PathOf("short.mp3");
  ASSERT_TRUE(Record(path, "MP3 128K", test::Tone(44100, 2, 0.01)));
  mpg123_handle* mh = mpg123_new(nullptr, nullptr);
  ASSERT_TRUE(mh);
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  ASSERT_EQ(mpg123_open(mh, path.c_str()), MPG123_OK);
  mpg123_scan(mh);
  EXPECT_LE(mpg123_length(mh), 0);
  mpg123_close(mh);
  mpg123_delete(mh);
}

// twolame does not resample: a Layer II recording at a rate MPEG audio lacks cannot be opened.
TEST_F(RecordingTest, Mpeg2RecordingAtAnUnusableRateFails) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Record(PathOf("bad.wav"), "MPEG2  64K", test::Tone(11025, 2, 0.1)));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("MPEG encoder refused 11025 Hz 128K\n"), std::string::npos);
}

}  // namespace
}  // namespace ah_mm
