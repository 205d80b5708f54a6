// Format, length and loudness of an audio file through the handler's own codec layer: the file
// is opened by its header and decoded to 16-bit PCM by the play chain the handler would build.
#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "ah_mm/audio_file.h"
#include "ah_mm/audio_stream.h"
#include "ah_mm/codec_chain.h"
#include "manager/audio_facts.h"

namespace manager {
namespace {

// Size of each decoded read and of the conversion stage's buffer; the read block is trimmed to
// whole frames below.
constexpr int kBlockBytes = 16384;
// Gain limits in dB, matching the level range that LoudnessGain promises.
constexpr double kGainMinDb = -40;
constexpr double kGainMaxDb = 12;

// One registry per plug-in folder for the life of the process, as the handler keeps its own.
struct Registries {
  std::map<std::string, CodecRegistry*> by_folder;
  ~Registries() {
    for (auto& [folder, registry] : by_folder) ah_mm::CodecRegistryDestroy(registry);
  }
};

// operator[] inserts a null entry on first use. A registry that fails to create stays null, so the
// next call for that folder tries again.
CodecRegistry* RegistryFor(const std::string& folder) {
  static Registries registries;
  CodecRegistry*& registry = registries.by_folder[folder];
  if (!registry) registry = ah_mm::CodecRegistryCreate(folder);
  return registry;
}

// On every return path of AudioFactsRead, the chain is closed before the file it reads from is
// released.
struct OpenStream {
  AudioStream stream;
  ~OpenStream() {
    ah_mm::CodecChainClose(stream);
    if (stream.file) ah_mm::AudioFileRelease(stream.file);
  }
};

bool IsPcm16(const CodecWaveFormat& f) { return f.tag == CODEC_WAVE_TAG_PCM && f.bits_per_sample == 16; }

struct Meter {
  ebur128_state* state = nullptr;
  ~Meter() {
    if (state) ebur128_destroy(&state);
  }
};

}  // namespace

// Facts are reset first, so a failed read leaves only the format name set.
int AudioFactsRead(const std::string& system_path, const std::string& plugin_folder, bool measure_loudness,
                   AudioFacts* facts) {
  *facts = AudioFacts{};
  OpenStream open;
  std::string format;
  open.stream.file = ah_mm::AudioFileOpen(system_path, ah_mm::kAudioOpenPlay, &format);
  facts->format = format;
  if (!open.stream.file) return -1;
  CodecRegistry* registry = RegistryFor(plugin_folder);
  if (!registry || ah_mm::CodecChainBuild(*registry, open.stream) < 0 || !open.stream.top) return -2;
  const CodecWaveFormat top = *open.stream.top->output_format;
  // Output that is not 16-bit PCM with 1–8 channels gets a conversion stage. For example,
  // 6-channel float at 96000 Hz becomes 2-channel 16-bit at 96000 Hz; a rate outside 8000–192000
  // becomes 48000.
  if (!IsPcm16(top) || top.channels < 1 || top.channels > 8) {
    const int channels = std::clamp<int>(top.channels, 1, 2);
    int error = 0;
    const int rate = top.samples_per_second >= 8000 && top.samples_per_second <= 192000
                         ? static_cast<int>(top.samples_per_second) : 48000;
    if (!ah_mm::CodecConversionPush(open.stream, ah_mm::PcmFormat(rate, channels, 16), kBlockBytes, kBlockBytes / 2,
                                    &error))
      return -2;
  }
  // Read again because pushing a conversion replaces the top of the chain.
  const CodecWaveFormat& pcm = *open.stream.top->output_format;
  const int channels = pcm.channels;
  const int rate = static_cast<int>(pcm.samples_per_second);
  if (channels < 1 || rate < 1) return -2;
  // Reports the file's own rate and channels when it states them, but decoding and metering use
  // the chain's output values.
  facts->rate = open.stream.file->sample_rate > 0 ? open.stream.file->sample_rate : rate;
  facts->channels = open.stream.file->channels > 0 ? open.stream.file->channels : channels;

  Meter meter;
  if (measure_loudness) {
    meter.state = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                               EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    // A mono file goes to air on both sides of the bus.
    if (meter.state && channels == 1) ebur128_set_channel(meter.state, 0, EBUR128_DUAL_MONO);
  }

  // At 48000 Hz this is 4,147,200,000 frames, too many for 32 bits.
  const int64_t frame_limit = int64_t{kAudioMaxHours} * 3600 * rate;
  const int frame_bytes = 2 * channels;
  // With 6 channels a frame is 12 bytes, so the block shrinks from 16384 to 16380 bytes.
  std::vector<uint8_t> block(kBlockBytes - kBlockBytes % frame_bytes);
  std::vector<int16_t> samples;
  int64_t frames = 0;
  while (frames < frame_limit) {
    const int n = ah_mm::CodecStreamRead(open.stream, block);
    open.stream.state &= ~ah_mm::kStreamRepositionPending;
    if (n <= 0) break;
    // A trailing partial frame in a read is dropped.
    const int whole = std::min<int>(n, static_cast<int>(block.size())) / frame_bytes;
    if (meter.state && whole > 0) {
      samples.resize(static_cast<size_t>(whole) * channels);
      std::memcpy(samples.data(), block.data(), samples.size() * 2);
      ebur128_add_frames_short(meter.state, samples.data(), static_cast<size_t>(whole));
    }
    frames += whole;
  }
  // For example, 96000 frames at 48000 Hz gives 2000 ms.
  facts->length_ms = static_cast<int>(std::min<int64_t>(frames * 1000 / rate, INT32_MAX));

  // Peak is the highest linear true peak of any channel. Silence yields a non-finite loudness or a
  // zero peak, and then nothing counts as measured.
  if (meter.state && frames > 0) {
    double loudness = 0;
    double peak = 0;
    for (int c = 0; c < channels; ++c) {
      double channel_peak = 0;
      if (ebur128_true_peak(meter.state, static_cast<unsigned>(c), &channel_peak) == EBUR128_SUCCESS)
        peak = std::max(peak, channel_peak);
    }
    if (ebur128_loudness_global(meter.state, &loudness) == EBUR128_SUCCESS && std::isfinite(loudness) && peak > 0) {
      facts->loudness_measured = true;
      facts->integrated_lufs = loudness;
      // A linear peak of 0.5 gives about -6.02 dBTP.
      facts->true_peak_dbtp = 20 * std::log10(peak);
    }
  }
  return 0;
}

// Target -23, integrated -30, peak -3: the raw gain of 7 would put the peak at +4, so the gain
// becomes -1 - (-3) = 2 dB. Target -23, integrated -18, peak -0.5: the gain of -5 stands.
double LoudnessGain(double integrated_lufs, double true_peak_dbtp, double target_lufs) {
  double gain = target_lufs - integrated_lufs;
  if (true_peak_dbtp + gain > kTruePeakCeilingDbtp) gain = kTruePeakCeilingDbtp - true_peak_dbtp;
  return std::clamp(gain, kGainMinDb, kGainMaxDb);
}

}  // namespace manager
