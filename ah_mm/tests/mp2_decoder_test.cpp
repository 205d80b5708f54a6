// The Layer II decoder against libmpg123, on streams made by twolame from synthesised audio.
#include <gtest/gtest.h>
#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ah_mm/mp2_decoder.h"
#include "testsupport/child.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wave.h"

namespace ah_mm {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sines, a sweep and noise, well below full scale, different in each channel.
void WriteTestWave(const fs::path& path, int rate, int channels, double seconds) {
  // The fixed seed makes each run encode the same audio. The peak of 0.25 + 0.2 + 0.12 + 0.08 =
  // 0.65 keeps every sample well inside int16.
  testsupport::Pcm pcm{rate, channels, {}};
  const auto frames = static_cast<size_t>(rate * seconds);
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  for (size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / rate;
    for (int ch = 0; ch < channels; ++ch) {
      const double sweep = std::sin(2 * M_PI * (100 + 2000 * t) * t * (ch + 1));
      const double x = 0.25 * std::sin(2 * M_PI * (440 + 110 * ch) * t) + 0.2 * sweep +
                       0.12 * std::sin(2 * M_PI * 6000 * t) + 0.08 * noise(rng);
      pcm.samples.push_back(static_cast<int16_t>(std::lround(x * 32767)));
    }
  }
  ASSERT_TRUE(testsupport::WriteWave(path, pcm));
}

// Reference decode: libmpg123 to float stereo, scaled to 16-bit units.
std::vector<double> DecodeWithMpg123(const fs::path& path, int rate) {
  // Only stereo 32-bit float at `rate` is accepted, so mono streams come back as two channels,
  // matching the length of our output.
  std::vector<double> out;
  mpg123_handle* mh = mpg123_new(nullptr, nullptr);
  EXPECT_NE(mh, nullptr);
  if (!mh) return out;
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_FORCE_STEREO | MPG123_FORCE_FLOAT | MPG123_QUIET, 0);
  mpg123_format_none(mh);
  mpg123_format(mh, rate, MPG123_STEREO, MPG123_ENC_FLOAT_32);
  EXPECT_EQ(mpg123_open(mh, path.c_str()), MPG123_OK);
  std::vector<float> buffer(8192);
  for (;;) {
    size_t done = 0;
    const int rc = mpg123_read(mh, buffer.data(), buffer.size() * sizeof(float), &done);
    for (size_t i = 0; i < done / sizeof(float); ++i) out.push_back(buffer[i] * 32768.0);
    // The samples of the read that ends the stream are kept before the loop stops.
    if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;
  }
  mpg123_close(mh);
  mpg123_delete(mh);
  return out;
}

// Each frame consumes `used` bytes and adds `kMp2FrameValues` samples. A return of 0, at the end
// or on a refused frame, stops the loop, and `frames` counts only the frames decoded.
std::vector<int16_t> DecodeWithOurs(const std::vector<uint8_t>& stream, size_t& frames) {
  auto decoder = std::make_unique<Mp2Decoder>();
  Mp2DecoderInit(*decoder);
  std::vector<int16_t> out;
  std::array<int16_t, kMp2FrameValues> pcm;
  frames = 0;
  for (size_t pos = 0; pos < stream.size();) {
    const size_t used = Mp2DecodeFrame(*decoder, std::span(stream).subspan(pos), pcm);
    if (used == 0) break;
    out.insert(out.end(), pcm.begin(), pcm.end());
    pos += used;
    ++frames;
  }
  return out;
}

struct StreamCase {
  const char* name;
  int rate;
  int channels;
  const char* mode;  // twolame's -m letter
  int kbps;
  bool crc;
};

class Mp2AgainstMpg123 : public ::testing::TestWithParam<StreamCase> {
 protected:
  static void SetUpTestSuite() { mpg123_init(); }
};

TEST_P(Mp2AgainstMpg123, AgreesToEightyDecibels) {
  const StreamCase& c = GetParam();
  const testsupport::TempDir temp("ah_mm_mp2");
  const fs::path& dir = temp.path();
  const fs::path wav = dir / (std::string(c.name) + ".wav");
  const fs::path mp2 = dir / (std::string(c.name) + ".mp2");
  WriteTestWave(wav, c.rate, c.channels, 3.0);
  std::vector<std::string> args = {TWOLAME_PROGRAM, "--quiet", "-b", std::to_string(c.kbps),
                                   "-m", c.mode};
  if (c.crc) args.push_back("-p");
  args.push_back(wav.string());
  args.push_back(mp2.string());
  const testsupport::ProgramResult encoded = testsupport::RunProgram(args);
  ASSERT_EQ(encoded.exit_code, 0) << "twolame failed for " << c.name << ": " << encoded.output;

  const std::vector<uint8_t> stream = ReadAll(mp2);
  Mp2FrameHeader h;
  ASSERT_TRUE(Mp2ParseHeader(stream, h));
  EXPECT_EQ(h.sample_rate, c.rate);
  EXPECT_EQ(h.bitrate_kbps, c.kbps);
  EXPECT_EQ(h.has_crc, c.crc);

  size_t frames = 0;
  const std::vector<int16_t> ours = DecodeWithOurs(stream, frames);
  const std::vector<double> reference = DecodeWithMpg123(mp2, c.rate);
  // Three seconds give about 83 frames at 32 kHz (96000 / 1152) and about 115 at 44.1 kHz, so 80
  // is just below the fewest.
  ASSERT_GT(frames, 80u);
  ASSERT_EQ(ours.size(), frames * kMp2FrameValues);
  ASSERT_EQ(reference.size(), ours.size());

  double signal = 0;
  double error = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    // The float reference can pass full scale, so it is held to the int16 range our decoder can
    // produce.
    const double r = std::clamp(reference[i], -32768.0, 32767.0);
    signal += r * r;
    error += (r - ours[i]) * (r - ours[i]);
  }
  // The 1e-9 floor keeps identical output from dividing by zero.
  const double snr = 10 * std::log10(signal / std::max(error, 1e-9));
  std::printf("[ SNR ] %-26s %6.2f dB (%zu frames)\n", c.name, snr, frames);
  EXPECT_GE(snr, 80.0) << c.name;
  fs::remove_all(dir);
}

// The cases cover all three MPEG-1 rates, the s/j/d/m modes, bit rates from 32 to 384 and streams
// with and without CRC.
const StreamCase kStreams[] = {
    {"stereo_44k1_192k", 44100, 2, "s", 192, false},
    {"joint_44k1_128k_crc", 44100, 2, "j", 128, true},
    {"joint_44k1_96k", 44100, 2, "j", 96, false},
    {"stereo_48k_256k_crc", 48000, 2, "s", 256, true},
    {"joint_48k_112k", 48000, 2, "j", 112, false},
    {"dual_48k_192k", 48000, 2, "d", 192, false},
    {"joint_32k_64k", 32000, 2, "j", 64, false},
    {"stereo_32k_384k_crc", 32000, 2, "s", 384, true},
    {"mono_44k1_96k", 44100, 1, "m", 96, false},
    {"mono_48k_48k_crc", 48000, 1, "m", 48, true},
    {"mono_32k_32k", 32000, 1, "m", 32, false},
    {"mono_32k_64k_crc", 32000, 1, "m", 64, true},
};

INSTANTIATE_TEST_SUITE_P(Streams, Mp2AgainstMpg123, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Mp2Decoder, RefusesWhatIsNotAnMpeg1Layer2Frame) {
  auto decoder = std::make_unique<Mp2Decoder>();
  std::array<int16_t, kMp2FrameValues> pcm;
  pcm.fill(77);
  // 44.1 kHz, 128 kbit/s, no padding: 417 bytes.
  std::vector<uint8_t> frame(417, 0);
  // Under MPEG audio header layout these bytes give sync, MPEG-1, Layer II without CRC, bit-rate
  // index 8 (128 kbit/s), 44.1 kHz, no padding and mono.
  frame[0] = 0xFF;
  frame[1] = 0xFD;
  frame[2] = 0x80;
  frame[3] = 0xC0;
  // With `magic` cleared, the decoder refuses frames until `Mp2DecoderInit`.
  decoder->magic = 0;
  EXPECT_EQ(Mp2DecodeFrame(*decoder, frame, pcm), 0u) << "state never initialised";
  Mp2DecoderInit(*decoder);
  EXPECT_EQ(Mp2DecodeFrame(*decoder, std::span(frame).first(416), pcm), 0u) << "frame cut short";
  struct Bad {
    int byte;
    uint8_t value;
  };
  // In turn these break the sync, then select Layer III, MPEG-2, MPEG-2.5, the free-format
  // bit-rate index, the reserved bit-rate index and the reserved sample rate.
  for (const Bad b : {Bad{0, 0xFE}, Bad{1, 0xFB}, Bad{1, 0xF5}, Bad{1, 0xE5}, Bad{2, 0x00},
                      Bad{2, 0xF0}, Bad{2, 0x8C}}) {
    std::vector<uint8_t> bad = frame;
    bad[static_cast<size_t>(b.byte)] = b.value;
    EXPECT_EQ(Mp2DecodeFrame(*decoder, bad, pcm), 0u) << "byte " << b.byte << " = " << int{b.value};
  }
  EXPECT_EQ(pcm[0], 77) << "a refused frame writes nothing";
  // The valid one: silence, and its length with the padding bit added.
  EXPECT_EQ(Mp2DecodeFrame(*decoder, frame, pcm), 417u);
  EXPECT_EQ(pcm[0], 0);
  // 0x82 sets the padding bit, which adds one byte, so the buffer grows by one to hold the whole
  // 418-byte frame.
  frame[2] = 0x82;
  frame.push_back(0);
  EXPECT_EQ(Mp2DecodeFrame(*decoder, frame, pcm), 418u);
}

}  // namespace
}  // namespace ah_mm
