// The audio benchmarks' station: the real supervisor with the handler record STDMM_AH and the
// real st_ah_mm on the virtual cards, a media folder for the carts, a cart list, and the air
// read back afterwards.
#pragma once
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tasklib/request.h"
#include "testsupport/audio_handler.h"
#include "testsupport/station.h"
#include "testsupport/wave.h"
#include "yaro/clock.h"

struct AudioBenchStation {
  testsupport::Station station;
  testsupport::AudioHandler handler;
  const std::filesystem::path& dir = station.dir().path();
  CartList* list = nullptr;

  // ah_mm.cfg gets the media folder, the virtual cards and the given lines.
  bool Start(const std::string& config_lines, double clock_rate) {
    station.dir().Write("ci/station.cfg", "Marvane ASC V1.0\nTYPE GRUP\nNAME 0x1 {Music}{}{}\n_END\n"
                                          "TYPE HAND\nNAME 0x0 {STDMM_AH}\n_END\n");
    std::filesystem::create_directories(dir / "audio");
    station.dir().Write("ah_mm.cfg", "MEDA 0x1 {AUDIO}{" + testsupport::YaroPath(dir / "audio") +
                                         "/}{}{#}\nCARD 0x110 1 {Marvane Virtual Play}\nVAIR {" +
                                         testsupport::YaroPath(dir / "air.wav") + "}\n" + config_lines);
    YaroClockSet(YaroClockNow(), clock_rate);
    if (!station.Start(SUPERVISOR_PROGRAM)) return false;
    if (!handler.Start(AH_MM_PROGRAM, dir)) return false;
    const testsupport::Reply r = station.Send({SV_CART_LIST_OPEN, 0, 0, {0, 0x1}});
    list = reinterpret_cast<CartList*>(r.secondary);
    return list != nullptr;
  }
  // A station at the wall clock's pace with "beep.wav", 50 ms of a constant level, in its
  // media folder; ah_mm.cfg gets the given lines.
  bool StartWithBeep(const std::string& config_lines = "") {
    if (!Start(config_lines, 1)) {
      std::fprintf(stderr, "station did not start\n");
      return false;
    }
    const testsupport::Pcm beep{48000, 2, std::vector<int16_t>(48000 / 20 * 2, 8000)};
    return testsupport::WriteWave(dir / "audio" / "beep.wav", beep);
  }
  // A cart of a file in the media folder, from its start to `length_ms`.
  CartEntry* Cart(const std::string& file, int length_ms) {
    const testsupport::Reply r = station.Send({SV_CART_ENTRY_NEW, reinterpret_cast<intptr_t>(list), 0, {kEntryNewCart, 0}});
    auto* cart = reinterpret_cast<CartEntry*>(r.secondary);
    if (!cart) return nullptr;
    std::snprintf(cart->audio->source, sizeof cart->audio->source, "%s", file.c_str());
    std::snprintf(cart->audio->resident_media, sizeof cart->audio->resident_media, "AUDIO");
    cart->play->points_used = 2;
    cart->play->points[0] = cart->play->points[1] = {};
    cart->play->points[1].position_ms = length_ms;
    cart->play->volume[0] = cart->play->volume[1] = 0;
    return cart;
  }
  testsupport::Air StopAndReadAir() {
    handler.Stop();
    testsupport::Air air;
    testsupport::ReadAir(dir / "air.wav", air);
    return air;
  }
  ~AudioBenchStation() {
    handler.Stop();
    station.Stop();
    YaroClockReset();
  }
};

// Station times at which sound starts in the air after a silence of at least `gap_ms`.
inline std::vector<double> SoundOnsets(const testsupport::Air& air, int gap_ms) {
  std::vector<double> onsets;
  const size_t gap = static_cast<size_t>(gap_ms) * static_cast<size_t>(air.pcm.rate) / 1000;
  size_t silent = gap;
  for (size_t f = 0; f < air.Frames(); ++f) {
    if (air.pcm.samples[2 * f] || air.pcm.samples[2 * f + 1]) {
      if (silent >= gap) onsets.push_back(air.FrameTime(f));
      silent = 0;
    } else {
      ++silent;
    }
  }
  return onsets;
}
