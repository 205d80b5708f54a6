/*
 * Presents a software-only mixer with a fixed set of lines: the Air and Record destinations, a
 * Wave source and four analog line sources. Setting a volume or mute changes no audio; it only
 * appends a line stamped with the runtime clock to an optional log file. The peak controls read
 * the shared VirtualMeters, which MetersTake fills from the audio passing through the virtual play
 * and record cards.
 */
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "ah_mm/device/mixer.h"
#include "yaro/clock.h"

namespace ah_mm {
namespace {

// Line kinds, as a card reports them.
constexpr uint32_t kLineSpeakers = 4;
constexpr uint32_t kLineWaveIn = 7;
constexpr uint32_t kLineWaveOut = 0x1008;
constexpr uint32_t kLineAnalog = 0x100A;

class VirtualMixer final : public Mixer {
 public:
  VirtualMixer(std::shared_ptr<VirtualMeters> meters, const std::string& log_path) : meters_(std::move(meters)) {
    if (!log_path.empty()) log_ = std::fopen(log_path.c_str(), "a");
    int id = 0;
    auto line = [&](const char* name, uint32_t flags, uint32_t type, bool volume, bool mute, bool peak) {
      MixerLine l;
      l.name = name;
      l.flags = flags | (peak ? kMixerLinePeak : 0);
      l.type = type;
      l.target = flags & kMixerLineSource ? 0 : type;
      if (volume) l.controls.push_back({MixerControlType::kVolume, "Volume", l.volume = id++});
      if (mute) l.controls.push_back({MixerControlType::kMute, "Mute", l.mute = id++});
      if (peak) l.controls.push_back({MixerControlType::kPeakMeter, "Peak", l.peak = id++});
      lines_.push_back(l);
    };
    line("Air", 0, kLineSpeakers, true, true, false);
    line("Wave", kMixerLineSource, kLineWaveOut, true, true, true);
    for (const char* name : {"Line 1", "Line 2", "Line 3", "Line 4"}) line(name, kMixerLineSource, kLineAnalog, true, true, false);
    line("Record", 0, kLineWaveIn, true, false, true);
  }
  ~VirtualMixer() override {
    if (log_) std::fclose(log_);
  }

  const std::string& Name() const override { return name_; }
  const std::vector<MixerLine>& Lines() const override { return lines_; }
  bool SetMute(const MixerLine& line, bool muted) override {
    // The setters and Peak refuse a line whose control number is negative, as a line built without
    // that control has here.
    if (line.mute < 0) return false;
    Log(line, muted ? 1 : 0, "MUTE %d\n");
    return true;
  }
  bool SetVolume(const MixerLine& line, int channel, int value) override {
    if (line.volume < 0 || channel < 0 || channel > 1) return false;
    char format[32];
    // The doubled percent sign survives as a single one, so for channel 1 the format becomes
    // "VOLUME 1 %d" and Log fills in the clamped value.
    std::snprintf(format, sizeof format, "VOLUME %d %%d\n", channel);
    Log(line, value < 0 ? 0 : value > 65535 ? 65535 : value, format);
    return true;
  }
  bool Peak(const MixerLine& line, int channel, int* value) override {
    if (line.peak < 0 || channel < 0 || channel > 1 || !meters_) return false;
    *value = line.type == kLineWaveIn ? meters_->record[channel].load() : meters_->play[channel].load();
    return true;
  }

 private:
  // The controls are software only: what they were set to goes to the log.
  void Log(const MixerLine& line, int value, const char* format) {
    // Held across both writes so that lines from concurrent calls come out whole.
    std::lock_guard hold(lock_);
    if (!log_) return;
    std::fprintf(log_, "%lld %s ", static_cast<long long>(YaroClockNow()), line.name.c_str());
    std::fprintf(log_, format, value);
    std::fflush(log_);
  }

  std::string name_ = kVirtualMixerName;
  std::vector<MixerLine> lines_;
  std::shared_ptr<VirtualMeters> meters_;
  std::mutex lock_;
  std::FILE* log_ = nullptr;
};

}  // namespace

// Stores the loudest absolute sample of one buffer for each channel, where count is samples rather
// than frames: with two channels even indexes go left and odd ones right, otherwise every sample
// feeds both meters. A sample of -32768 gives 32768, which is capped to 32767.
void MetersTake(std::atomic<int> (&meters)[2], const int16_t* samples, size_t count, int channels) {
  int peak[2] = {};
  for (size_t i = 0; i < count; ++i) {
    const int v = std::abs(static_cast<int>(samples[i]));
    int& p = peak[channels == 2 ? i % 2 : 0];
    if (v > p) p = v;
  }
  if (channels != 2) peak[1] = peak[0];
  meters[0].store(peak[0] > 32767 ? 32767 : peak[0]);
  meters[1].store(peak[1] > 32767 ? 32767 : peak[1]);
}

std::unique_ptr<Mixer> VirtualMixerOpen(std::shared_ptr<VirtualMeters> meters, const std::string& log_path) {
  return std::make_unique<VirtualMixer>(std::move(meters), log_path);
}

}  // namespace ah_mm
