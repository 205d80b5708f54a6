// The first MPEG audio frame header of a raw stream (MPEG-1, MPEG-2 and MPEG-2.5, any layer).
#pragma once
#include <cstdint>
#include <optional>
#include <span>

namespace ah_mm {

struct MpegStreamInfo {
  int bit_rate;     // bits per second
  int sample_rate;  // Hz
  int channels;
};

// Scans for the first 0xFF followed by a byte of 0xE0 or more and reads the header there.
// Free-format and unusable bit rates count as 128 kbit/s, reserved rates and versions as
// 44100 Hz.
std::optional<MpegStreamInfo> FindMpegStreamInfo(std::span<const uint8_t> bytes);

}  // namespace ah_mm
