/*
 * Delivers a 16-bit PCM WAV file the way a recording card would: samples become due at the pace of
 * the runtime clock since the device was made. Silence follows once the file runs out, or from the
 * start when there is none. WaveSamples reads and converts the whole file up front; Available and
 * Read then hand its samples out in order.
 */
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ah_mm/device/input_device.h"
#include "ah_mm/device/mixer.h"
#include "yaro/clock.h"

namespace ah_mm {
namespace {

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The samples of a 16-bit PCM WAV file mapped to `channels`; empty when it is not one.
std::vector<int16_t> WaveSamples(const std::string& path, int channels) {
  std::ifstream in(path, std::ios::binary);
  // An unreadable file gives an empty buffer, which the check below turns into no samples.
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) || std::memcmp(file.data() + 8, "WAVE", 4)) return {};
  int source_channels = 0;
  for (size_t at = 12; at + 8 <= file.size();) {
    // A chunk claiming more than the file holds is cut to what remains, so a truncated file still
    // yields the samples it has.
    const size_t size = std::min<size_t>(Get32(file.data() + at + 4), file.size() - at - 8);
    const uint8_t* body = file.data() + at + 8;
    if (!std::memcmp(file.data() + at, "fmt ", 4) && size >= 16) {
      // Anything but format tag 1 at 16 bits per sample makes the whole file unusable.
      if (Get16(body) != 1 || Get16(body + 14) != 16) return {};
      source_channels = Get16(body + 2);
    } else if (!std::memcmp(file.data() + at, "data", 4) && source_channels > 0) {
      const size_t frames = size / 2 / static_cast<size_t>(source_channels);
      std::vector<int16_t> out(frames * static_cast<size_t>(channels));
      for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
          // Channels beyond those of the source repeat its last one: mono to stereo copies each
          // sample to both sides, and stereo to mono keeps only the left.
          const int from = std::min(c, source_channels - 1);
          out[f * channels + c] = static_cast<int16_t>(Get16(body + 2 * (f * source_channels + from)));
        }
      return out;
    }
    // Chunk bodies are padded to an even length.
    at += 8 + size + (size & 1);
  }
  return {};
}

class VirtualRecord final : public InputDevice {
 public:
  VirtualRecord(const std::string& path, int rate, int channels, std::shared_ptr<VirtualMeters> meters)
      : meters_(std::move(meters)),
        samples_(path.empty() ? std::vector<int16_t>{} : WaveSamples(path, channels)),
        rate_(rate),
        channels_(channels),
        started_ms_(YaroClockNow()) {}

  size_t Available() override {
    // Samples due so far: at 48000 Hz and two channels, 250 ms after construction gives 12000
    // frames, 24000 samples, less those already handed out.
    const int64_t frames = (YaroClockNow() - started_ms_) * rate_ / 1000;
    return static_cast<size_t>(std::max<int64_t>(0, frames * channels_ - static_cast<int64_t>(handed_)));
  }
  size_t Read(std::span<int16_t> out) override {
    const size_t count = std::min(out.size(), Available());
    // Past the end of the file every sample is zero, so Read never comes up short of what
    // Available promised.
    for (size_t i = 0; i < count; ++i, ++handed_) out[i] = handed_ < samples_.size() ? samples_[handed_] : int16_t{0};
    if (meters_ && count) MetersTake(meters_->record, out.data(), count, channels_);
    return count;
  }

 private:
  std::shared_ptr<VirtualMeters> meters_;
  std::vector<int16_t> samples_;
  int rate_;
  int channels_;
  int64_t started_ms_;
  size_t handed_ = 0;
};

}  // namespace

std::unique_ptr<InputDevice> VirtualRecordOpen(const std::string& wave_path, int rate, int channels,
                                               std::shared_ptr<VirtualMeters> meters) {
  // The rate is kept at 1000 or more and the channels at one or two.
  return std::make_unique<VirtualRecord>(wave_path, std::max(rate, 1000), std::clamp(channels, 1, 2), std::move(meters));
}

}  // namespace ah_mm
