// Sound cards through ALSA: the playback PCM devices the system's name hints list, and a bus
// output on one of them.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "ah_mm/device/output_device.h"

namespace ah_mm {

struct AlsaDevice {
  std::string name;     // the PCM name to open
  std::string product;  // the hint's name and the first line of its description (31 characters)
};

// Playback (or capture) devices from the name hints; the "null" device is no sound card and is
// left out.
std::vector<AlsaDevice> AlsaDevicesListed(bool capture);

// Opens the PCM for 16-bit stereo at the rate with the period and queue of the settings; null
// when the device refuses them, with the reason on the console unless `quiet`. An underrun is
// recovered without stopping the bus and counted. A device that takes audio faster than it
// could play it (a file or the null device) is held to the wall clock.
std::unique_ptr<OutputDevice> AlsaPlayOpen(const std::string& name, const OutputSettings& settings,
                                           bool quiet = false);

}  // namespace ah_mm
