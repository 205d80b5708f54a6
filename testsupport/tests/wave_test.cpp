// Wave files as the audio tests will write and read them: a round trip keeps every sample, and
// a file that is not 16-bit PCM, or is cut short, is refused rather than half read.
#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"
#include "testsupport/wave.h"

namespace {

TEST(Wave, RoundTripKeepsEverySample) {
  testsupport::TempDir dir("wave-test");
  const testsupport::Pcm tone = testsupport::Tone(22050, 2, 0.2);
  ASSERT_TRUE(testsupport::WriteWave(dir / "tone.wav", tone));
  testsupport::Pcm back;
  ASSERT_TRUE(testsupport::ReadWave(dir / "tone.wav", back));
  EXPECT_EQ(back.rate, 22050);
  EXPECT_EQ(back.channels, 2);
  EXPECT_EQ(back.samples, tone.samples);
  EXPECT_DOUBLE_EQ(back.Seconds(), 0.2);
}

TEST(Wave, DamagedOrForeignFilesAreRefused) {
  testsupport::TempDir dir("wave-test");
  ASSERT_TRUE(testsupport::WriteWave(dir / "tone.wav", testsupport::Tone(8000, 1, 0.01)));
  const std::string whole = dir.Read("tone.wav");
  std::string eight_bit = whole;
  eight_bit[34] = 8;  // bits per sample
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"no RIFF", "JUNK" + whole.substr(4)},
      {"data cut short", whole.substr(0, whole.size() - 10)},
      {"header only", whole.substr(0, 20)},
      {"8-bit coding", eight_bit},
  };
  for (const auto& c : cases) {
    dir.Write("bad.wav", c.bytes);
    testsupport::Pcm pcm;
    EXPECT_FALSE(testsupport::ReadWave(dir / "bad.wav", pcm)) << c.name;
  }
  testsupport::Pcm missing;
  EXPECT_FALSE(testsupport::ReadWave(dir / "missing.wav", missing));
}

}  // namespace
