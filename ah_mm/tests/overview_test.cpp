// The waveform overview of a file of known levels: each column's code follows the loudest high
// byte of its audio, in steps of about 3 dB, and only whole columns are produced.
#include <gtest/gtest.h>

#include <vector>

#include "ah_mm/codec_chain.h"
#include "ah_mm/handler/overview.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wave.h"

namespace ah_mm {
namespace {

constexpr int kRate = 48000;
constexpr int kColumnMs = 100;
constexpr int kColumnFrames = kRate * kColumnMs / 1000;

struct Level {
  int16_t left;
  int16_t right;
  int code;
};

// One column each; the high byte's size decides, whichever channel and sign carries it.
constexpr Level kLevels[] = {
    {0, 0, 0},
    {1 * 256 + 255, 0, 0},             // high byte 1
    {2 * 256, 0, 16},
    {0, -3 * 256, 32},
    {4 * 256, 5 * 256 + 200, 48},
    {6 * 256, 0, 64},
    {0, -9 * 256, 80},
    {10 * 256, 0, 96},
    {13 * 256, -12 * 256, 112},
    {19 * 256, 0, 128},
    {26 * 256, 0, 144},
    {-37 * 256, 0, 160},
    {51 * 256, 0, 176},
    {73 * 256, 0, 192},
    {0, 102 * 256, 208},
    {32767, -32767, 208},             // full scale: high byte 127, the loudest code there is
    {-32768, 0, 0},                   // −128 has no size of its own
    {-32768, 5 * 256, 48},
};

class OverviewTest : public ::testing::Test {
 protected:
  void SetUp() override { codecs_ = CodecRegistryCreate("."); }
  void TearDown() override { CodecRegistryDestroy(codecs_); }

  // The codes of a file, at most `wanted` of them.
  std::vector<int> Codes(const testsupport::Pcm& pcm, int column_ms, size_t wanted = 1000000) {
    const auto path = dir_.path() / "levels.wav";
    EXPECT_TRUE(testsupport::WriteWave(path, pcm));
    AudioStream stream;
    stream.file = AudioFileOpen(path.string(), kAudioOpenPlay);
    EXPECT_TRUE(stream.file);
    std::vector<int> codes;
    if (!stream.file) return codes;
    stream.state = kStreamPlay;
    EXPECT_GE(CodecChainBuild(*codecs_, stream), 0);
    EXPECT_TRUE(OverviewCompute(stream, kRate, column_ms, [&](uint8_t code) {
      codes.push_back(code);
      return codes.size() < wanted;
    }));
    CodecChainClose(stream);
    AudioFileRelease(stream.file);
    return codes;
  }

  testsupport::TempDir dir_{"ah-mm-overview"};
  CodecRegistry* codecs_ = nullptr;
};

testsupport::Pcm KnownLevels(double tail_columns) {
  testsupport::Pcm pcm{kRate, 2, {}};
  for (const Level& level : kLevels)
    for (int f = 0; f < kColumnFrames; ++f) pcm.samples.insert(pcm.samples.end(), {level.left, level.right});
  // A part of a further, loud column: the file ends before its boundary.
  for (int f = 0; f < kColumnFrames * tail_columns; ++f) pcm.samples.insert(pcm.samples.end(), {20000, 20000});
  return pcm;
}

TEST_F(OverviewTest, EachColumnCodesItsLoudestHighByteAndAPartColumnAtTheEndIsNotProduced) {
  const std::vector<int> codes = Codes(KnownLevels(0.5), kColumnMs);
  ASSERT_EQ(codes.size(), std::size(kLevels));
  for (size_t i = 0; i < codes.size(); ++i)
    EXPECT_EQ(codes[i], kLevels[i].code) << "column " << i << " left " << kLevels[i].left << " right " << kLevels[i].right;
}

TEST_F(OverviewTest, ColumnsBelow20MsAreOneSecondWideAndTheConsumerCanStopEarly) {
  const testsupport::Pcm pcm = KnownLevels(0);  // 1.8 s: one whole second, its loudest byte 19
  EXPECT_EQ(Codes(pcm, 19), (std::vector<int>{128}));
  EXPECT_EQ(Codes(pcm, 0), (std::vector<int>{128}));
  EXPECT_EQ(Codes(pcm, -5), (std::vector<int>{128}));
  EXPECT_EQ(Codes(pcm, kColumnMs, 3).size(), 3u);
  // Columns narrower than a block and wider than the file.
  EXPECT_EQ(Codes(pcm, 20).size(), std::size(kLevels) * 5);
  EXPECT_TRUE(Codes(pcm, 1 << 30).empty());
}

TEST(OverviewCodeTest, RatesWithoutAUsableBlockSizeProduceNothing) {
  AudioStream stream;
  int calls = 0;
  for (int rate : {0, 249, 75001, -48000}) {
    EXPECT_FALSE(OverviewCompute(stream, rate, 100, [&](uint8_t) { return ++calls > 0; })) << rate;
  }
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace ah_mm
