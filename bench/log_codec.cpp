// "PCM LOG" encoding and decoding speed against a plain 16-bit copy.
#include <span>

#include "ah_mm/pcm8_code.h"
#include "pcm8_codec_bench.h"

int main() {
  // RunCodecBench sizes the code buffer to the sample count, so each block's n samples map to n
  // codes at the same offset, and decoding writes back to the same positions.
  RunCodecBench(
      "log_codec",
      [](const std::vector<int16_t>& in, std::vector<uint8_t>& out) {
        for (size_t at = 0; at < in.size(); at += kCodecBlock) {
          // The last block is shorter: kCodecSamples is 57,600,000, which is 7031 full blocks of
          // 8192 plus 2048.
          const size_t n = std::min(kCodecBlock, in.size() - at);
          ah_mm::LogEncode(std::span(in.data() + at, n), std::span(out.data() + at, n));
        }
      },
      [](const std::vector<uint8_t>& in, std::vector<int16_t>& out) {
        for (size_t at = 0; at < in.size(); at += kCodecBlock) {
          const size_t n = std::min(kCodecBlock, in.size() - at);
          ah_mm::LogDecode(std::span(in.data() + at, n), std::span(out.data() + at, n));
        }
      });
  return 0;
}
