// Recording from an ALSA capture device: opened non-blocking and read by the feeder's timer
// from the device's buffer, which holds a second of audio.
#include <alsa/asoundlib.h>
#include <time.h>

#include <algorithm>

#include "ah_mm/device/input_device.h"
#include "ah_mm/device/wall_clock.h"
#include "yaro/console.h"

namespace ah_mm {
namespace {

// The wall clock starts at construction, so FramesReady caps the frames handed out by the time
// elapsed since then times the rate.
class AlsaInput final : public InputDevice {
 public:
  AlsaInput(snd_pcm_t* pcm, int rate, int channels) : pcm_(pcm), rate_(rate), channels_(channels), started_(WallSeconds()) {}
  ~AlsaInput() override { snd_pcm_close(pcm_); }

  size_t Available() override { return static_cast<size_t>(FramesReady()) * static_cast<size_t>(channels_); }
  size_t Read(std::span<int16_t> out) override {
    // The sample capacity of out is turned into frames. With stereo, 4800 samples allow at most
    // 2400 frames, and fewer if FramesReady reports fewer.
    auto wanted = static_cast<snd_pcm_uframes_t>(std::min<int64_t>(FramesReady(), out.size() / channels_));
    size_t got = 0;
    while (wanted > 0) {
      const snd_pcm_sframes_t n = snd_pcm_readi(pcm_, out.data() + got * channels_, wanted);
      // In non-blocking mode -EAGAIN means nothing more is ready, so the loop stops with what it
      // has.
      if (n == -EAGAIN) break;
      if (n < 0) {
        if (!Recover(static_cast<int>(n))) break;
        // After a successful recover the read is retried; a failed recover ends the loop.
        continue;
      }
      got += static_cast<size_t>(n);
      wanted -= static_cast<snd_pcm_uframes_t>(n);
    }
    // Counts frames, not samples, to match the recorded frame count in FramesReady.
    handed_ += static_cast<int64_t>(got);
    return got * static_cast<size_t>(channels_);
  }
  uint32_t Overruns() const override { return overruns_; }

 private:
  // Frames the device holds, but never more than a card could have recorded since the start.
  int64_t FramesReady() {
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
    if (avail < 0) {
      if (!Recover(static_cast<int>(avail))) return 0;
      avail = std::max<snd_pcm_sframes_t>(0, snd_pcm_avail_update(pcm_));
    }
    // At 48000 Hz and 0.5 s after the start 24000 frames are recorded; with 20000 handed out, at
    // most 4000 are ready, and never more than the device reports.
    const auto recorded = static_cast<int64_t>((WallSeconds() - started_) * rate_);
    return std::clamp<int64_t>(recorded - handed_, 0, avail);
  }
  bool Recover(int error) {
    if (error == -EPIPE || error == -ESTRPIPE) ++overruns_;
    // After an overrun recover leaves a capture stream prepared but not running, so it is started
    // again; if it is already running, that also counts as success.
    if (snd_pcm_recover(pcm_, error, 1) < 0) return false;
    return snd_pcm_start(pcm_) >= 0 || snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING;
  }

  snd_pcm_t* pcm_;
  int rate_;
  int channels_;
  double started_;
  int64_t handed_ = 0;
  uint32_t overruns_ = 0;
};

bool Configure(snd_pcm_t* pcm, int rate, int channels) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  // The period is 50 ms of frames (2400 at 48000 Hz) and the buffer is one second; the near
  // setters may adjust both.
  snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(rate / 20);
  snd_pcm_uframes_t buffer = static_cast<snd_pcm_uframes_t>(rate);
  int dir = 0;
  return snd_pcm_hw_params_any(pcm, hw) >= 0 && snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
         snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) >= 0 &&
         snd_pcm_hw_params_set_channels(pcm, hw, static_cast<unsigned>(channels)) >= 0 &&
         snd_pcm_hw_params_set_rate(pcm, hw, static_cast<unsigned>(rate), 0) >= 0 &&
         snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir) >= 0 &&
         snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) >= 0 && snd_pcm_hw_params(pcm, hw) >= 0;
}

}  // namespace

std::unique_ptr<InputDevice> AlsaRecordOpen(const std::string& name, int rate, int channels) {
  snd_pcm_t* pcm = nullptr;
  // Non-blocking, so Read never waits for the card.
  const int error = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (error < 0) {
    Printf("MMOpen error %d\n", error);
    return nullptr;
  }
  // The stream is started here, so the device records from the moment the AlsaInput's clock
  // starts.
  if (!Configure(pcm, rate, channels) || snd_pcm_prepare(pcm) < 0 || snd_pcm_start(pcm) < 0) {
    Printf("MMOpen error %s\n", "format refused");
    snd_pcm_close(pcm);
    return nullptr;
  }
  return std::make_unique<AlsaInput>(pcm, rate, channels);
}

}  // namespace ah_mm
