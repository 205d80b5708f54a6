/*
 * Plays 16-bit stereo audio through an ALSA PCM and lists the PCM devices named by the system's
 * hints. AlsaPlayOpen opens the device in blocking mode, and Configure sets the period, the buffer
 * and a start threshold of one period from the OutputSettings. AlsaOutput then takes one period
 * per Write, recovering and counting underruns and holding the writer to the wall clock. It tells
 * each frame's air time from the device delay, converted through the station clock's time and
 * rate.
 */
#include "ah_mm/device/alsa_output.h"
#include "ah_mm/device/station_clock.h"
#include "ah_mm/device/wall_clock.h"

#include <alsa/asoundlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "yaro/console.h"

namespace ah_mm {
namespace {

// Product strings from the hints are cut to this many characters.
constexpr size_t kProductMax = 31;

// Returns an empty string when the hint has no such field, and frees the text ALSA allocated for
// it.
std::string Hint(void* hint, const char* id) {
  char* text = snd_device_name_get_hint(hint, id);
  std::string value = text ? text : "";
  free(text);
  return value;
}

// Owns the PCM handle; Close nulls it, so a later Close does nothing and a later Write returns
// false.
class AlsaOutput final : public OutputDevice {
 public:
  AlsaOutput(snd_pcm_t* pcm, const OutputSettings& settings) : pcm_(pcm), settings_(settings) {}
  ~AlsaOutput() override { Close(); }

  bool Write(std::span<const int16_t> frames) override {
    if (!pcm_) return false;
    // Frames are stereo, two samples each; an odd trailing sample is not written.
    const auto count = static_cast<snd_pcm_uframes_t>(frames.size() / 2);
    HoldToWallClock(static_cast<int64_t>(count));
    const int16_t* data = frames.data();
    for (snd_pcm_uframes_t left = count; left > 0;) {
      const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data, left);
      if (n < 0) {
        // After a successful recover the loop retries the same frames, so a period is never
        // skipped.
        if (n == -EPIPE || n == -ESTRPIPE) ++underruns_;
        if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) {
          Printf("MMPlay error %d\n", static_cast<int>(n));
          return false;
        }
        continue;
      }
      left -= static_cast<snd_pcm_uframes_t>(n);
      // The pointer advances two samples per frame written, because a write may take only part of
      // what is left.
      data += n * 2;
    }
    written_ += static_cast<int64_t>(count);
    return true;
  }
  // The delay in frames becomes milliseconds: 4800 frames at 48000 Hz is 100 ms, which is scaled
  // by the station clock's rate and added to its current time.
  double NextFrameAirTime() const override {
    snd_pcm_sframes_t delay = 0;
    // A failed delay query is treated as an empty queue.
    if (!pcm_ || snd_pcm_delay(pcm_, &delay) < 0) delay = 0;
    return StationClockNow() +
           static_cast<double>(std::max<snd_pcm_sframes_t>(delay, 0)) * 1000.0 / settings_.rate * StationClockRate();
  }
  uint32_t Underruns() const override { return underruns_; }
  void Close() override {
    if (!pcm_) return;
    // Drain plays what is queued before the handle is closed.
    snd_pcm_drain(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }

 private:
  // A card blocks the write while its buffer is full; a device that never does is held to
  // its queue by the wall clock, so it takes audio as a card would.
  void HoldToWallClock(int64_t count) {
    // With rate 48000, 1024-frame periods and 3 queued periods the allowed lead is 0.064 s; after
    // 52000 frames written over 1 s, a 1024-frame write is 0.1047 s ahead and sleeps 0.0407 s.
    const double now = WallSeconds();
    // The first write starts the pacing clock.
    if (written_ == 0) started_ = now;
    const double ahead = static_cast<double>(written_ + count) / settings_.rate - (now - started_);
    const double queue = static_cast<double>(settings_.period_frames) * settings_.queued_periods / settings_.rate;
    if (ahead <= queue) return;
    const double wait = ahead - queue;
    // The wait splits into whole seconds and nanoseconds for nanosleep.
    const timespec pause{static_cast<time_t>(wait), static_cast<long>(std::fmod(wait, 1.0) * 1e9)};
    nanosleep(&pause, nullptr);
  }

  snd_pcm_t* pcm_;
  OutputSettings settings_;
  int64_t written_ = 0;
  double started_ = 0;
  std::atomic<uint32_t> underruns_{0};
};

bool Configure(snd_pcm_t* pcm, const OutputSettings& settings) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(settings.period_frames);
  // The buffer asks for the whole queue, for example 1024 × 3 = 3072 frames; ALSA may grant a
  // nearby size.
  snd_pcm_uframes_t buffer = period * static_cast<snd_pcm_uframes_t>(settings.queued_periods);
  int dir = 0;
  if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
      snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, hw, 2) < 0 ||
      snd_pcm_hw_params_set_rate(pcm, hw, static_cast<unsigned>(settings.rate), 0) < 0 ||
      snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir) < 0 ||
      snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) < 0 || snd_pcm_hw_params(pcm, hw) < 0)
    return false;
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  // The start threshold uses the period size ALSA granted, so playback begins once one period is
  // queued.
  return snd_pcm_sw_params_current(pcm, sw) >= 0 && snd_pcm_sw_params_set_start_threshold(pcm, sw, period) >= 0 &&
         snd_pcm_sw_params(pcm, sw) >= 0;
}

}  // namespace

std::vector<AlsaDevice> AlsaDevicesListed(bool capture) {
  std::vector<AlsaDevice> devices;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0) return devices;
  for (void** hint = hints; *hint; ++hint) {
    const std::string name = Hint(*hint, "NAME");
    const std::string direction = Hint(*hint, "IOID");
    // A hint without IOID serves both directions and is kept; the "null" device is dropped.
    if (name.empty() || name == "null" || (!direction.empty() && direction != (capture ? "Input" : "Output"))) continue;
    std::string description = Hint(*hint, "DESC");
    // Only the first line of a multi-line description is kept.
    description = description.substr(0, description.find('\n'));
    std::string product = description.empty() ? name : name + ": " + description;
    if (product.size() > kProductMax) product.resize(kProductMax);
    devices.push_back({name, product});
  }
  snd_device_name_free_hint(hints);
  return devices;
}

std::unique_ptr<OutputDevice> AlsaPlayOpen(const std::string& name, const OutputSettings& settings, bool quiet) {
  snd_pcm_t* pcm = nullptr;
  // Mode 0 opens the device blocking, so writei waits while the buffer is full, which is the
  // pacing a card gives.
  const int error = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
  if (error < 0) {
    if (!quiet) Printf("MMOpen error %d\n", error);
    return nullptr;
  }
  if (!Configure(pcm, settings)) {
    if (!quiet) Printf("MMOpen error %s\n", "format refused");
    snd_pcm_close(pcm);
    return nullptr;
  }
  return std::make_unique<AlsaOutput>(pcm, settings);
}

}  // namespace ah_mm
