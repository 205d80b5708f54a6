// A sound card's output as a bus sees it: one stereo 16-bit stream at the station rate, written
// one period at a time, that knows at which station time each frame it takes goes to air.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ah_mm {

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  // Queues one period of interleaved stereo frames, blocking while the device's queue is full.
  // False when the device failed (the bus stops until the handler opens a device for it again).
  virtual bool Write(std::span<const int16_t> frames) = 0;
  // The station time (ms since 1970, with fractions) at which the next frame written goes to air.
  virtual double NextFrameAirTime() const = 0;
  // Underruns so far (the device ran dry and played silence).
  virtual uint32_t Underruns() const = 0;
  // Ends the output; what is queued is played or dropped as the device does.
  virtual void Close() = 0;
};

// How a bus asks for its device.
struct OutputSettings {
  int rate = 48000;
  int period_frames = 1024;
  int queued_periods = 3;
};

// The virtual play card's own settings (ah_mm.cfg).
struct VirtualPlaySettings {
  std::string air_wave;        // system path of the WAV file the air goes to; empty: none
  std::string silence_log;     // system path of the silence log; empty: none
  int silence_ms = 2000;       // stretches quieter than -50 dBFS longer than this are logged
  bool as_fast_as_it_can = false;  // not paced by the clock (benchmarks)
  std::shared_ptr<struct VirtualMeters> meters;  // the peak of each period played goes here
};

// The virtual play card: consumes audio paced by the station clock.
std::unique_ptr<OutputDevice> VirtualPlayOpen(const OutputSettings& output, const VirtualPlaySettings& settings);

}  // namespace ah_mm
