// Checks on what went to air, shared by the engine and handler tests.
#pragma once
#include <cstddef>
#include <cstdint>

#include "testsupport/audio_handler.h"

namespace ah_mm::test {

// Frames of the air in [from, to) that are not the stereo pair.
inline size_t FramesOtherThan(const testsupport::Air& air, size_t from, size_t to, int16_t left, int16_t right) {
  size_t other = 0;
  for (size_t f = from; f < to && f < air.Frames(); ++f)
    if (air.pcm.samples[2 * f] != left || air.pcm.samples[2 * f + 1] != right) ++other;
  return other;
}

}  // namespace ah_mm::test
