// A sound card's input for a recording: 16-bit interleaved samples at the recording's rate and
// channel count, taken as the station clock runs.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ah_mm {

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // Samples the device has recorded since it started and not yet handed out.
  virtual size_t Available() = 0;
  // Hands out the next samples (at most what is available): the count given.
  virtual size_t Read(std::span<int16_t> samples) = 0;
  // Times the device overran (audio was lost because it was not read in time).
  virtual uint32_t Overruns() const { return 0; }
};

// An ALSA capture device at the recording's rate and channel count; null (and the reason on the
// console) when it refuses them. An overrun is recovered and counted; a device that delivers
// faster than a card could (a file or the null device) is held to the wall clock.
std::unique_ptr<InputDevice> AlsaRecordOpen(const std::string& name, int rate, int channels);

// The virtual record card: plays a 16-bit PCM WAV file (its channels mapped to the
// recording's; empty path or an unreadable file: silence, and silence after its end) into the
// recording, as fast as the station clock runs from the moment of opening.
// The peak of what each read hands out goes to `meters` when given.
std::unique_ptr<InputDevice> VirtualRecordOpen(const std::string& wave_path, int rate, int channels,
                                               std::shared_ptr<struct VirtualMeters> meters = nullptr);

}  // namespace ah_mm
