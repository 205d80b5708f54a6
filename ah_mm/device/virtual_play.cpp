// The virtual play card: takes audio at the station rate as the station clock runs (twenty
// seconds per second at clock rate 20), or as fast as it is given for benchmarks. It can write
// what it played to a WAV file whose "mvst" chunk holds the station time of the first sample
// (8 bytes, milliseconds since 1970), so that every sample maps to the moment it went to air,
// and it logs every stretch of near silence longer than a set time.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "ah_mm/device/mixer.h"
#include "ah_mm/device/output_device.h"
#include "ah_mm/device/station_clock.h"
#include "tasklib/time_values.h"

namespace ah_mm {
namespace {

// -50 dBFS of a 16-bit sample.
constexpr int kQuietLimit = 104;
// The header sizes are brought up to date about once a second of audio, so a file of a handler
// that died still reads.
constexpr int64_t kHeaderRefreshFrames = 48000;

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The air WAV file. The bus thread only copies each period into a queue; a thread of the file's
// own writes it, so a disk that stalls (writeback of a long day of air) never holds up the
// mixing. The queue holds 20 s of audio; only a disk stalled longer than that makes the bus wait.
class AirWave {
 public:
  ~AirWave() { Close(); }
  // Opens the file and starts its writer; the station time of the first sample comes with
  // Start, once the card is ready to play, and goes into the header before any audio.
  bool Open(const std::string& path, int rate) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return false;
    uint8_t header[kHeaderSize] = {};
    std::memcpy(header, "RIFF", 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    Put32(header + 16, 16);
    Put32(header + 20, 1 | (2u << 16));
    Put32(header + 24, static_cast<uint32_t>(rate));
    Put32(header + 28, static_cast<uint32_t>(rate * 4));
    Put32(header + 32, 4 | (16u << 16));
    std::memcpy(header + 36, "mvst", 4);
    Put32(header + 40, 8);
    std::memcpy(header + 52, "data", 4);
    if (std::fwrite(header, 1, sizeof header, file_) != sizeof header) {
      std::fclose(file_);
      file_ = nullptr;
      return false;
    }
    queue_.assign(static_cast<size_t>(rate) * 2 * kQueueSeconds, 0);
    writer_ = std::thread([this] { Run(); });
    return true;
  }
  // Called by the bus thread before its first Append.
  void Start(int64_t first_ms) { first_ms_ = first_ms; }
  // Called by the bus thread: copies the samples into the queue, waiting only while it is full.
  void Append(std::span<const int16_t> samples) {
    if (queue_.empty()) return;
    const uint64_t size = queue_.size();
    for (size_t done = 0; done < samples.size();) {
      const uint64_t put = put_.load(std::memory_order_relaxed);
      const uint64_t room = size - (put - taken_.load(std::memory_order_acquire));
      if (room == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const size_t n = static_cast<size_t>(std::min<uint64_t>({room, samples.size() - done, size - put % size}));
      std::memcpy(&queue_[put % size], samples.data() + done, n * 2);
      put_.store(put + n, std::memory_order_release);
      done += n;
    }
  }
  void Close() {
    if (!writer_.joinable()) return;
    closing_ = true;
    writer_.join();
    if (file_) {
      Refresh();
      std::fclose(file_);
      file_ = nullptr;
    }
  }

 private:
  static constexpr int kHeaderSize = 60;
  static constexpr int kQueueSeconds = 20;

  void Run() {
    for (;;) {
      const bool last = closing_.load();
      Drain();
      if (last) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Writes what is queued; a file that fails is closed and what follows is dropped.
  void Drain() {
    const uint64_t size = queue_.size();
    for (;;) {
      const uint64_t taken = taken_.load(std::memory_order_relaxed);
      const uint64_t put = put_.load(std::memory_order_acquire);
      if (taken == put) return;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(put - taken, size - taken % size));
      if (file_ && !stamped_) Stamp();
      if (file_ && std::fwrite(&queue_[taken % size], 2, n, file_) != n) {
        std::fclose(file_);
        file_ = nullptr;
      }
      taken_.store(taken + n, std::memory_order_release);
      frames_ += static_cast<int64_t>(n / 2);
      if (file_ && frames_ - refreshed_ >= kHeaderRefreshFrames) Refresh();
    }
  }
  // The station time of the first sample into the "mvst" chunk.
  void Stamp() {
    uint8_t time[8];
    const auto first = static_cast<uint64_t>(first_ms_);
    Put32(time, static_cast<uint32_t>(first));
    Put32(time + 4, static_cast<uint32_t>(first >> 32));
    std::fseek(file_, 44, SEEK_SET);
    std::fwrite(time, 1, sizeof time, file_);
    std::fseek(file_, 0, SEEK_END);
    stamped_ = true;
  }
  void Refresh() {
    const long end = std::ftell(file_);
    const auto data = static_cast<uint32_t>(frames_ * 4);
    uint8_t size[4];
    Put32(size, data + kHeaderSize - 8);
    std::fseek(file_, 4, SEEK_SET);
    std::fwrite(size, 1, 4, file_);
    Put32(size, data);
    std::fseek(file_, kHeaderSize - 4, SEEK_SET);
    std::fwrite(size, 1, 4, file_);
    std::fseek(file_, end, SEEK_SET);
    std::fflush(file_);
    refreshed_ = frames_;
  }

  std::FILE* file_ = nullptr;
  int64_t first_ms_ = 0;  // set before the first samples are queued, read by the writer after
  bool stamped_ = false;
  int64_t frames_ = 0;  // written to the file (the writer's)
  int64_t refreshed_ = 0;
  std::vector<int16_t> queue_;
  std::atomic<uint64_t> put_{0};    // samples queued (the bus thread's)
  std::atomic<uint64_t> taken_{0};  // samples written (the writer's)
  std::atomic<bool> closing_{false};
  std::thread writer_;
};

class SilenceLog {
 public:
  bool Open(const std::string& path, int rate, int limit_ms) {
    file_ = std::fopen(path.c_str(), "a");
    rate_ = rate;
    limit_frames_ = static_cast<int64_t>(limit_ms) * rate / 1000;
    return file_ != nullptr;
  }
  // Frames starting at frame number `first`, which goes to air at first_ms + first / rate.
  void Take(std::span<const int16_t> samples, int64_t first, int64_t first_ms) {
    if (!file_) return;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
      const bool quiet = std::abs(samples[i]) < kQuietLimit && std::abs(samples[i + 1]) < kQuietLimit;
      const int64_t frame = first + static_cast<int64_t>(i / 2);
      if (quiet && run_start_ < 0) run_start_ = frame;
      if (!quiet && run_start_ >= 0) End(frame, first_ms);
    }
  }
  void Close(int64_t end_frame, int64_t first_ms) {
    if (!file_) return;
    if (run_start_ >= 0) End(end_frame, first_ms);
    std::fclose(file_);
    file_ = nullptr;
  }

 private:
  void End(int64_t frame, int64_t first_ms) {
    const int64_t length = frame - run_start_;
    if (length > limit_frames_) {
      const TimeStamp start = TimeOfStation(first_ms + run_start_ * 1000 / rate_);
      std::fprintf(file_, "%d_%d %lld\n", start.day, start.ms, static_cast<long long>(length * 1000 / rate_));
      std::fflush(file_);
    }
    run_start_ = -1;
  }
  std::FILE* file_ = nullptr;
  int rate_ = 48000;
  int64_t limit_frames_ = 0;
  int64_t run_start_ = -1;
};

class VirtualPlay final : public OutputDevice {
 public:
  VirtualPlay(const OutputSettings& output, const VirtualPlaySettings& settings)
      : output_(output), settings_(settings), fast_(settings.as_fast_as_it_can) {}
  ~VirtualPlay() override { Close(); }

  bool Write(std::span<const int16_t> frames) override {
    if (!started_) Begin();
    const auto count = static_cast<int64_t>(frames.size() / 2);
    if (!fast_) Pace(count);
    if (settings_.meters) MetersTake(settings_.meters->play, frames.data(), frames.size(), 2);
    Played(frames);
    return true;
  }
  double NextFrameAirTime() const override {
    if (!started_) return StationClockNow();
    return static_cast<double>(first_ms_) + static_cast<double>(written_) * 1000.0 / output_.rate;
  }
  uint32_t Underruns() const override { return underruns_; }
  void Close() override {
    if (closed_) return;
    closed_ = true;
    if (!started_) return;
    air_.Close();
    silence_.Close(written_, first_ms_);
  }

 private:
  // The card starts playing with the first period it is given, once its files are open: the
  // time their opening takes is not played as silence.
  void Begin() {
    started_ = true;
    if (!settings_.air_wave.empty()) air_.Open(settings_.air_wave, output_.rate);
    if (!settings_.silence_log.empty()) silence_.Open(settings_.silence_log, output_.rate, settings_.silence_ms);
    first_ms_ = static_cast<int64_t>(std::ceil(StationClockNow()));
    air_.Start(first_ms_);
  }
  // Frames the card has played by now.
  int64_t Consumed() const {
    return static_cast<int64_t>(std::floor((StationClockNow() - static_cast<double>(first_ms_)) * output_.rate / 1000.0));
  }
  // Waits until the queue has room for `count` frames; a queue that ran dry is filled with the
  // silence the card played meanwhile.
  void Pace(int64_t count) {
    const int64_t capacity = static_cast<int64_t>(output_.period_frames) * output_.queued_periods;
    for (;;) {
      const int64_t consumed = Consumed();
      if (consumed > written_) {
        ++underruns_;
        static constexpr int16_t kSilence[2048] = {};
        for (int64_t missing = consumed - written_; missing > 0; missing -= 1024)
          Played(std::span<const int16_t>(kSilence, static_cast<size_t>(std::min<int64_t>(missing, 1024)) * 2));
      }
      const int64_t excess = written_ - consumed + count - capacity;
      if (excess <= 0) return;
      const double wall_ms = static_cast<double>(excess) * 1000.0 / output_.rate / StationClockRate();
      const timespec pause{static_cast<time_t>(wall_ms / 1000),
                           static_cast<long>(std::fmod(wall_ms, 1000.0) * 1e6) + 1000};
      nanosleep(&pause, nullptr);
    }
  }
  void Played(std::span<const int16_t> frames) {
    air_.Append(frames);
    silence_.Take(frames, written_, first_ms_);
    written_ += static_cast<int64_t>(frames.size() / 2);
  }

  OutputSettings output_;
  VirtualPlaySettings settings_;
  bool fast_;
  bool started_ = false;
  int64_t first_ms_ = 0;
  int64_t written_ = 0;
  std::atomic<uint32_t> underruns_{0};
  bool closed_ = false;
  AirWave air_;
  SilenceLog silence_;
};

}  // namespace

std::unique_ptr<OutputDevice> VirtualPlayOpen(const OutputSettings& output, const VirtualPlaySettings& settings) {
  return std::make_unique<VirtualPlay>(output, settings);
}

}  // namespace ah_mm
