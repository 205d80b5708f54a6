// "PCM DELTA" encoding and decoding speed against a plain 16-bit copy.
#include <span>

#include "ah_mm/pcm8_code.h"
#include "pcm8_codec_bench.h"

int main() {
  RunCodecBench(
      "delta_codec",
      [](const std::vector<int16_t>& in, std::vector<uint8_t>& out) {
        // One encoder state spans the whole loop and is handed to every block, so the blocks are
        // coded as one stream rather than each from a fresh state.
        ah_mm::DeltaEncoder state;
        for (size_t at = 0; at < in.size(); at += kCodecBlock) {
          // The last block may be shorter. The output spans sit at the same offsets as the input,
          // one byte per sample.
          const size_t n = std::min(kCodecBlock, in.size() - at);
          ah_mm::DeltaEncode(state, std::span(in.data() + at, n), std::span(out.data() + at, n));
        }
      },
      [](const std::vector<uint8_t>& in, std::vector<int16_t>& out) {
        ah_mm::DeltaDecoder state;
        for (size_t at = 0; at < in.size(); at += kCodecBlock) {
          const size_t n = std::min(kCodecBlock, in.size() - at);
          ah_mm::DeltaDecode(state, std::span(in.data() + at, n), std::span(out.data() + at, n));
        }
      });
  return 0;
}
