/*
 * Holds the handler's mixers and derives text and meter figures from them. Listing formats every
 * mixer, line and control into one text, which ListingWrite stores in a file. Find looks up a line
 * by mixer and line name, and Meters sums the peak readings of every metered line. CommandVolume
 * turns whole dB into a 16-bit control value.
 */
#include "ah_mm/handler/mixers.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "yaro/console.h"
#include "yaro/file.h"

namespace ah_mm {
namespace {

// Mixers whose Manufacturer() equals this value have their meters read as unsigned.
constexpr int kUnsignedMeterMaker = 31;

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

const char* TypeText(MixerControlType type) {
  switch (type) {
    case MixerControlType::kVolume: return "CONTROLTYPE_VOLUME";
    case MixerControlType::kPeakMeter: return "CONTROLTYPE_PEAKMETER";
    case MixerControlType::kDecibels: return "CONTROLTYPE_DECIBELS";
    case MixerControlType::kMute: return "CONTROLTYPE_MUTE";
    case MixerControlType::kUnsigned: return "CONTROLTYPE_UNSIGNED";
    case MixerControlType::kBoolean: return "CONTROLTYPE_BOOLEAN";
    case MixerControlType::kSlider: return "CONTROLTYPE_SLIDER";
    case MixerControlType::kMixer: return "CONTROLTYPE_MIXER";
    case MixerControlType::kMux: return "CONTROLTYPE_MUX";
    case MixerControlType::kUnknown: break;
  }
  return "CONTROLTYPE_UNKNOWN";
}

template <typename... Args>
void Append(std::string& out, const char* format, Args... args) {
  char line[512];
  const int n = std::snprintf(line, sizeof line, format, args...);
  // Output longer than 511 characters is cut at the buffer; a formatting error appends nothing.
  if (n > 0) out.append(line, static_cast<size_t>(std::min<int>(n, sizeof line - 1)));
}

}  // namespace

int CommandVolume(int whole_db) {
  if (whole_db >= 7) return 65535;
  // Levels below −46 dB give 0.
  if (whole_db < 6 - 52) return 0;
  int value = 65535;
  // Each dB below 6 multiplies by 228/256 with integer division: 4 dB gives 65535 → 58367 → 51983.
  for (int db = 6; db > whole_db; --db) value = value * 228 / 256;
  return value;
}

void MixerTable::Print() const {
  for (const auto& m : mixers_) Printf("MIXER <%s>\n", m->Name().c_str());
}

std::string MixerTable::Listing() const {
  std::string out;
  for (const auto& m : mixers_) {
    Append(out, "-----Mixer <%s>------\n", m->Name().c_str());
    for (const MixerLine& line : m->Lines()) {
      if (line.flags & kMixerLineSource)
        Append(out, "\nCONTROL:I: <%s> TYPE:%x TARGET:%x\n", line.name.c_str(), line.type, line.target);
      else
        Append(out, "\nCONTROL:O: <%s> TYPE:%x TRAGET:%x\n", line.name.c_str(), line.type, line.target);
      for (const MixerControl& c : line.controls) Append(out, "%s: <%s> %d\n", TypeText(c.type), c.name.c_str(), c.id);
    }
  }
  return out;
}

bool MixerTable::ListingWrite() const {
  const std::string text = Listing();
  return FileReplace("Marvane:", "AH_mm_mixer.inf", text.data(), static_cast<long>(text.size())) == 0;
}

MixerLineRef MixerTable::Find(std::string_view mixer, std::string_view line) const {
  for (const auto& m : mixers_) {
    // A mixer whose name matches but lacks the line does not end the search; later mixers of the
    // same name are tried.
    if (!SameName(m->Name(), mixer)) continue;
    for (const MixerLine& l : m->Lines())
      if (SameName(l.name, line)) return {m.get(), &l};
  }
  return {};
}

void MixerTable::Meters(int play[2], int record[2]) const {
  play[0] = play[1] = record[0] = record[1] = 0;
  for (const auto& m : mixers_) {
    for (const MixerLine& line : m->Lines()) {
      // A negative peak marks a line with no meter.
      if (line.peak < 0) continue;
      int* into = line.flags & kMixerLineSource ? play : record;
      for (int channel = 0; channel < 2; ++channel) {
        int value = 0;
        if (!m->Peak(line, channel, &value)) continue;
        if (m->Manufacturer() == kUnsignedMeterMaker) {
          // Unsigned readings are centred: 49152 becomes 16384.
          value = std::clamp(value, 0, 65535) - 32768;
        } else {
          value = std::clamp(value, -32768, 32767);
          // Signed readings become their magnitude doubled, so −16000 gives 32000.
          value = 2 * (value < 0 ? -value : value);
        }
        // Each sum is clamped to ±0x40000000, so many lines cannot overflow an int.
        into[channel] = std::clamp(into[channel] + value, -0x40000000, 0x40000000);
      }
    }
  }
}

}  // namespace ah_mm
