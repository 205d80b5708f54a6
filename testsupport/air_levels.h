// Levels and silences in what went to air: for tests that play files of constant samples, one
// channel per cart, and read the virtual card's air back (see audio_handler.h).
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "testsupport/audio_handler.h"
#include "testsupport/wave.h"

namespace testsupport {

constexpr int16_t kChannelTone = 8000;  // the constant sample of a one-channel file

// A stereo file of `ms` at `rate` whose channel (0 left, 1 right) holds `value`, the other 0.
inline Pcm OneChannel(int rate, int ms, int channel, int16_t value = kChannelTone) {
  Pcm pcm{rate, 2, std::vector<int16_t>(static_cast<size_t>(ms) * static_cast<size_t>(rate) / 1000 * 2, 0)};
  for (size_t i = static_cast<size_t>(channel); i < pcm.samples.size(); i += 2) pcm.samples[i] = value;
  return pcm;
}

// The frame that went to air at a station time (clamped into the air).
inline size_t FrameAt(const Air& air, double station_ms) {
  const double f = (station_ms - static_cast<double>(air.first_ms)) * air.pcm.rate / 1000.0;
  return static_cast<size_t>(std::clamp(f, 0.0, static_cast<double>(air.Frames())));
}

// Station times (ms since 1970) at which a channel sounds after at least `gap_ms` of silence.
inline std::vector<double> ChannelOnsets(const Air& air, int channel, int gap_ms) {
  std::vector<double> onsets;
  const size_t gap = static_cast<size_t>(gap_ms) * static_cast<size_t>(air.pcm.rate) / 1000;
  size_t silent = gap;
  for (size_t f = 0; f < air.Frames(); ++f) {
    if (air.pcm.samples[2 * f + static_cast<size_t>(channel)]) {
      if (silent >= gap) onsets.push_back(air.FrameTime(f));
      silent = 0;
    } else {
      ++silent;
    }
  }
  return onsets;
}

// The station time at which a channel first sounds in [from_ms, to_ms), or -1.
inline double FirstSoundMs(const Air& air, int channel, double from_ms, double to_ms) {
  for (size_t f = FrameAt(air, from_ms); f < FrameAt(air, to_ms); ++f)
    if (air.pcm.samples[2 * f + static_cast<size_t>(channel)]) return air.FrameTime(f);
  return -1;
}

// The level of a channel around a station time, in dB against kChannelTone: the median of the
// window's samples, so a short gap the card may have had does not move it.
inline double ChannelDb(const Air& air, int channel, double station_ms, int window_ms = 20) {
  const size_t from = FrameAt(air, station_ms - window_ms / 2.0);
  const size_t to = FrameAt(air, station_ms + window_ms / 2.0);
  std::vector<int> levels;
  for (size_t f = from; f < to; ++f) levels.push_back(std::abs(air.pcm.samples[2 * f + static_cast<size_t>(channel)]));
  if (levels.empty()) return -200;
  std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
  const int median = levels[levels.size() / 2];
  return median > 0 ? 20 * std::log10(static_cast<double>(median) / kChannelTone) : -200;
}

// The longest stretch between two station times in which both channels are silent: its length
// in ms and the station time at which it ends.
struct Silence {
  double ms = 0;
  double end_ms = 0;
};
inline Silence LongestSilence(const Air& air, double from_ms, double to_ms) {
  size_t longest = 0, run = 0, end = FrameAt(air, from_ms);
  for (size_t f = FrameAt(air, from_ms); f < FrameAt(air, to_ms); ++f) {
    run = air.pcm.samples[2 * f] || air.pcm.samples[2 * f + 1] ? 0 : run + 1;
    if (run > longest) longest = run, end = f;
  }
  return {static_cast<double>(longest) * 1000.0 / air.pcm.rate, air.FrameTime(end)};
}
inline double LongestSilenceMs(const Air& air, double from_ms, double to_ms) { return LongestSilence(air, from_ms, to_ms).ms; }

}  // namespace testsupport
