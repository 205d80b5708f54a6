// play_latency: from the reply to a play request to the first sample of that cart in the air
// written by the virtual play card, median of 50 plays through the real st_ah_mm at the
// handler's default output period and queue (or those of OUTPUT), against the design figure of
// four queued blocks of 4096 frames plus one block at 48 kHz (426 ms). The identity banner's
// underrun count is printed beside it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "audio_station.h"
#include "result.h"

int main() {
  AudioBenchStation bench;
  // OUTPUT="frames periods" tries another output period and queue than the handler's default.
  const char* output = std::getenv("OUTPUT");
  if (!bench.StartWithBeep(output ? std::string("OUTP ") + output + "\n" : std::string())) return 1;
  constexpr int kPlays = 50;
  std::vector<double> replied;
  for (int i = 0; i < kPlays; ++i) {
    CartEntry* cart = bench.Cart("beep.wav", 50);
    bench.handler.Cart(AH_LOAD, cart);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    bench.handler.Cart(AH_PLAY, cart);
    replied.push_back(static_cast<double>(YaroClockNow()));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    bench.handler.Cart(AH_STOP, cart);
  }
  const std::string banner = bench.handler.Send({CMD_STATUS_TEXT, 0, 0, {}, nullptr, nullptr, 256}).out;
  const testsupport::Air air = bench.StopAndReadAir();
  const std::vector<double> onsets = SoundOnsets(air, 60);
  if (onsets.size() != replied.size()) {
    std::fprintf(stderr, "%zu onsets for %zu plays\n", onsets.size(), replied.size());
    return 1;
  }
  std::vector<double> latency;
  for (size_t i = 0; i < onsets.size(); ++i) latency.push_back(onsets[i] - replied[i]);
  std::printf("%s", banner.c_str());
  std::printf("latency min %.2f max %.2f ms\n", *std::min_element(latency.begin(), latency.end()),
              *std::max_element(latency.begin(), latency.end()));
  PrintResult("play_latency", Median(latency), (4 + 1) * 4096 * 1000.0 / 48000, "ms");
  return 0;
}
