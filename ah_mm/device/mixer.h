// The sound cards' mixers as the handler uses them: lines (destinations and the sources that
// feed them) with volume, mute and peak-meter controls. Command media switch and set lines;
// hardware meters read the peak controls. ALSA cards offer their simple elements; the virtual
// cards offer the same controls in software.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ah_mm {

enum class MixerControlType { kVolume, kPeakMeter, kDecibels, kMute, kUnsigned, kBoolean, kSlider, kMixer, kMux, kUnknown };

struct MixerControl {
  MixerControlType type = MixerControlType::kUnknown;
  std::string name;
  int id = 0;  // unique within its mixer
};

// Line flags.
constexpr uint32_t kMixerLineSource = 0x80000000;
constexpr uint32_t kMixerLineType2 = 0x40000000;
constexpr uint32_t kMixerLinePeak = 0x4;

struct MixerLine {
  std::string name;
  uint32_t flags = 0;
  uint32_t type = 0;    // the kind of line (speakers, wave, line in, …) as the mixer reports it
  uint32_t target = 0;  // the destination a source feeds
  int channels = 2;
  std::vector<MixerControl> controls;
  // Identifiers of the controls the handler uses; −1 when the line has none.
  int volume = -1;
  int peak = -1;
  int mute = -1;
};

class Mixer {
 public:
  virtual ~Mixer() = default;
  virtual const std::string& Name() const = 0;
  // The card maker's number; 31 reads its peak meters unsigned around 32768.
  virtual int Manufacturer() const { return 0; }
  virtual const std::vector<MixerLine>& Lines() const = 0;
  // Mute on or off (the line's mute control); false when the line has none or the card fails.
  virtual bool SetMute(const MixerLine& line, bool muted) = 0;
  // Volume of one channel, 0 … 65535 over the control's range.
  virtual bool SetVolume(const MixerLine& line, int channel, int value) = 0;
  // The peak meter of one channel as the card reads it; false when there is none.
  virtual bool Peak(const MixerLine& line, int channel, int* value) = 0;
};

// The mixers of the ALSA cards (one per card, its simple elements as lines).
std::vector<std::unique_ptr<Mixer>> AlsaMixersOpen();

// What the virtual cards measure, for the virtual mixer's peak meters: the largest sample of
// the last period played and of the last buffer recorded, left and right.
struct VirtualMeters {
  std::atomic<int> play[2] = {};
  std::atomic<int> record[2] = {};
};

constexpr const char* kVirtualMixerName = "Marvane Virtual Mixer";

// The virtual cards' mixer: "Wave" (the play card's output, with its peak meter), "Line 1" to
// "Line 4" (sources for command media) feeding "Air", and "Record" (the record card's input,
// with its peak meter). Control changes are appended to `log_path` when given, one line each:
// "<station ms> <line> MUTE <0|1>" or "<station ms> <line> VOLUME <channel> <value>".
std::unique_ptr<Mixer> VirtualMixerOpen(std::shared_ptr<VirtualMeters> meters, const std::string& log_path);

// The peak of interleaved stereo samples into the two meters.
void MetersTake(std::atomic<int> (&meters)[2], const int16_t* samples, size_t count, int channels);

}  // namespace ah_mm
