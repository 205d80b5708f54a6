// play_at_accuracy: 50 plays asked for a station time 300 ms ahead through the real st_ah_mm;
// the largest difference between the time asked for and the air time of the cart's first
// sample in the virtual play card's air, against the 1 ms goal.
#include <cmath>
#include <cstdio>
#include <thread>

#include "audio_station.h"
#include "result.h"
#include "tasklib/time_values.h"

int main() {
  AudioBenchStation bench;
  if (!bench.StartWithBeep()) return 1;
  constexpr int kPlays = 50;
  std::vector<double> asked;
  for (int i = 0; i < kPlays; ++i) {
    CartEntry* cart = bench.Cart("beep.wav", 50);
    bench.handler.Cart(AH_LOAD, cart);
    const int64_t at = YaroClockNow() + 300 + i % 7;
    bench.handler.Cart(AH_PLAY, cart, cart->play_bus, TimeOfStation(at).ms);
    asked.push_back(static_cast<double>(at));
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    bench.handler.Cart(AH_STOP, cart);
  }
  std::printf("%s", bench.handler.Send({CMD_STATUS_TEXT, 0, 0, {}, nullptr, nullptr, 256}).out.c_str());
  const testsupport::Air air = bench.StopAndReadAir();
  const std::vector<double> onsets = SoundOnsets(air, 100);
  if (onsets.size() != asked.size()) {
    std::fprintf(stderr, "%zu onsets for %zu plays\n", onsets.size(), asked.size());
    return 1;
  }
  double worst = 0;
  int late = 0;
  for (size_t i = 0; i < onsets.size(); ++i) {
    worst = std::max(worst, std::fabs(onsets[i] - asked[i]));
    if (std::fabs(onsets[i] - asked[i]) > 1) ++late;
  }
  std::printf("plays off by more than 1 ms: %d of %d\n", late, kPlays);
  PrintResult("play_at_accuracy", worst, 1.0, "ms");
  return 0;
}
