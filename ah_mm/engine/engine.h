// The mixing engine: 8 channel rings and the capture ring, allocated once, and up to 4 output
// buses, each mixing its rings on a thread of its own one device period at a time with
// per-ring gains, clipping and a limiter. The main thread feeds the rings (write index,
// requested flags, gains); a bus thread takes from them (read index, current flags).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "ah_mm/device/output_device.h"

namespace ah_mm {

constexpr int kRingCount = 8;
constexpr int kCaptureRing = 8;  // the ninth ring: mixed output for recordings from the mix
constexpr int kRingBlocks = 64;
constexpr int kBlockBytes = 16384;
constexpr int kBlockFrames = kBlockBytes / 4;
constexpr int kBusCount = 4;

// Ring flags (requested by the main thread, copied by the mixer at each period).
constexpr uint32_t kRingOpen = 0x1;
constexpr uint32_t kRingRunning = 0x2;
constexpr uint32_t kRingReading = 0x4;
constexpr uint32_t kRingFlushed = 0x8;
constexpr uint32_t kRingEnd = 0x10;

constexpr int kUnityBusGain = 4096;

// Gain of a ring for a level of n whole dB: 256 is unity, 0 … 1023.
int RingGain(int whole_db);
// The whole dB of a level in dB × 256 (rounded down).
inline int WholeDb(int level) { return level >> 8; }

struct LimiterSettings {
  int mode = 1;         // bit 0: limiter on
  int max_gain = 12288; // × 4096
  double attack = 0.1;
  double decay = 0.01;
};

// A station time at which something takes effect: none when negative.
constexpr int64_t kNoTime = -1;

struct Ring {
  std::atomic<uint32_t> requested{0};
  uint32_t current = 0;
  std::atomic<int> write{0};
  std::atomic<int> read{0};
  int frame_in_block = 0;  // frames of the block at the read index already mixed
  int bus = 0;
  void* owner = nullptr;
  std::atomic<int> gain_left{256};
  std::atomic<int> gain_right{256};
  int applied_left = 256;
  int applied_right = 256;
  std::atomic<uint32_t> underruns{0};
  std::atomic<int64_t> frames_mixed{0};  // since the ring was last positioned
  // Station times in microseconds: the frame that goes to air then starts or ends the ring.
  std::atomic<int64_t> start_at_us{kNoTime};
  std::atomic<int64_t> stop_at_us{kNoTime};
  std::atomic<bool> stopped_by_time{false};
  std::atomic<int64_t> stopped_at_us{kNoTime};  // when stopped by time: the air time of its first frame not played
  std::atomic<int64_t> late_frames{0};  // a start that came after its station time, by so many frames
  std::atomic<uint32_t> cue{0};  // given by the main thread at each start; 0: none
  std::unique_ptr<int16_t[]> blocks;  // kRingBlocks × kBlockFrames stereo frames
  std::mutex lock;  // held by the mixer for its period and by the main thread to reposition

  int16_t* Block(int index) { return blocks.get() + static_cast<size_t>(index) * kBlockFrames * 2; }
  bool Empty() const { return read.load(std::memory_order_acquire) == write.load(std::memory_order_relaxed); }
  bool Full() const { return (write.load(std::memory_order_relaxed) + 1) % kRingBlocks == read.load(std::memory_order_acquire); }
  int Waiting() const { return (write.load() - read.load() + kRingBlocks) % kRingBlocks; }
};

// A ring's first frame on air since it was positioned: the cue the main thread gave the ring
// when it started it, and the frame of the period where it begins.
struct RingStart {
  uint32_t cue = 0;
  int frame = 0;
};

// Takes every period a bus writes to its device, on the bus thread, with the rings that began
// in it. It must never block: the bus and every card on it wait for it.
class BusTap {
 public:
  virtual ~BusTap() = default;
  // `air_ms` is the station time at which the period's first frame goes to air.
  virtual void Period(std::span<const int16_t> frames, double air_ms, std::span<const RingStart> starts) = 0;
};

struct BusMeters {
  std::atomic<int> left{0};
  std::atomic<int> right{0};
  std::atomic<int> gain{kUnityBusGain};
};

class Engine {
 public:
  using DeviceOpener = std::function<std::unique_ptr<OutputDevice>(int bus)>;
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Opens buses 0 … 3 in order through the opener (null: that bus stays closed) and starts
  // their threads; without threads the caller mixes each period with MixStep.
  void Start(const LimiterSettings& limiter, const OutputSettings& output, const DeviceOpener& opener,
             bool threads = true);
  // Gives the bus a tap that takes each period it mixes (BusTap). Called before Start; the tap
  // stays the bus's, and must outlive the engine's Stop.
  void BusTapAdd(int bus, BusTap* tap) { buses_[bus].taps.push_back(tap); }
  // Mixes one period of the bus and writes it to its device; false when the device failed.
  bool MixStep(int bus);
  // Stops the bus threads and closes their devices.
  void Stop();

  // A bus is open from its start until its device fails (a card unplugged): a closed bus is
  // not mixed until it is reopened, and plays routed to it meanwhile get no output.
  bool BusOpen(int bus) const {
    return bus >= 0 && bus < kBusCount && buses_[bus].device != nullptr && !buses_[bus].closed.load();
  }
  // A bus whose device failed: its thread has ended and nothing plays on it until it is
  // reopened.
  bool BusFailed(int bus) const {
    return bus >= 0 && bus < kBusCount && buses_[bus].device != nullptr && buses_[bus].closed.load();
  }
  // Gives a failed bus a new device (a card that came back) and starts it again; the rings
  // routed to it play on from where they stopped. False, and the device dropped, when the bus
  // had not failed or no device is given. Called by the thread that started the engine.
  bool BusReopen(int bus, std::unique_ptr<OutputDevice> device);
  Ring& ring(int n) { return rings_[n]; }
  // A free ring on an open bus, opened for the owner: its number, or −1.
  int RingAllocate(int bus, void* owner);
  void RingFree(int n);
  // Stops mixing and feeding the ring and empties it; the next frames come from a new position.
  void RingReset(int n);
  // The running flag on or off, taking effect at the next period.
  void RingRun(int n, bool run);
  void RingSetGains(int n, int left, int right);

  // Blocks of the ring that the feeder can fill: the block to fill, then Commit.
  int16_t* RingFillBlock(int n) { return rings_[n].Block(rings_[n].write.load(std::memory_order_relaxed)); }
  void RingCommit(int n) {
    Ring& r = rings_[n];
    r.write.store((r.write.load(std::memory_order_relaxed) + 1) % kRingBlocks, std::memory_order_release);
  }

  void SetSpeed(int factor) { speed_.store(factor); }
  // The limiter on (mode bit 0) or off for every bus, from its next period.
  void SetLimiterMode(int mode) { limiter_mode_.store(mode); }
  int Speed() const { return speed_.load(); }
  // Milliseconds of ring audio skipped by the speed factor since the last call.
  int64_t TakeSkippedMs();

  const BusMeters& meters(int bus) const { return meters_[bus]; }
  // The station time at which the next frame mixed for the bus goes to air (ms), 0 when closed.
  double NextAirTime(int bus) const;
  // Frames between mixing and air: the queued periods.
  int LatencyFrames() const { return output_.period_frames * output_.queued_periods; }
  const OutputSettings& output() const { return output_; }
  uint64_t PeriodsMixed(int bus) const { return buses_[bus].periods.load(); }
  uint32_t DeviceUnderruns(int bus) const;
  // Feeder watchdog: set to 0 by every bus period.
  std::atomic<int>& watchdog() { return watchdog_; }

 private:
  struct Bus {
    int number = 0;
    std::unique_ptr<OutputDevice> device;
    std::thread thread;
    LimiterSettings limiter;
    int gain = kUnityBusGain;
    int envelope = 0;
    int block_frames = 0;  // output frames of the current limiter block
    int block_peak[2] = {};
    std::vector<int32_t> accumulator;
    std::vector<int16_t> output;
    std::vector<int> meter_history;  // pairs, oldest first
    std::atomic<uint64_t> periods{0};
    uint32_t earlier_underruns = 0;  // of the devices the bus had before it was reopened
    std::atomic<bool> closed{false};
    std::atomic<double> next_air{0};
    std::vector<BusTap*> taps;
    RingStart starts[kRingCount] = {};  // of the period being mixed
    int start_count = 0;
  };
  void BusRun(Bus& bus);
  bool BusStep(Bus& bus);
  bool MixPass(Bus& bus, double air_first);
  void MixRing(Bus& bus, Ring& ring, double air_first, bool& first);
  void Limit(Bus& bus, int frames, int peak_left, int peak_right);
  void Capture(const int16_t* frames, int count);

  Ring rings_[kRingCount + 1];
  Bus buses_[kBusCount];
  BusMeters meters_[kBusCount];
  OutputSettings output_;
  std::atomic<bool> quit_{false};
  bool threads_ = true;  // buses mix on threads of their own (else through MixStep)
  std::atomic<int> speed_{1};
  std::atomic<int> limiter_mode_{1};
  std::atomic<int64_t> skipped_us_{0};
  std::atomic<int> watchdog_{0};
  int capture_frame_ = 0;  // frames of the capture ring's write block filled
};

}  // namespace ah_mm
