// The Layer II decoder on arbitrary bytes: every frame it takes must lie inside the input.
#include <array>
#include <cstdlib>
#include <memory>
#include <span>

#include "ah_mm/mp2_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto decoder = std::make_unique<ah_mm::Mp2Decoder>();
  ah_mm::Mp2DecoderInit(*decoder);
  std::array<int16_t, ah_mm::kMp2FrameValues> pcm;
  const std::span<const uint8_t> input(data, size);
  // Like the play stage: decode a frame where it starts, else drop a byte and look again.
  for (size_t pos = 0; pos < size;) {
    const size_t used = ah_mm::Mp2DecodeFrame(*decoder, input.subspan(pos), pcm);
    if (used > size - pos) std::abort();
    pos += used ? used : 1;
  }
  return 0;
}
