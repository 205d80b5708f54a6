// The DELTA decoder on arbitrary code bytes and block sizes: the in-place form must match the
// sample form, block for block.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ah_mm/pcm8_code.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t block = 1 + (data[0] | (data[1] << 8)) % 4096;
  const std::span<const uint8_t> codes(data + 2, size - 2);

  ah_mm::DeltaDecoder span_state;
  ah_mm::DeltaDecoder buffer_state;
  for (size_t start = 0; start < codes.size(); start += block) {
    const std::span<const uint8_t> part = codes.subspan(start, std::min(block, codes.size() - start));
    std::vector<int16_t> samples(part.size());
    ah_mm::DeltaDecode(span_state, part, samples);

    std::vector<uint8_t> buffer(2 * part.size());
    std::copy(part.begin(), part.end(), buffer.begin());
    ah_mm::DeltaExpandInPlace(buffer_state, buffer, part.size());
    if (std::memcmp(buffer.data(), samples.data(), buffer.size()) != 0) std::abort();
  }
  if (std::memcmp(&span_state, &buffer_state, sizeof span_state) != 0) std::abort();
  return 0;
}
