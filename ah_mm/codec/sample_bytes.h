// 16-bit little-endian samples inside byte buffers, without alignment assumptions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace ah_mm {

inline int16_t LoadSample(std::span<const uint8_t> bytes, size_t index) {
  return static_cast<int16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

inline void StoreSample(std::span<uint8_t> bytes, size_t index, int16_t value) {
  const auto u = static_cast<uint16_t>(value);
  bytes[2 * index] = static_cast<uint8_t>(u & 0xFF);
  bytes[2 * index + 1] = static_cast<uint8_t>(u >> 8);
}

}  // namespace ah_mm
