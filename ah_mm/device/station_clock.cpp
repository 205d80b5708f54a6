#include "device/station_clock.h"

#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "yaro/clock.h"

namespace ah_mm {
namespace {

// The clock as last followed: station = wall × rate + offset. A sequence lock: odd while the
// follower writes, so a reader retries instead of taking half of a change.
std::atomic<uint32_t> g_sequence{0};
std::atomic<double> g_rate{1.0};
std::atomic<double> g_offset{0};
std::mutex g_follower;

timespec WallNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

int64_t WholeMs(const timespec& t) { return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1'000'000; }

double ExactMs(const timespec& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6; }

}  // namespace

void StationClockFollow() {
  // The runtime scales whole wall milliseconds; the offset is found from a reading taken
  // within one such millisecond, with the rate unchanged around it.
  double rate = YaroClockRate();
  int64_t station = YaroClockNow();
  int64_t wall = WholeMs(WallNow());
  for (int tries = 0; tries < 10; ++tries) {
    rate = YaroClockRate();
    const int64_t before = WholeMs(WallNow());
    station = YaroClockNow();
    wall = WholeMs(WallNow());
    if (wall == before && YaroClockRate() == rate) break;
  }
  const double offset = static_cast<double>(station) - static_cast<double>(std::llround(static_cast<double>(wall) * rate));
  std::lock_guard guard(g_follower);
  const uint32_t sequence = g_sequence.load(std::memory_order_relaxed);
  g_sequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  g_rate.store(rate, std::memory_order_relaxed);
  g_offset.store(offset, std::memory_order_relaxed);
  g_sequence.store(sequence + 2, std::memory_order_release);
}

double StationClockNow() {
  if (g_sequence.load(std::memory_order_acquire) == 0) StationClockFollow();
  for (;;) {
    const uint32_t before = g_sequence.load(std::memory_order_acquire);
    const double rate = g_rate.load(std::memory_order_relaxed);
    const double offset = g_offset.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (!(before & 1) && g_sequence.load(std::memory_order_relaxed) == before)
      return ExactMs(WallNow()) * rate + offset;
  }
}

double StationClockRate() {
  if (g_sequence.load(std::memory_order_acquire) == 0) StationClockFollow();
  return g_rate.load(std::memory_order_relaxed);
}

}  // namespace ah_mm
