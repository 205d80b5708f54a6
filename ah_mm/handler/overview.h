// The waveform overview production draws: one peak code per time column of a cart's audio,
// about 3 dB a step, computed from the audio decoded to the station format.
#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "ah_mm/audio_stream.h"

namespace ah_mm {

// The code of a column whose largest high byte is `peak` (0 … 127): 0, 16, 32, … 240.
int OverviewCode(int peak);

// Columns of stereo 16-bit audio: bytes go in, a code comes out at each column boundary.
class OverviewColumns {
 public:
  // `column_bytes` of audio make one column (at least 1).
  explicit OverviewColumns(int64_t column_bytes) : column_bytes_(column_bytes < 1 ? 1 : column_bytes) {}
  // Takes the next bytes of the audio; `emit` receives each finished column's code and returns
  // false to stop. False when stopped.
  bool Take(std::span<const uint8_t> bytes, const std::function<bool(uint8_t)>& emit);

 private:
  int64_t column_bytes_;
  int64_t in_column_ = 0;
  bool odd_ = false;  // the next byte is the high byte of a sample
  int peak_ = 0;
};

// The overview of an open stream (its chain already ends in the station format): blocks of one
// second at `rate`, columns of `column_ms` (below 20: 1000). `emit` takes each code and returns
// false to stop. False when the rate gives no usable block size.
bool OverviewCompute(AudioStream& stream, int rate, int column_ms, const std::function<bool(uint8_t)>& emit);

}  // namespace ah_mm
