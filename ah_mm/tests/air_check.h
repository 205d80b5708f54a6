// Checks on what went to air, shared by the engine and handler tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "testsupport/audio_handler.h"

namespace ah_mm::test {

// What a ring at 0 dB makes of an input sample: 255/256 of it.
inline int16_t AtZeroDb(int16_t sample) { return static_cast<int16_t>((sample * 255) >> 8); }

// Samples of the output from `first` on that are not the input at 0 dB (the output must hold
// the whole input from there).
inline size_t SamplesOffZeroDb(std::span<const int16_t> output, size_t first, std::span<const int16_t> input) {
  size_t off = 0;
  for (size_t i = 0; i < input.size(); ++i)
    if (output[first + i] != AtZeroDb(input[i])) ++off;
  return off;
}

// Frames of the air in [from, to) that are not the stereo pair.
inline size_t FramesOtherThan(const testsupport::Air& air, size_t from, size_t to, int16_t left, int16_t right) {
  size_t other = 0;
  for (size_t f = from; f < to && f < air.Frames(); ++f)
    if (air.pcm.samples[2 * f] != left || air.pcm.samples[2 * f + 1] != right) ++other;
  return other;
}

}  // namespace ah_mm::test
