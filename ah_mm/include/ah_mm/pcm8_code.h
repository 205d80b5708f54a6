// The handler's own 8-bit codings of 16-bit audio: "PCM LOG" (each sample as one code byte)
// and "PCM DELTA" (differences to a predictor, as code bytes). Both share one code byte form:
// bit 7 the sign, the low nibble the range of the magnitude, the rest its leading mantissa bits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace ah_mm {

// One 16-bit value as a code byte. −32768 and −32767 share the code of −32767.
uint8_t Pcm8Encode(int16_t value);
// The value a code byte stands for: the magnitude truncated to its kept bits, then signed.
int16_t Pcm8Decode(uint8_t code);

// "PCM LOG": one code per sample. out must hold at least in.size() elements.
void LogEncode(std::span<const int16_t> in, std::span<uint8_t> out);
void LogDecode(std::span<const uint8_t> in, std::span<int16_t> out);

// In place, as the file reads and writes need it: `codes` code bytes at the start of `buffer`
// expand (from the last one backwards) into as many little-endian 16-bit samples; buffer
// must hold 2 × codes bytes. Compressing turns the buffer's samples into codes in its first
// half and returns how many codes were written.
void LogExpandInPlace(std::span<uint8_t> buffer, size_t codes);
size_t LogCompressInPlace(std::span<uint8_t> buffer);

// "PCM DELTA" encoder: two 16-bit predictors used alternately (left and right, or even and
// odd samples of a mono stream), each following what the decoder will rebuild.
struct DeltaEncoder {
  int16_t p = 0;
  int16_t q = 0;
};

// "PCM DELTA" decoder: two accumulators and two drift trackers. Each call is one block; the
// drift correction at its end bleeds off offset built up by truncation and lost bytes.
struct DeltaDecoder {
  int32_t a = 0;
  int32_t b = 0;
  int32_t drift_a = 0;
  int32_t drift_b = 0;
};

// Each state belongs to one stream; two streams never share one.
void DeltaEncode(DeltaEncoder& state, std::span<const int16_t> in, std::span<uint8_t> out);
// Decodes one block (in.size() codes, normally even) into out (at least in.size() elements).
void DeltaDecode(DeltaDecoder& state, std::span<const uint8_t> in, std::span<int16_t> out);
void DeltaExpandInPlace(DeltaDecoder& state, std::span<uint8_t> buffer, size_t codes);
size_t DeltaCompressInPlace(DeltaEncoder& state, std::span<uint8_t> buffer);

}  // namespace ah_mm
