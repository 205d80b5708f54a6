// The mixers of the ALSA cards: each card's simple elements are its lines. An element with a
// playback switch or volume is a source line (its switch is the mute, inverted); one with only
// capture controls is a destination. Elements named as meters ("Peak", "Meter") are read as
// peak meters.
#include <alsa/asoundlib.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "ah_mm/device/mixer.h"
#include "yaro/console.h"

namespace ah_mm {
namespace {

// Case-insensitive substring match, so "Capture Peak" and "VU Meter" both count as meters.
bool NamedAsMeter(const std::string& name) {
  return strcasestr(name.c_str(), "peak") != nullptr || strcasestr(name.c_str(), "meter") != nullptr;
}

// Owns the mixer handle; lines_ and elements_ are parallel, entry i of one matching entry i of the
// other, and Element depends on that.
class AlsaMixer final : public Mixer {
 public:
  AlsaMixer(snd_mixer_t* mixer, std::string name) : mixer_(mixer), name_(std::move(name)) {
    int id = 0;
    // Inactive elements are skipped, so the lines cover only those active at construction.
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e; e = snd_mixer_elem_next(e)) {
      if (!snd_mixer_selem_is_active(e)) continue;
      MixerLine line;
      line.name = snd_mixer_selem_get_name(e);
      // A nonzero index is appended, so a second "Mic" element becomes "Mic,1".
      if (const unsigned index = snd_mixer_selem_get_index(e)) line.name += "," + std::to_string(index);
      const bool playback = snd_mixer_selem_has_playback_volume(e) || snd_mixer_selem_has_playback_switch(e);
      line.flags = playback ? kMixerLineSource : 0;
      // Any element that is not mono is reported as two channels.
      line.channels = playback ? (snd_mixer_selem_is_playback_mono(e) ? 1 : 2) : (snd_mixer_selem_is_capture_mono(e) ? 1 : 2);
      const bool volume = playback ? snd_mixer_selem_has_playback_volume(e) : snd_mixer_selem_has_capture_volume(e);
      // Control ids are numbered from 0 across all lines in the order they are added. A volume
      // with a meter-like name becomes a peak meter, so such a line keeps volume at -1.
      if (volume && NamedAsMeter(line.name)) {
        line.flags |= kMixerLinePeak;
        line.controls.push_back({MixerControlType::kPeakMeter, line.name, line.peak = id++});
      } else if (volume) {
        line.controls.push_back({MixerControlType::kVolume, line.name, line.volume = id++});
      }
      // Only a playback switch becomes the mute the handler uses; a capture switch is listed as a
      // boolean with no handler id.
      if (snd_mixer_selem_has_playback_switch(e)) line.controls.push_back({MixerControlType::kMute, line.name, line.mute = id++});
      else if (snd_mixer_selem_has_capture_switch(e)) line.controls.push_back({MixerControlType::kBoolean, line.name, id++});
      if (snd_mixer_selem_is_enumerated(e)) line.controls.push_back({MixerControlType::kMux, line.name, id++});
      elements_.push_back(e);
      lines_.push_back(std::move(line));
    }
  }
  ~AlsaMixer() override { snd_mixer_close(mixer_); }

  const std::string& Name() const override { return name_; }
  const std::vector<MixerLine>& Lines() const override { return lines_; }
  bool SetMute(const MixerLine& line, bool muted) override {
    snd_mixer_elem_t* e = Element(line);
    // An ALSA playback switch set on lets sound through, so muting writes 0.
    return e && line.mute >= 0 && snd_mixer_selem_set_playback_switch_all(e, muted ? 0 : 1) == 0;
  }
  bool SetVolume(const MixerLine& line, int channel, int value) override {
    snd_mixer_elem_t* e = Element(line);
    if (!e || line.volume < 0 || channel < 0 || channel > 1) return false;
    const bool playback = line.flags & kMixerLineSource;
    long low = 0, high = 0;
    if ((playback ? snd_mixer_selem_get_playback_volume_range(e, &low, &high)
                  : snd_mixer_selem_get_capture_volume_range(e, &low, &high)) != 0 || high <= low)
      return false;
    // Values are clamped to 0 … 65535 and scaled with integer division: over 0 … 31, 32768 becomes
    // 31 × 32768 / 65535 = 15.
    const long scaled = low + (high - low) * std::clamp(value, 0, 65535) / 65535;
    // A mono element has one volume for both channels.
    const auto which = line.channels == 1 ? SND_MIXER_SCHN_MONO : static_cast<snd_mixer_selem_channel_id_t>(channel);
    return (playback ? snd_mixer_selem_set_playback_volume(e, which, scaled)
                     : snd_mixer_selem_set_capture_volume(e, which, scaled)) == 0;
  }
  bool Peak(const MixerLine& line, int channel, int* value) override {
    snd_mixer_elem_t* e = Element(line);
    if (!e || line.peak < 0 || channel < 0 || channel > 1) return false;
    // Pending events are handled first so the element's cached value is current.
    snd_mixer_handle_events(mixer_);
    const bool playback = line.flags & kMixerLineSource;
    long low = 0, high = 0, now = 0;
    const auto which = line.channels == 1 ? SND_MIXER_SCHN_MONO : static_cast<snd_mixer_selem_channel_id_t>(channel);
    // With the range 0 … 100 and a reading of 50, the value becomes 50 × 32767 / 100 = 16383.
    if ((playback ? snd_mixer_selem_get_playback_volume_range(e, &low, &high)
                  : snd_mixer_selem_get_capture_volume_range(e, &low, &high)) != 0 || high <= low ||
        (playback ? snd_mixer_selem_get_playback_volume(e, which, &now) : snd_mixer_selem_get_capture_volume(e, which, &now)) != 0)
      return false;
    // As a sample's size: 0 … 32767 over the meter's range.
    *value = static_cast<int>((std::clamp(now, low, high) - low) * 32767 / (high - low));
    return true;
  }

 private:
  // A line is found by its address, so only references into this mixer's own lines_ resolve; a
  // copy or another mixer's line gives null. std::less orders pointers that do not share an array.
  snd_mixer_elem_t* Element(const MixerLine& line) const {
    const std::less<const MixerLine*> before;
    if (lines_.empty() || before(&line, lines_.data()) || !before(&line, lines_.data() + lines_.size())) return nullptr;
    return elements_[static_cast<size_t>(&line - lines_.data())];
  }

  snd_mixer_t* mixer_;
  std::string name_;
  std::vector<MixerLine> lines_;
  std::vector<snd_mixer_elem_t*> elements_;
};

}  // namespace

std::vector<std::unique_ptr<Mixer>> AlsaMixersOpen() {
  std::vector<std::unique_ptr<Mixer>> mixers;
  // snd_card_next walks the cards from -1 and ends at -1 or on an error.
  for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) {
    const std::string device = "hw:" + std::to_string(card);
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) != 0) continue;
    if (snd_mixer_attach(mixer, device.c_str()) != 0 || snd_mixer_selem_register(mixer, nullptr, nullptr) != 0 ||
        snd_mixer_load(mixer) != 0) {
      // A card whose mixer cannot be attached, registered or loaded is closed and skipped.
      snd_mixer_close(mixer);
      continue;
    }
    char* name = nullptr;
    // The card's name falls back to "hw:N"; the string ALSA returns is freed and the name cut to
    // 31 characters.
    std::string product = snd_card_get_name(card, &name) == 0 && name ? name : device;
    free(name);
    mixers.push_back(std::make_unique<AlsaMixer>(mixer, product.substr(0, 31)));
  }
  return mixers;
}

}  // namespace ah_mm
