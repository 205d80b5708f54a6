// The shared code byte of "PCM LOG" and "PCM DELTA", and the LOG coding itself.
#include "ah_mm/pcm8_code.h"

#include <array>
#include <cassert>

#include "sample_bytes.h"

namespace ah_mm {

namespace {

// Magnitudes of 0x1000 and more keep four mantissa bits (bit 3 of the code is one of them);
// below that three bits sit in bits 4–6 and the low nibble names the range.
struct Range {
  int floor;    // lowest magnitude of the range
  int shift;    // how far the kept mantissa bits lie above bit 0 of the magnitude
  uint8_t low;  // the range's bits in the low nibble
};

constexpr Range kWideRanges[] = {{0x4000, 10, 0x7}, {0x2000, 9, 0x5}, {0x1000, 8, 0x3}};
constexpr Range kNarrowRanges[] = {
    {0x0800, 8, 0x1}, {0x0400, 7, 0x9}, {0x0200, 6, 0xE}, {0x0100, 5, 0xC}, {0x0080, 4, 0xA},
    {0x0040, 3, 0x8}, {0x0020, 2, 0x6}, {0x0010, 1, 0x4}, {0x0008, 0, 0x2}, {0x0000, 0, 0x0}};

constexpr uint8_t EncodeMagnitude(int m) {
  for (const Range& r : kWideRanges)
    if (m >= r.floor) return static_cast<uint8_t>((((m >> r.shift) & 0xF) << 3) | r.low);
  for (const Range& r : kNarrowRanges)
    if (m >= r.floor) return static_cast<uint8_t>((((m >> r.shift) & 0x7) << 4) | r.low);
  return 0;
}

constexpr int DecodeMagnitude(uint8_t code) {
  const int wide = code & 0x78;
  const int narrow = code & 0x70;
  switch (code & 0x0F) {
    case 0x7: case 0xF: return 0x4000 + (wide << 7);
    case 0x5: case 0xD: return 0x2000 + (wide << 6);
    case 0x3: case 0xB: return 0x1000 + (wide << 5);
    case 0x1: return 0x0800 + (narrow << 4);
    case 0x9: return 0x0400 + (narrow << 3);
    case 0xE: return 0x0200 + (narrow << 2);
    case 0xC: return 0x0100 + (narrow << 1);
    case 0xA: return 0x0080 + narrow;
    case 0x8: return 0x0040 + (narrow >> 1);
    case 0x6: return 0x0020 + (narrow >> 2);
    case 0x4: return 0x0010 + (narrow >> 3);
    case 0x2: return 0x0008 + (narrow >> 4);
    default: return narrow >> 4;  // 0x0
  }
}

constexpr uint8_t EncodeValue(int16_t value) {
  if (value >= 0) return EncodeMagnitude(value);
  const int m = value <= -32767 ? 32767 : -value;
  return static_cast<uint8_t>(0x80 | EncodeMagnitude(m));
}

constexpr int16_t DecodeValue(uint8_t code) {
  const int m = DecodeMagnitude(code);
  return static_cast<int16_t>((code & 0x80) ? -m : m);
}

// Both directions as tables: a code per 16-bit value (built when the library loads; too many
// steps for every compiler's constant evaluation), a value per code (built when it compiles).
const auto kEncodeTable = [] {
  std::array<uint8_t, 65536> t{};
  for (int v = -32768; v < 32768; ++v) t[static_cast<uint16_t>(v)] = EncodeValue(static_cast<int16_t>(v));
  return t;
}();

constexpr auto kDecodeTable = [] {
  std::array<int16_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = DecodeValue(static_cast<uint8_t>(c));
  return t;
}();

}  // namespace

uint8_t Pcm8Encode(int16_t value) { return kEncodeTable[static_cast<uint16_t>(value)]; }

int16_t Pcm8Decode(uint8_t code) { return kDecodeTable[code]; }

void LogEncode(std::span<const int16_t> in, std::span<uint8_t> out) {
  assert(out.size() >= in.size());
  for (size_t i = 0; i < in.size(); ++i) out[i] = Pcm8Encode(in[i]);
}

void LogDecode(std::span<const uint8_t> in, std::span<int16_t> out) {
  assert(out.size() >= in.size());
  for (size_t i = 0; i < in.size(); ++i) out[i] = Pcm8Decode(in[i]);
}

void LogExpandInPlace(std::span<uint8_t> buffer, size_t codes) {
  assert(buffer.size() >= 2 * codes);
  // Backwards, so that no code is overwritten before it is read.
  for (size_t i = codes; i-- > 0;) StoreSample(buffer, i, Pcm8Decode(buffer[i]));
}

size_t LogCompressInPlace(std::span<uint8_t> buffer) {
  const size_t samples = buffer.size() / 2;
  for (size_t i = 0; i < samples; ++i) buffer[i] = Pcm8Encode(LoadSample(buffer, i));
  return samples;
}

}  // namespace ah_mm
