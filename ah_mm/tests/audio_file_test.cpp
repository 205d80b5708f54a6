// Recording files: the headers the handler writes, checked byte for byte and read back by sox
// and by the handler itself, and blocks written and read in each coding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ah_mm/audio_file.h"
#include "ah_mm/wave_format.h"
#include "testsupport/child.h"
#include "yaro/console.h"

namespace ah_mm {
namespace {

// These tests read the handler's debug lines about each file, which are printed only when asked for.
[[maybe_unused]] const bool kDebugLines = setenv(YARO_DEBUG_ENV, "1", 1) == 0;

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector, since a
// failed stream yields the end iterator at once.
Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Turns hex text into bytes, two digits per byte, skipping spaces anywhere: "0a1F 00" gives {0x0A,
// 0x1F, 0x00}.
Bytes Hex(const char* text) {
  Bytes out;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

// Lays out each sample little-endian, low byte first, as in PCM wave data: 1000 (0x03E8) becomes
// E8 03 and -1 becomes FF FF.
Bytes SampleBytes(const std::vector<int16_t>& samples) {
  Bytes b;
  for (int16_t s : samples) {
    b.push_back(static_cast<uint8_t>(s & 0xFF));
    b.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  return b;
}

// Each test gets a scratch directory under the system temp directory, named by process id so that
// test processes running at once do not share it; everything in it is removed after each test.
class AudioFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ah_mm_audio_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  // Creates a recording quietly; the console lines are returned in *log when asked for.
  AudioFile* Create(const std::string& name, std::string_view format, int rate, int channels,
                    std::string* log = nullptr) {
    // The capture is read back before returning, so callers may start their own capture
    // afterwards.
    testing::internal::CaptureStdout();
    AudioFile* af = AudioFileCreate(PathOf(name), format, rate, channels, kAudioOpenRecord | kAudioOpenEmpty);
    const std::string out = testing::internal::GetCapturedStdout();
    if (log) *log = out;
    return af;
  }

  // Opens the same file for playback and drops its console lines.
  AudioFile* Reopen(const std::string& name) {
    testing::internal::CaptureStdout();
    AudioFile* af = AudioFileOpen(PathOf(name), kAudioOpenPlay);
    testing::internal::GetCapturedStdout();
    return af;
  }

  // Releases the last reference and checks the close line, which appears only because kDebugLines
  // set YARO_DEBUG; a recording still referenced elsewhere would print nothing and fail here.
  static void Close(AudioFile* af) {
    testing::internal::CaptureStdout();
    AudioFileRelease(af);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "MMCloseFile\n");
  }

  fs::path dir_;
};

// A fresh recording has no length and first_loud_byte -1, its data starts right after the header,
// and after close the file holds exactly the header bytes.
TEST_F(AudioFileTest, HeadersAreWrittenByteForByte) {
  struct Case {
    const char* format;
    int rate;
    int channels;
    const char* header;
    int divisor;
    int multiplier;
    int bytes_per_second;
  };
  const Case cases[] = {
      {"PCM 16Bit", 44100, 2,
       "52494646 24200000 57415645 666d7420 10000000 0100 0200 44ac0000 00000000 0400 1000 64617461 ffffffff",
       1, 1, 176400},
      {"pcm log", 32000, 1,
       "52494646 24200000 57415645 666d7420 10000000 fdff 0100 007d0000 00000000 0400 1000 64617461 ffffffff",
       2, 1, 64000},
      {"PCM DELTA", 48000, 2,
       "52494646 24200000 57415645 666d7420 10000000 feff 0200 80bb0000 00000000 0400 1000 64617461 ffffffff",
       2, 1, 192000},
      {"MPEG2 128K", 32000, 2,
       "52494646 24200000 57415645 666d7420 28000000 5000 0200 007d0000 007d0000 8004 1000 1600 0200 00e80300 "
       "0200 0f00 0100 1800 00000000 00000000 64617461 ffffffff",
       40, 10, 32000},
      {"MPEG2  32K", 32000, 1,
       "52494646 24200000 57415645 666d7420 28000000 5000 0100 007d0000 a00f0000 9000 1000 1600 0200 007d0000 "
       "0800 0f00 0100 1800 00000000 00000000 64617461 ffffffff",
       160, 10, 4000},
      {"MP3 128K", 44100, 2, "", 55, 10, 16000},
  };
  for (const Case& c : cases) {
    // Every case reuses h.wav, so the byte comparison holds only if creating a recording replaces
    // what the previous case left.
    AudioFile* af = Create("h.wav", c.format, c.rate, c.channels);
    ASSERT_TRUE(af) << c.format;
    EXPECT_EQ(af->divisor, c.divisor) << c.format;
    EXPECT_EQ(af->multiplier, c.multiplier) << c.format;
    EXPECT_EQ(af->bytes_per_second, c.bytes_per_second) << c.format;
    EXPECT_EQ(af->length_ms, 0);
    EXPECT_EQ(af->first_loud_byte, -1);
    // The data offset is the header's byte count; for the MP3 row, whose header text has no
    // digits, that is 0 and the file is expected to hold nothing.
    EXPECT_EQ(af->data_start, static_cast<int64_t>(Hex(c.header).size())) << c.format;
    Close(af);
    EXPECT_EQ(ReadAll(dir_ / "h.wav"), Hex(c.header)) << c.format;
  }
}

// Each refused format name prints its own line and leaves no file. Two paths cannot be created,
// and only the one in a missing directory prints a line.
TEST_F(AudioFileTest, RefusedFormatsCreateNothing) {
  for (const char* format : {"MPEG2  40K", "MPEG2 256K", "MP3   7K", "MP3 401K", "PCM 8Bit", "WAV"}) {
    std::string log;
    EXPECT_FALSE(Create("r.wav", format, 32000, 2, &log)) << format;
    EXPECT_EQ(log, std::string("NEW Invalid Format <") + format + ">\n");
    EXPECT_FALSE(fs::exists(dir_ / "r.wav")) << format;
  }
  testing::internal::CaptureStdout();
  EXPECT_FALSE(AudioFileCreate(".\\relative.wav", "PCM 16Bit", 44100, 2, kAudioOpenRecord));
  EXPECT_FALSE(AudioFileCreate((dir_ / "missing" / "x.wav").string(), "PCM 16Bit", 44100, 2, kAudioOpenRecord));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "NEWFailedCreate <" + (dir_ / "missing" / "x.wav").string() + ">\n");
}

// The debug lines (here the close of a file) appear only when YARO_DEBUG asks for them; the
// lines about failures always do.
TEST_F(AudioFileTest, DebugLinesOnlyWhenAskedFor) {
  // Each YARO_DEBUG value with the close line it should give: unset, empty and "0" give none,
  // while "1" and "yes" do.
  const struct {
    const char* value;  // nullptr: not set
    const char* close_line;
  } cases[] = {{nullptr, ""}, {"", ""}, {"0", ""}, {"1", "MMCloseFile\n"}, {"yes", "MMCloseFile\n"}};
  for (const auto& c : cases) {
    if (c.value) setenv(YARO_DEBUG_ENV, c.value, 1);
    else unsetenv(YARO_DEBUG_ENV);
    // Create captures its own output, so only the release and open lines are seen below.
    AudioFile* af = Create("debug.wav", "PCM 16Bit", 22050, 1);
    ASSERT_TRUE(af);
    testing::internal::CaptureStdout();
    AudioFileRelease(af);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.close_line) << (c.value ? c.value : "(not set)");
    testing::internal::CaptureStdout();
    // A failed open prints its line whatever the setting.
    EXPECT_EQ(AudioFileOpen(PathOf("missing.wav"), kAudioOpenPlay), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "FailedOpen <" + PathOf("missing.wav") + ">\n")
        << (c.value ? c.value : "(not set)");
  }
  // Puts the setting back, since Close in later tests of this process expects the close line.
  setenv(YARO_DEBUG_ENV, "1", 1);
}

// No format, rate or channels gives PCM 16Bit at 11025 Hz, one channel of 16 bits; the 44 in the
// log equals the data_start of a PCM header in the other tests.
TEST_F(AudioFileTest, MissingValuesTakeTheDefaults) {
  std::string log;
  AudioFile* af = Create("d.wav", "", 0, 0, &log);
  ASSERT_TRUE(af);
  EXPECT_STREQ(af->format_name, "PCM 16Bit");
  EXPECT_EQ(af->sample_rate, 11025);
  EXPECT_EQ(af->channels, 1);
  EXPECT_EQ(af->bits, 16);
  EXPECT_EQ(log, "NEWCreate MMIO =44 <" + PathOf("d.wav") + ">\n");
  Close(af);
}

TEST_F(AudioFileTest, SoxReadsTheCreatedHeaders) {
  struct Case {
    const char* format;
    int rate;
    int channels;
  };
  for (const Case& c : {Case{"PCM 16Bit", 44100, 2}, Case{"PCM 16Bit", 32000, 1}, Case{"", 0, 0}}) {
    AudioFile* af = Create("s.wav", c.format, c.rate, c.channels);
    ASSERT_TRUE(af);
    // 4000 samples of value 1000 at two bytes each: 8000 bytes, all stored as PCM.
    Bytes samples = SampleBytes(std::vector<int16_t>(4000, 1000));
    EXPECT_EQ(AudioFileWrite(*af, samples), 8000);
    // Taken before Close releases the object; for the empty case these are the defaults 11025 and
    // 1.
    const std::string expected_rate = std::to_string(af->sample_rate);
    const std::string expected_channels = std::to_string(af->channels);
    Close(af);
    const std::string path = PathOf("s.wav");
    EXPECT_EQ(testsupport::RunProgram({SOX_PROGRAM, "--i", "-t", path}).output, "wav\n");
    EXPECT_EQ(testsupport::RunProgram({SOX_PROGRAM, "--i", "-r", path}).output, expected_rate + "\n");
    EXPECT_EQ(testsupport::RunProgram({SOX_PROGRAM, "--i", "-c", path}).output, expected_channels + "\n");
    EXPECT_EQ(testsupport::RunProgram({SOX_PROGRAM, "--i", "-b", path}).output, "16\n");
    EXPECT_EQ(testsupport::RunProgram({SOX_PROGRAM, "--i", "-e", path}).output, "Signed Integer PCM\n");
  }

  // sox knows neither in-house coding, but finds their tags where a wave reader looks.
  AudioFile* log = Create("log.wav", "PCM LOG", 32000, 1);
  ASSERT_TRUE(log);
  Close(log);
  // With no option sox prints full information; for this file it exits nonzero and names the
  // format tag, which the header tests map to PCM LOG.
  const testsupport::ProgramResult log_info = testsupport::RunProgram({SOX_PROGRAM, "--i", PathOf("log.wav")});
  EXPECT_NE(log_info.exit_code, 0);
  EXPECT_NE(log_info.output.find("Unknown WAV file encoding (type fffd)"), std::string::npos) << log_info.output;
}

// Compares with what the coding's own encoder and decoder make of the signal, since LOG and DELTA
// need not give back the exact samples.
TEST_F(AudioFileTest, BlocksRoundTripInEveryCoding) {
  std::vector<int16_t> signal(4096);
  // Alternating signs with magnitudes (i × 37) mod 20000, all within int16: 0, -37, 74, -111, ...
  for (size_t i = 0; i < signal.size(); ++i)
    signal[i] = static_cast<int16_t>(((i & 1) ? -1 : 1) * static_cast<int>((i * 37) % 20000));

  struct Case {
    const char* format;
    int divisor;
  };
  for (const Case& c : {Case{"PCM 16Bit", 1}, Case{"PCM LOG", 2}, Case{"PCM DELTA", 2}}) {
    AudioFile* rec = Create("b.wav", c.format, 44100, 2);
    ASSERT_TRUE(rec) << c.format;
    Bytes block = SampleBytes(signal);
    // Write returns the bytes stored: 4096 samples are 8192 bytes of PCM but 4096 bytes of LOG or
    // DELTA.
    EXPECT_EQ(AudioFileWrite(*rec, block), static_cast<int>(signal.size() * 2 / c.divisor)) << c.format;
    EXPECT_EQ(rec->bytes_written, static_cast<int>(signal.size() * 2 / c.divisor));
    Close(rec);

    // What the decoder of that coding makes of the encoder's output, in one block.
    std::vector<int16_t> expected(signal.size());
    std::vector<uint8_t> codes(signal.size());
    if (FormatNameIs(c.format, "PCM LOG")) {
      LogEncode(signal, codes);
      LogDecode(codes, expected);
    } else if (FormatNameIs(c.format, "PCM DELTA")) {
      // A new encoder and decoder pair; the comparison below holds only if the file's coding also
      // starts from their initial state.
      DeltaEncoder enc;
      DeltaDecoder dec;
      DeltaEncode(enc, signal, codes);
      DeltaDecode(dec, codes, expected);
    } else {
      expected = signal;
    }

    AudioFile* play = Reopen("b.wav");
    ASSERT_TRUE(play) << c.format;
    EXPECT_STRCASEEQ(play->format_name, c.format);
    EXPECT_EQ(play->divisor, c.divisor);
    // 8292 bytes of 0xAA, 100 more than the decoded signal, so the check below shows that the read
    // zeroes what it does not fill.
    Bytes buffer(signal.size() * 2 + 100, 0xAA);
    // The return is the file bytes consumed (8192 ÷ divisor), while the buffer receives all 8192
    // decoded bytes.
    EXPECT_EQ(AudioFileRead(*play, buffer), static_cast<int>(signal.size() * 2 / c.divisor)) << c.format;
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(signal.size() * 2)), SampleBytes(expected))
        << c.format;
    EXPECT_EQ(Bytes(buffer.end() - 100, buffer.end()), Bytes(100, 0)) << "the rest is silence";
    // At the end of the audio a read gives nothing and silence.
    EXPECT_EQ(AudioFileRead(*play, buffer), 0);
    EXPECT_EQ(buffer, Bytes(buffer.size(), 0));
    Close(play);
  }
}

// An extra reference keeps the file open: the first release prints no close line, and the line
// comes only with the last release, in Close.
TEST_F(AudioFileTest, ReferencesKeepTheFileOpen) {
  AudioFile* af = Create("ref.wav", "PCM 16Bit", 44100, 2);
  ASSERT_TRUE(af);
  AudioFileRetain(af);
  testing::internal::CaptureStdout();
  AudioFileRelease(af);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  Close(af);
}

// Only the missing file prints a line; a name starting with a blank and an empty name are refused
// silently.
TEST_F(AudioFileTest, OpenFailures) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(AudioFileOpen(PathOf("nothing.wav"), kAudioOpenPlay));
  EXPECT_FALSE(AudioFileOpen(" leading-blank.wav", kAudioOpenPlay));
  EXPECT_FALSE(AudioFileOpen("", kAudioOpenPlay));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "FailedOpen <" + PathOf("nothing.wav") + ">\n");
}

}  // namespace
}  // namespace ah_mm
