// mix_cpu: CPU time to mix 8 streams of 48 kHz stereo 16-bit WAV carts, limiter on, into 10
// minutes of air through the handler's engine (rings fed through the decoding chains, the bus
// mixed period by period into the virtual play card running as fast as it can and writing the
// air WAV), against sox mixing the same 8 files into one WAV in the same run.
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ah_mm/audio_file.h"
#include "ah_mm/codec_chain.h"
#include "ah_mm/engine/engine.h"
#include "cpu_time.h"
#include "result.h"
#include "testsupport/child.h"
#include "testsupport/temp_dir.h"

namespace {

constexpr int kStreams = 8;
constexpr int kSeconds = 600;
constexpr int kRate = 48000;

// CLOCK_PROCESS_CPUTIME_ID counts every thread of this process but none of its children, so sox's
// time is measured separately.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

}  // namespace

int main() {
  testsupport::TempDir dir("mix-cpu");
  std::vector<std::string> files;
  for (int i = 0; i < kStreams; ++i) {
    files.push_back((dir / ("cart" + std::to_string(i) + ".wav")).string());
    // The eight carts are ten-minute 48 kHz stereo 16-bit sines at 220, 330, … 990 Hz, each at
    // volume 0.2.
    const auto made = testsupport::RunProgram({SOX_PROGRAM, "-n", "-r", "48000", "-c", "2", "-b", "16", files.back(),
                                               "synth", std::to_string(kSeconds), "sine", std::to_string(220 + 110 * i),
                                               "vol", "0.2"});
    if (made.exit_code != 0) {
      std::fprintf(stderr, "sox: %s\n", made.output.c_str());
      return 1;
    }
  }

  std::vector<std::string> mix = {SOX_PROGRAM, "-m"};
  mix.insert(mix.end(), files.begin(), files.end());
  mix.push_back((dir / "sox_mix.wav").string());
  // sox runs as a child process, so its CPU time appears only in the children's count, and the
  // before/after difference isolates this one mix.
  const double sox_before = ChildrenCpuSeconds();
  if (testsupport::RunProgram(mix).exit_code != 0) return 1;
  const double sox_cpu = ChildrenCpuSeconds() - sox_before;

  // The engine's figure covers more than mixing: it also includes building the codec registry,
  // opening and decoding all eight files, and closing them.
  const double engine_before = ProcessCpuSeconds();
  CodecRegistry* registry = ah_mm::CodecRegistryCreate(MARVANE_BIN_DIR);
  ah_mm::Engine engine;
  const ah_mm::OutputSettings output{kRate, 1024, 3};
  ah_mm::VirtualPlaySettings air;
  air.air_wave = (dir / "air.wav").string();
  air.as_fast_as_it_can = true;
  // Only bus 0 gets an output, the virtual play card writing air.wav as fast as it can; every
  // other bus gets nullptr.
  engine.Start(ah_mm::LimiterSettings{}, output,
               [&](int bus) { return bus == 0 ? ah_mm::VirtualPlayOpen(output, air) : nullptr; }, false);
  AudioStream streams[kStreams];
  int rings[kStreams];
  for (int i = 0; i < kStreams; ++i) {
    streams[i].file = ah_mm::AudioFileOpen(files[static_cast<size_t>(i)], ah_mm::kAudioOpenPlay);
    if (!streams[i].file || ah_mm::CodecChainBuild(*registry, streams[i]) < 0) return 1;
    rings[i] = engine.RingAllocate(0, &streams[i]);
    engine.RingSetGains(rings[i], 255, 255);
    engine.RingRun(rings[i], true);
  }
  // 600 s × 48000 frames / 1024 frames per period gives 28,125 periods to mix.
  const int64_t periods = static_cast<int64_t>(kSeconds) * kRate / output.period_frames;
  for (int64_t done = 0; done < periods;) {
    for (int i = 0; i < kStreams; ++i) {
      ah_mm::Ring& ring = engine.ring(rings[i]);
      // Each ring is topped up until it is full or its chain reads less than one byte; a block is
      // committed only after a read that succeeded.
      while (!ring.Full()) {
        auto* bytes = reinterpret_cast<uint8_t*>(engine.RingFillBlock(rings[i]));
        if (ah_mm::CodecStreamRead(streams[i], std::span<uint8_t>(bytes, ah_mm::kBlockBytes)) < 1) break;
        engine.RingCommit(rings[i]);
      }
    }
    // The loop mixes at most 200 periods between refills, which is 204,800 frames or about 4.3 s
    // of audio.
    for (int p = 0; p < 200 && done < periods; ++p, ++done) engine.MixStep(0);
  }
  engine.Stop();
  // If any ring underran, the exit status is 1, so a figure reached while a stream fell behind is
  // marked as failed.
  uint32_t underruns = 0;
  for (int i = 0; i < kStreams; ++i) {
    underruns += engine.ring(rings[i]).underruns.load();
    ah_mm::CodecChainClose(streams[i]);
    ah_mm::AudioFileRelease(streams[i].file);
  }
  ah_mm::CodecRegistryDestroy(registry);
  const double engine_cpu = ProcessCpuSeconds() - engine_before;
  std::printf("ring underruns %u\n", underruns);
  // The value is the engine's CPU seconds and the reference is sox's, so the ratio says how many
  // times sox's cost the engine spent.
  PrintResult("mix_cpu", engine_cpu, sox_cpu, "s");
  return underruns == 0 ? 0 : 1;
}
