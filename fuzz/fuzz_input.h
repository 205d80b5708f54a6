// What a fuzz target reads from its input: bytes, whole words, words that are mostly small or
// one of the target's own limits, and short texts. An input that runs out reads as zeros.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace fuzz {

// How Word() chooses: a mode byte below `small_below` gives a small signed value, below
// `limits_below` one of the limits, else a whole word from the input.
struct WordShares {
  uint8_t small_below;
  uint8_t limits_below;
};

struct Input {
  const uint8_t* data;
  size_t size;

  uint8_t Byte() {
    if (!size) return 0;
    --size;
    return *data++;
  }
  intptr_t Raw() {
    intptr_t value = 0;
    const size_t n = std::min(size, sizeof value);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
  }
  intptr_t Word(std::span<const intptr_t> limits, WordShares shares) {
    const uint8_t mode = Byte();
    if (mode < shares.small_below) return static_cast<int8_t>(Byte());
    if (mode < shares.limits_below) return limits[Byte() % limits.size()];
    return Raw();
  }
  // Up to length_modulus − 1 bytes, as many as the next byte says.
  std::string Text(size_t length_modulus) {
    const size_t n = std::min<size_t>(Byte() % length_modulus, size);
    std::string text(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return text;
  }
};

}  // namespace fuzz
