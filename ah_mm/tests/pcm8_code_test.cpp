// The 8-bit code byte, "PCM LOG" and "PCM DELTA".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ah_mm/pcm8_code.h"

namespace ah_mm {
namespace {

// The magnitude a code keeps: the top bit and the next 4 bits from 0x1000 up, 3 bits below,
// everything under 8.
int KeptMagnitude(int m) {
  // Magnitudes under 8 are kept exactly. For 0x1234 (4660) the top bit is 12, and the value is at
  // least 0x1000, so 4 bits follow it and 8 are dropped: (4660 >> 8) << 8 is 0x1200. For 1000 the
  // top bit is 9, with 3 bits kept and 6 dropped, giving 960.
  if (m < 8) return m;
  int top = 0;
  while ((m >> (top + 1)) != 0) ++top;
  const int mantissa_bits = m >= 0x1000 ? 4 : 3;
  const int dropped = top - mantissa_bits;
  return dropped > 0 ? (m >> dropped) << dropped : m;
}

TEST(Pcm8Code, EveryValueRoundTripsToItsTruncatedMagnitude) {
  for (int v = -32768; v <= 32767; ++v) {
    // -32768 has no positive int16 match; it is expected to code like -32767, both decoding to
    // -0x7C00.
    const int m = v == -32768 ? 32767 : (v < 0 ? -v : v);
    const int expected = v < 0 ? -KeptMagnitude(m) : KeptMagnitude(m);
    // ASSERT stops at the first wrong value instead of printing thousands of failures.
    ASSERT_EQ(Pcm8Decode(Pcm8Encode(static_cast<int16_t>(v))), expected) << "value " << v;
  }
}

TEST(Pcm8Code, CodesOfTheTableRows) {
  struct Row {
    int16_t value;
    uint8_t code;
    int16_t decoded;
  };
  // Negatives set the top code bit: 1000 codes to 0x7E and -1000 to 0xFE, decoding to 960 and
  // -960; 0x7FFF decodes to 0x7C00, the largest magnitude.
  const Row rows[] = {
      {0x7FFF, 0x7F, 0x7C00},  {0x4000, 0x07, 0x4000},  {0x4400, 0x0F, 0x4400},
      {0x2A00, 0x2D, 0x2A00},  {0x1F00, 0x7B, 0x1F00},  {0x1234, 0x13, 0x1200},
      {0x0FFF, 0x71, 0x0F00},  {0x0800, 0x01, 0x0800},  {0x05A5, 0x39, 0x0580},
      {0x03E8, 0x7E, 0x03C0},  {0x01FF, 0x7C, 0x01E0},  {0x00C3, 0x4A, 0x00C0},
      {0x0055, 0x28, 0x0050},  {0x003C, 0x76, 0x003C},  {0x0013, 0x14, 0x0012},
      {0x000D, 0x52, 0x000D},  {0x0005, 0x50, 0x0005},  {0x0000, 0x00, 0x0000},
      {-1000, 0xFE, -960},     {-32767, 0xFF, -0x7C00}, {-32768, 0xFF, -0x7C00},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Pcm8Encode(r.value), r.code) << "value " << r.value;
    EXPECT_EQ(Pcm8Decode(r.code), r.decoded) << "code " << int{r.code};
  }
  // Bit 3 is a mantissa bit only in the wide ranges.
  EXPECT_EQ(Pcm8Decode(0x0F) - Pcm8Decode(0x07), 0x400);
  EXPECT_EQ(Pcm8Decode(0x0D) - Pcm8Decode(0x05), 0x200);
  EXPECT_EQ(Pcm8Decode(0x0B) - Pcm8Decode(0x03), 0x100);
}

TEST(Pcm8Code, EveryCodeIsStableUnderReencoding) {
  // All 256 codes decode to a value that codes back to the same value, so re-encoding a decoded
  // sample loses nothing more.
  for (int c = 0; c < 256; ++c) {
    const int16_t v = Pcm8Decode(static_cast<uint8_t>(c));
    EXPECT_EQ(Pcm8Decode(Pcm8Encode(v)), v) << "code " << c;
  }
}

TEST(PcmLog, InPlaceMatchesTheSampleForm) {
  const std::vector<int16_t> samples = {0, 1000, -1000, 32767, -32768, 0x1234, -7};
  std::vector<uint8_t> codes(samples.size());
  LogEncode(samples, codes);
  EXPECT_EQ(codes, (std::vector<uint8_t>{0x00, 0x7E, 0xFE, 0x7F, 0xFF, 0x13, 0xF0}));

  // Little-endian samples compressed in place, then expanded again in place.
  std::vector<uint8_t> buffer;
  for (int16_t s : samples) {
    buffer.push_back(static_cast<uint8_t>(s & 0xFF));
    buffer.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  // The compressor returns the code count and leaves the codes at the front of the same buffer,
  // one code per two input bytes.
  ASSERT_EQ(LogCompressInPlace(buffer), samples.size());
  EXPECT_TRUE(std::equal(codes.begin(), codes.end(), buffer.begin()));
  // Expanding codes.size() codes in place must give the same little-endian samples as LogDecode.
  LogExpandInPlace(buffer, codes.size());
  std::vector<int16_t> decoded(samples.size());
  LogDecode(codes, decoded);
  for (size_t i = 0; i < decoded.size(); ++i)
    EXPECT_EQ(static_cast<int16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8)), decoded[i]);
}

TEST(PcmDelta, EncoderFollowsItsOwnReconstruction) {
  DeltaEncoder enc;
  const std::vector<int16_t> samples = {1000, -1000, 1100, -900};
  std::vector<uint8_t> codes(samples.size());
  // Left channel: 1000 codes to 0x7E, which decodes to 960, so p becomes 960, not 1000. The next
  // left sample, 1100, differs by 140, which keeps 128 and codes as 0x0A, leaving p at 1088. Right
  // channel: -960 is followed by a difference of 60, kept exactly, so q ends at -900.
  DeltaEncode(enc, samples, codes);
  EXPECT_EQ(codes, (std::vector<uint8_t>{0x7E, 0xFE, 0x0A, 0x76}));
  // Q holds the right channel's predictor after an even count, P the left one.
  EXPECT_EQ(enc.p, 1088);
  EXPECT_EQ(enc.q, -900);

  // The difference wraps in 16 bits: 32767 − (−32768) is −1.
  DeltaEncoder wrap{0, -32768};
  const int16_t loud[] = {0, 32767};
  uint8_t out[2];
  DeltaEncode(wrap, loud, out);
  EXPECT_EQ(out[1], Pcm8Encode(-1));
}

TEST(PcmDelta, DecoderAccumulatesAndBleedsOffDrift) {
  DeltaDecoder dec;
  const uint8_t block1[] = {0x7E, 0xFE, 0x0A, 0x76};
  int16_t out1[4];
  DeltaDecode(dec, block1, out1);
  EXPECT_EQ(std::vector<int16_t>(out1, out1 + 4), (std::vector<int16_t>{960, -960, 1088, -900}));
  // Means 2048/4 = 512 and −1860/4 = −465 become the drift; A and B lose drift/128.
  EXPECT_EQ(dec.drift_a, 512);
  EXPECT_EQ(dec.drift_b, -465);
  // A drops from 1088 by 512/128 = 4 to 1084; B rises from -900 by -465/128, which truncates to
  // -3, to -897.
  EXPECT_EQ(dec.a, 1084);
  EXPECT_EQ(dec.b, -897);

  const uint8_t block2[] = {0x0A, 0x0A};
  int16_t out2[2];
  DeltaDecode(dec, block2, out2);
  // The second block starts from the decayed accumulators: 1084 + 128 = 1212 and -897 + 128 =
  // -769.
  EXPECT_EQ(out2[0], 1212);
  EXPECT_EQ(out2[1], -769);
  EXPECT_EQ(dec.drift_a, 990);   // 512 − 128 + 606
  EXPECT_EQ(dec.drift_b, -733);  // −465 + 116 − 384
  // 1212 less 990/128 (7) gives 1205, and -769 less -733/128 (-5) gives -764.
  EXPECT_EQ(dec.a, 1205);
  EXPECT_EQ(dec.b, -764);
}

TEST(PcmDelta, AccumulatorsClampToTheSymmetricRange) {
  // 32000 + 31744 and -32000 - 31744 both overflow int16; the outputs stop at 32767 and -32767,
  // not -32768.
  DeltaDecoder dec{32000, -32000, 0, 0};
  const uint8_t block[] = {0x7F, 0xFF};
  int16_t out[2];
  DeltaDecode(dec, block, out);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32767);
}

TEST(PcmDelta, InPlaceBlocksMatchTheSampleFormAndTrackTheSignal) {
  // A stereo sawtooth with two periods per block: the rebuilt signal stays close to the original over many blocks.
  constexpr size_t kBlock = 512;
  std::vector<int16_t> signal(kBlock * 16);
  // (i / 2) % 128 gives a 128-frame ramp from -6000 up to 5906 on the left, negated on the right;
  // a 512-sample block is 256 frames, two ramps.
  for (size_t i = 0; i < signal.size(); ++i)
    signal[i] = static_cast<int16_t>(((i & 1) ? -1 : 1) * (12000 * ((i / 2) % 128) / 128 - 6000));

  // The span and in-place forms have their own encoders and decoders, each carrying state across
  // all 16 blocks, so both must keep the same state from block to block.
  DeltaEncoder enc_span;
  DeltaEncoder enc_buffer;
  DeltaDecoder dec_span;
  DeltaDecoder dec_buffer;
  int max_error = 0;
  for (size_t start = 0; start < signal.size(); start += kBlock) {
    std::span<const int16_t> in(signal.data() + start, kBlock);
    std::vector<uint8_t> codes(kBlock);
    DeltaEncode(enc_span, in, codes);
    std::vector<int16_t> decoded(kBlock);
    DeltaDecode(dec_span, codes, decoded);

    std::vector<uint8_t> buffer(2 * kBlock);
    for (size_t i = 0; i < kBlock; ++i) {
      buffer[2 * i] = static_cast<uint8_t>(in[i] & 0xFF);
      buffer[2 * i + 1] = static_cast<uint8_t>((in[i] >> 8) & 0xFF);
    }
    ASSERT_EQ(DeltaCompressInPlace(enc_buffer, buffer), kBlock);
    // The in-place compression must give exactly the span form's codes.
    ASSERT_TRUE(std::equal(codes.begin(), codes.end(), buffer.begin()));
    DeltaExpandInPlace(dec_buffer, buffer, kBlock);
    for (size_t i = 0; i < kBlock; ++i) {
      ASSERT_EQ(static_cast<int16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8)), decoded[i]);
      max_error = std::max(max_error, std::abs(decoded[i] - in[i]));
    }
  }
  EXPECT_LT(max_error, 400);
}

}  // namespace
}  // namespace ah_mm
