/*
 * Mixes rings, queues of stereo sample blocks each given to one bus, into the output buses one
 * period at a time. Other threads steer a ring through its requested flags, gains and start or
 * stop times; MixRing takes these under the ring's lock, so changes land on the next period. Each
 * bus step sums its rings into a 32-bit accumulator, saturates to 16 bits, runs the limiter and
 * meters, fills the capture ring and taps, then writes to the bus's device. Start comes before any
 * other call; buses run on their own threads or are driven through MixStep.
 */
#include "ah_mm/engine/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ah_mm/device/station_clock.h"
#include "yaro/thread_priority.h"

namespace ah_mm {

// Turns whole decibels into a ring gain of 0 to 1023: 12 dB and above gives 65535 >> 6 = 1023,
// each decibel below multiplies by 228/256 before the shift (11 dB gives 58367 >> 6 = 911), and
// anything below -40 dB gives silence.
int RingGain(int whole_db) {
  if (whole_db > 12) return 1023;
  if (whole_db < -40) return 0;
  int value = 65535;
  for (int step = 0; step < 12 - whole_db; ++step) value = value * 228 / 256;
  return value >> 6;
}

Engine::Engine() {
  // Each ring owns kRingBlocks blocks of kBlockFrames interleaved stereo frames for its whole
  // life.
  for (Ring& r : rings_) r.blocks = std::make_unique<int16_t[]>(static_cast<size_t>(kRingBlocks) * kBlockFrames * 2);
}

Engine::~Engine() { Stop(); }

void Engine::Start(const LimiterSettings& limiter, const OutputSettings& output, const DeviceOpener& opener,
                   bool threads) {
  output_ = output;
  quit_ = false;
  threads_ = threads;
  // The station clock is followed before the devices open, so the air times they report from the
  // start are current.
  StationClockFollow();
  limiter_mode_ = limiter.mode;
  for (int b = 0; b < kBusCount; ++b) {
    Bus& bus = buses_[b];
    bus.number = b;
    bus.limiter = limiter;
    bus.gain = kUnityBusGain;
    bus.envelope = 0;
    bus.closed = false;
    bus.earlier_underruns = 0;
    bus.accumulator.assign(static_cast<size_t>(output.period_frames) * 2, 0);
    bus.output.assign(static_cast<size_t>(output.period_frames) * 2, 0);
    // One pair per queued period plus the newest, so that the meters show the peaks of the period
    // now reaching air.
    bus.meter_history.assign(static_cast<size_t>(output.queued_periods + 1) * 2, 0);
    bus.device = opener(b);
    // A bus whose device fails to open gets no thread.
    if (!bus.device) continue;
    bus.next_air = bus.device->NextFrameAirTime();
    // The thread holds a reference into buses_, an array member, so it stays valid until Stop or
    // BusReopen joins it.
    if (threads) bus.thread = std::thread([this, &bus] { BusRun(bus); });
  }
}

bool Engine::BusReopen(int bus, std::unique_ptr<OutputDevice> device) {
  // Acts only when BusFailed reports the bus. The old thread is joined before the device is
  // swapped, and the old device's underruns carry into the total.
  if (!device || !BusFailed(bus)) return false;
  Bus& b = buses_[bus];
  if (b.thread.joinable()) b.thread.join();
  b.earlier_underruns += b.device->Underruns();
  b.device->Close();
  b.device = std::move(device);
  b.next_air = b.device->NextFrameAirTime();
  b.closed = false;
  if (threads_) b.thread = std::thread([this, &b] { BusRun(b); });
  return true;
}

void Engine::Stop() {
  // Set before joining so that each thread ends after its current period.
  quit_ = true;
  for (Bus& bus : buses_) {
    if (bus.thread.joinable()) bus.thread.join();
    if (bus.device) bus.device->Close();
    bus.device.reset();
  }
}

// Finds a ring not asked open, resets all its state and gives it to the bus; returns its number,
// or -1 when the bus is not open or no ring is free.
int Engine::RingAllocate(int bus, void* owner) {
  if (!BusOpen(bus)) return -1;
  for (int n = 0; n < kRingCount; ++n) {
    Ring& r = rings_[n];
    if (r.requested.load() & kRingOpen) continue;
    std::lock_guard guard(r.lock);
    if (r.current & kRingOpen) continue;
    r.bus = bus;
    r.owner = owner;
    r.write = 0;
    r.read = 0;
    r.frame_in_block = 0;
    r.gain_left = 256;
    r.gain_right = 256;
    r.applied_left = r.applied_right = 256;
    r.underruns = 0;
    r.frames_mixed = 0;
    r.start_at_us = kNoTime;
    r.late_frames = 0;
    r.stop_at_us = kNoTime;
    r.stopped_by_time = false;
    r.stopped_at_us = kNoTime;
    r.cue = 0;
    // Open goes into requested last, after every field is set; the mixer copies it into current on
    // its next pass.
    r.requested = kRingOpen;
    return n;
  }
  return -1;
}

void Engine::RingFree(int n) {
  Ring& r = rings_[n];
  std::lock_guard guard(r.lock);
  // Both flag sets are cleared, so the ring reads as closed at once to allocators and to the
  // mixer.
  r.requested = 0;
  r.current = 0;
  r.owner = nullptr;
}

void Engine::RingReset(int n) {
  Ring& r = rings_[n];
  std::lock_guard guard(r.lock);
  // Keeps Open, drops Running, Reading and End, and marks the ring flushed. Copying the result
  // into current makes the next start count as a fresh one, so the ring takes its gains at once
  // instead of gliding to them.
  r.requested = (r.requested.load() & ~(kRingRunning | kRingReading | kRingEnd)) | kRingFlushed;
  r.current = r.requested.load();
  r.read = 0;
  r.write = 0;
  r.frame_in_block = 0;
  r.frames_mixed = 0;
  r.start_at_us = kNoTime;
  r.late_frames = 0;
  r.stop_at_us = kNoTime;
  r.stopped_by_time = false;
  r.stopped_at_us = kNoTime;
}

void Engine::RingRun(int n, bool run) {
  Ring& r = rings_[n];
  // Starting also sets Reading, which Capture needs before it fills the capture ring; stopping
  // clears only Running.
  if (run) r.requested.fetch_or(kRingRunning | kRingReading);
  else r.requested.fetch_and(~kRingRunning);
}

void Engine::RingSetGains(int n, int left, int right) {
  // 256 is the gain a newly allocated ring starts with.
  rings_[n].gain_left = std::clamp(left, 0, 1023);
  rings_[n].gain_right = std::clamp(right, 0, 1023);
}

int64_t Engine::TakeSkippedMs() {
  // Only whole milliseconds are taken and subtracted, so the remainder and any time added
  // meanwhile carry over: 2600 µs gives 2 and leaves 600.
  int64_t us = skipped_us_.load();
  const int64_t ms = us / 1000;
  skipped_us_.fetch_sub(ms * 1000);
  return ms;
}

double Engine::NextAirTime(int bus) const { return BusOpen(bus) ? buses_[bus].next_air.load() : 0; }

uint32_t Engine::DeviceUnderruns(int bus) const {
  if (bus < 0 || bus >= kBusCount || !buses_[bus].device) return 0;
  return buses_[bus].earlier_underruns + buses_[bus].device->Underruns();
}

void Engine::BusRun(Bus& bus) {
  // Real-time when the system allows it, else on at the priority it has.
  ThreadPolicySet(THREAD_FIFO, 60);
  while (!quit_.load() && BusStep(bus)) {
  }
}

bool Engine::MixStep(int bus) { return BusOpen(bus) && BusStep(buses_[bus]); }

// One output period. The air time of its first frame is read before mixing and used for every
// pass.
bool Engine::BusStep(Bus& bus) {
  const auto period = static_cast<size_t>(output_.period_frames);
  watchdog_ = 0;
  const double air_first = bus.device->NextFrameAirTime();
  bus.start_count = 0;
  // At speed n the bus mixes n periods and keeps only the last, since each pass clears the
  // accumulator. Each discarded pass adds its length to skipped_us_ (1024 frames at 48000 Hz adds
  // 21333 µs), and a pass in which a ring ran dry ends the skipping early.
  const int passes = std::max(1, speed_.load());
  for (int pass = 0; pass < passes; ++pass) {
    const bool more = MixPass(bus, air_first);
    if (pass + 1 < passes) {
      skipped_us_.fetch_add(static_cast<int64_t>(period) * 1000000 / output_.rate);
      if (!more) break;
    }
  }
  const std::span<const int16_t> mixed(bus.output.data(), period * 2);
  // Taps see the same period the device gets, together with the rings that began in it.
  for (BusTap* tap : bus.taps) tap->Period(mixed, air_first, std::span<const RingStart>(bus.starts, static_cast<size_t>(bus.start_count)));
  if (!bus.device->Write(mixed)) {
    // A failed write marks the bus closed and ends its thread's loop.
    bus.closed = true;
    return false;
  }
  bus.next_air = bus.device->NextFrameAirTime();
  bus.periods.fetch_add(1);
  return true;
}

// One pass over the bus's rings into the output period; false when a ring ran empty (no
// further speed pass is made).
bool Engine::MixPass(Bus& bus, double air_first) {
  const int frames = output_.period_frames;
  std::fill(bus.accumulator.begin(), bus.accumulator.end(), 0);
  bool first = true;
  bool more = true;
  for (int n = 0; n < kRingCount; ++n) {
    Ring& r = rings_[n];
    if (r.bus != bus.number) continue;
    const uint32_t before = r.underruns.load(std::memory_order_relaxed);
    MixRing(bus, r, air_first, first);
    if (r.underruns.load(std::memory_order_relaxed) != before) more = false;
  }
  int16_t* out = bus.output.data();
  // No ring mixed a frame: the period is silence, and the limiter starts over at unity gain. Limit
  // still moves the meter history along, and nothing goes to the capture ring.
  if (first) {
    std::fill(bus.output.begin(), bus.output.end(), 0);
    bus.gain = kUnityBusGain;
    bus.block_frames = 0;
    bus.block_peak[0] = bus.block_peak[1] = 0;
    Limit(bus, 0, 0, 0);
    return more;
  }
  int peak_left = 0, peak_right = 0;
  const int32_t* acc = bus.accumulator.data();
  for (int i = 0; i < frames * 2; i += 2) {
    for (int c = 0; c < 2; ++c) {
      const int32_t a = acc[i + c];
      // Mixed values are shifted down 8 bits and saturated: 0x900000 gives 32767, and -0x900000
      // gives -32768.
      const int16_t s = a >= 0x800000 ? int16_t{32767} : a < -0x800000 ? int16_t{-32768} : static_cast<int16_t>(a >> 8);
      out[i + c] = s;
    }
    peak_left = std::max(peak_left, std::abs(static_cast<int>(out[i])));
    peak_right = std::max(peak_right, std::abs(static_cast<int>(out[i + 1])));
  }
  Limit(bus, frames, peak_left, peak_right);
  Capture(out, frames);
  return more;
}

// Mixes one ring's frames for this period into the accumulator. A timed start or stop is placed on
// its exact frame, and the gains glide from those applied to those requested.
void Engine::MixRing(Bus& bus, Ring& r, double air_first, bool& first) {
  std::lock_guard guard(r.lock);
  const uint32_t previous = r.current;
  // Requested flags take effect here, under the ring's lock, once per period.
  r.current = r.requested.load(std::memory_order_acquire);
  const int target_left = r.gain_left.load(std::memory_order_relaxed);
  const int target_right = r.gain_right.load(std::memory_order_relaxed);
  const bool running = (r.current & (kRingOpen | kRingRunning)) == (kRingOpen | kRingRunning) && !r.stopped_by_time;
  if (!running || !(previous & kRingRunning)) {
    // A ring that starts takes its gains at once; glides are for changes while it plays.
    r.applied_left = target_left;
    r.applied_right = target_right;
  }
  if (!running) return;
  const int frames = output_.period_frames;
  const double frame_us = 1e6 / output_.rate;
  int from = 0;
  int to = frames;
  const double air_us = air_first * 1000.0;
  if (const int64_t start = r.start_at_us.load(); start != kNoTime) {
    // Frames from the period's first frame to the start: at 48000 Hz a start 1000 µs after
    // air_first gives 48, so mixing begins at frame 48. A start a whole period or more ahead
    // leaves the ring silent and the request pending.
    const auto offset = static_cast<int64_t>(std::llround((static_cast<double>(start) - air_us) / frame_us));
    if (offset >= frames) return;  // not yet on air
    from = static_cast<int>(std::max<int64_t>(offset, 0));
    // Asked for a frame already gone to air (the request came as that period was mixed): the
    // ring starts now, and the main thread moves the cart's start stamp to match.
    if (offset < 0) r.late_frames.fetch_add(-offset);
    r.start_at_us = kNoTime;
  }
  if (const int64_t stop = r.stop_at_us.load(); stop != kNoTime) {
    const auto offset = static_cast<int64_t>(std::llround((static_cast<double>(stop) - air_us) / frame_us));
    // A stop inside this period cuts at its frame, never before the start. It records the exact
    // air time of the cut and keeps the ring out of later mixes through stopped_by_time.
    if (offset < frames) {
      to = static_cast<int>(std::max<int64_t>(offset, from));
      r.stopped_at_us = std::llround(air_us + to * frame_us);
      r.stopped_by_time = true;
      r.stop_at_us = kNoTime;
    }
  }
  // Bus and ring gains are combined and shifted down 12 bits, for both the start and the end of a
  // glide.
  const int gl0 = (bus.gain * r.applied_left) >> 12;
  const int gr0 = (bus.gain * r.applied_right) >> 12;
  const int gl1 = (bus.gain * target_left) >> 12;
  const int gr1 = (bus.gain * target_right) >> 12;
  const bool glide = gl0 != gl1 || gr0 != gr1;
  const int span = std::max(1, to - from);
  int32_t* acc = bus.accumulator.data();
  int f = from;
  int mixed = 0;
  while (f < to) {
    if (r.frame_in_block == kBlockFrames) {
      r.read.store((r.read.load(std::memory_order_relaxed) + 1) % kRingBlocks, std::memory_order_release);
      r.frame_in_block = 0;
    }
    // An empty ring stops this ring's mixing for the period. It counts as an underrun unless the
    // ring is marked End, and an underrun makes MixPass skip any further speed pass.
    if (r.read.load(std::memory_order_relaxed) == r.write.load(std::memory_order_acquire)) {
      if (!(r.current & kRingEnd)) r.underruns.fetch_add(1, std::memory_order_relaxed);
      break;
    }
    const int count = std::min(to - f, kBlockFrames - r.frame_in_block);
    const int16_t* in = r.Block(r.read.load(std::memory_order_relaxed)) + r.frame_in_block * 2;
    int32_t* a = acc + f * 2;
    if (!glide) {
      for (int i = 0; i < count; ++i) {
        a[2 * i] += in[2 * i] * gl0;
        a[2 * i + 1] += in[2 * i + 1] * gr0;
      }
    } else {
      for (int i = 0; i < count; ++i) {
        const int step = f + i - from + 1;
        // Gains move linearly and reach the target on the last frame: with a span of 1024, the
        // frame 511 past the start uses the halfway value.
        const int gl = gl0 + (gl1 - gl0) * step / span;
        const int gr = gr0 + (gr1 - gr0) * step / span;
        a[2 * i] += in[2 * i] * gl;
        a[2 * i + 1] += in[2 * i + 1] * gr;
      }
    }
    r.frame_in_block += count;
    f += count;
    mixed += count;
  }
  // A block read to its end goes back to the writer now rather than at the next period.
  if (r.frame_in_block == kBlockFrames && r.read.load() != r.write.load()) {
    r.read.store((r.read.load(std::memory_order_relaxed) + 1) % kRingBlocks, std::memory_order_release);
    r.frame_in_block = 0;
  }
  r.applied_left = target_left;
  r.applied_right = target_right;
  // The first period in which a ring mixes any frame records its cue and first frame for the taps,
  // up to kRingCount entries.
  if (mixed > 0 && r.frames_mixed.load(std::memory_order_relaxed) == 0 && bus.start_count < kRingCount)
    bus.starts[bus.start_count++] = {r.cue.load(std::memory_order_relaxed), from};
  r.frames_mixed.fetch_add(mixed, std::memory_order_release);
  if (mixed > 0) first = false;
}

// The limiter works on blocks of 4096 output frames whatever the period: its gain moves once
// per block by the decay or attack. The meters lag by the queued periods, as the air does.
void Engine::Limit(Bus& bus, int frames, int peak_left, int peak_right) {
  std::vector<int>& history = bus.meter_history;
  // The history moves one pair towards the front, so history[0] and [1] hold the oldest pair, from
  // queued_periods periods ago.
  std::move(history.begin() + 2, history.end(), history.begin());
  history[history.size() - 2] = peak_left;
  history[history.size() - 1] = peak_right;
  if (bus.number == 0) {
    // Only bus 0 feeds the meters, at twice the peak.
    meters_[0].left = history[0] * 2;
    meters_[0].right = history[1] * 2;
    meters_[0].gain = bus.gain;
  }
  // With bit 0 of the mode clear, the limiter holds unity gain.
  if (!(limiter_mode_.load(std::memory_order_relaxed) & 1)) {
    bus.gain = kUnityBusGain;
    return;
  }
  bus.block_peak[0] = std::max(bus.block_peak[0], peak_left);
  bus.block_peak[1] = std::max(bus.block_peak[1], peak_right);
  bus.block_frames += frames;
  while (bus.block_frames >= kBlockFrames) {
    bus.block_frames -= kBlockFrames;
    // The envelope halves each block and adds the block's left and right peaks, so steady peaks of
    // 20000 settle at 80000. From 65536 up, the gain moves towards 65536 / envelope of itself by
    // the attack fraction; otherwise it grows by the decay fraction. Either way it stays within
    // 256 and max_gain.
    bus.envelope = bus.envelope - bus.envelope / 2 + bus.block_peak[0] + bus.block_peak[1];
    double gain = bus.gain;
    if (bus.envelope < 65536) gain = gain + gain * bus.limiter.decay;
    else gain = gain - (gain - gain * 65536.0 / bus.envelope) * bus.limiter.attack;
    bus.gain = std::clamp(static_cast<int>(gain), 256, bus.limiter.max_gain);
    bus.block_peak[0] = bus.block_peak[1] = 0;
  }
}

// Copies mixed periods into the capture ring's current write block. capture_frame_ carries the
// position within that block across periods, and each full block is passed to RingCommit.
void Engine::Capture(const int16_t* frames, int count) {
  Ring& r = rings_[kCaptureRing];
  if (!(r.requested.load(std::memory_order_acquire) & kRingReading)) return;
  while (count > 0) {
    if (r.Full()) return;  // a full capture ring drops the mixed audio
    const int take = std::min(count, kBlockFrames - capture_frame_);
    std::memcpy(r.Block(r.write.load(std::memory_order_relaxed)) + capture_frame_ * 2, frames,
                static_cast<size_t>(take) * 4);
    capture_frame_ += take;
    frames += take * 2;
    count -= take;
    if (capture_frame_ == kBlockFrames) {
      capture_frame_ = 0;
      RingCommit(kCaptureRing);
    }
  }
}

}  // namespace ah_mm
