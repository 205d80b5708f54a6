// The handler's table of mixers: their names printed at start-up, the listing written to
// "AH_mm_mixer.inf", the lines command media switch, and the hardware meters.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ah_mm/device/mixer.h"

namespace ah_mm {

// The volume control value of a level of n whole dB for a command-media line: 65535 from 7 dB
// up, 0 more than 52 dB below 6 dB, otherwise 65535 less about 1 dB a step below 6 dB.
int CommandVolume(int whole_db);

// A line of a mixer, found by the names a command media gives.
struct MixerLineRef {
  Mixer* mixer = nullptr;
  const MixerLine* line = nullptr;
  explicit operator bool() const { return mixer && line; }
  bool operator==(const MixerLineRef&) const = default;
};

class MixerTable {
 public:
  void Add(std::unique_ptr<Mixer> mixer) { mixers_.push_back(std::move(mixer)); }
  // Prints "MIXER <name>" for every mixer.
  void Print() const;
  // The listing of every mixer, its lines and their controls.
  std::string Listing() const;
  // Writes the listing to "AH_mm_mixer.inf" in "Marvane:": false when it cannot be written.
  bool ListingWrite() const;
  // The mixers, in the order they were added.
  const std::vector<std::unique_ptr<Mixer>>& mixers() const { return mixers_; }
  // The line of that name on the mixer of that name (both without regard to case).
  MixerLineRef Find(std::string_view mixer, std::string_view line) const;
  // The peak meters of every line that has one, accumulated: source lines into play, the
  // others into record; channel 0 left, 1 right.
  void Meters(int play[2], int record[2]) const;

 private:
  std::vector<std::unique_ptr<Mixer>> mixers_;
};

}  // namespace ah_mm
