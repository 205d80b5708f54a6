// metadata_skew: 20 segues of tone carts (2.5 s each, one every 3 s) streamed through the real
// st_ah_mm to a local icecast2 in MP3, Ogg Vorbis and Ogg Opus at once, read back by three
// listeners: the largest difference, over the 20 title changes of each coding, between where
// the title changes in the stream and where the new cart's audio begins in it. Goal: 0.5 s.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "audio_station.h"
#include "result.h"
#include "stream_station.h"
#include "tasklib/time_values.h"
#include "testsupport/stream_listener.h"
#include "yaro/clock.h"

namespace {

constexpr int kSegues = 20;
constexpr int kSpacingMs = 3000;
constexpr double kClockRate = 4;
constexpr double kGoalS = 0.5;

testsupport::Pcm Tone(double seconds, double hz) {
  testsupport::Pcm pcm{48000, 2, {}};
  for (size_t n = 0; n < static_cast<size_t>(seconds * 48000); ++n) {
    const auto v = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * hz * static_cast<double>(n) / 48000)));
    pcm.samples.push_back(v);
    pcm.samples.push_back(v);
  }
  return pcm;
}

}  // namespace

int main() {
  const std::vector<BenchStream> streams = {{"MP3", 128, "/skew.mp3"}, {"VORBIS", 128, "/skew.ogg"}, {"OPUS", 64, "/skew.opus"}};
  AudioBenchStation bench;
  StreamBenchServer server;
  if (!server.Start(bench.dir)) return 1;
  std::filesystem::create_directories(bench.dir / "audio");
  for (int hz : {440, 660})
    if (!testsupport::WriteWave(bench.dir / "audio" / ("tone" + std::to_string(hz) + ".wav"), Tone(2.5, hz))) return 1;
  if (!bench.Start(server.CardLines(bench.dir, streams), kClockRate)) {
    std::fprintf(stderr, "station did not start\n");
    return 1;
  }
  std::vector<std::unique_ptr<testsupport::StreamListener>> listeners;
  for (const BenchStream& s : streams) {
    listeners.push_back(std::make_unique<testsupport::StreamListener>());
    if (!listeners.back()->Start(server.icecast.port(), s.mount, 20000)) {
      std::fprintf(stderr, "no stream at %s\n", s.mount);
      return 1;
    }
  }
  // Each cart is loaded and started a second ahead of its time: the handler has 8 play slots.
  const int64_t t0 = YaroClockNow() + 1500;
  for (int i = 0; i <= kSegues; ++i) {
    const int64_t start = t0 + i * kSpacingMs;
    while (YaroClockNow() < start - 1000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    CartEntry* cart = bench.Cart(i % 2 ? "tone660.wav" : "tone440.wav", 2500);
    std::snprintf(cart->user_fields[kUserFieldTitle].value, sizeof cart->user_fields[kUserFieldTitle].value, "Song %d", i);
    std::snprintf(cart->user_fields[kUserFieldArtist].value, sizeof cart->user_fields[kUserFieldArtist].value, "Artist %d", i);
    if (bench.handler.Cart(AH_LOAD, cart) != 1 || bench.handler.Cart(AH_PLAY, cart, 0, TimeOfStation(start).ms) != 1) {
      std::fprintf(stderr, "cart %d did not play\n", i);
      return 1;
    }
  }
  while (YaroClockNow() < t0 + (kSegues + 1) * kSpacingMs + 2000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  double worst = 0;
  for (size_t c = 0; c < streams.size(); ++c) {
    listeners[c]->Stop();
    testsupport::DecodedStream decoded;
    if (!testsupport::DecodeListened(*listeners[c], streams[c].format, decoded)) {
      std::fprintf(stderr, "%s did not decode\n", streams[c].format);
      return 1;
    }
    const auto titles = testsupport::TitleChanges(decoded);
    double largest = 0;
    size_t from = 0;
    int measured = 0;
    for (const auto& [frame, title] : titles) {
      const size_t onset = testsupport::OnsetAfter(decoded, from, static_cast<size_t>(decoded.rate) / 4);
      if (onset >= decoded.Frames()) break;
      largest = std::max(largest, std::abs(static_cast<double>(frame) - static_cast<double>(onset)) / decoded.rate);
      from = onset + static_cast<size_t>(decoded.rate);
      ++measured;
    }
    // The first title is the first cart's, not a segue.
    std::printf("%s: %d title changes measured (%d segues), largest skew %.3f s\n", streams[c].format, measured,
                measured - 1, largest);
    if (measured < kSegues + 1) {
      std::fprintf(stderr, "%s: only %d of %d titles seen\n", streams[c].format, measured, kSegues + 1);
      largest = std::max(largest, 1e9);
    }
    worst = std::max(worst, largest);
  }
  PrintResult("metadata_skew", worst, kGoalS, "s (largest title skew over MP3, Vorbis and Opus, beside the goal)");
  return 0;
}
