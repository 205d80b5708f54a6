#include "ah_mm/device/station_clock.h"

#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "yaro/clock.h"

namespace ah_mm {
namespace {

// The clock as last followed: station = wall × rate + offset. Each follow fills the next of a
// few slots and then publishes its number, so a reader never waits for the follower (which runs
// below the bus threads' priority and could be pre-empted halfway); a slot is written again only
// after seven later follows, 1.4 s of feeds, far longer than a reader takes.
struct Reading {
  std::atomic<double> rate{1.0};
  std::atomic<double> offset{0};
};
constexpr uint32_t kReadings = 8;
Reading g_readings[kReadings];
std::atomic<uint32_t> g_published{0};  // 0: never followed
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
  const uint32_t next = g_published.load(std::memory_order_relaxed) + 1;
  Reading& reading = g_readings[next % kReadings];
  reading.rate.store(rate, std::memory_order_relaxed);
  reading.offset.store(offset, std::memory_order_relaxed);
  g_published.store(next, std::memory_order_release);
}

double StationClockNow() {
  if (g_published.load(std::memory_order_acquire) == 0) StationClockFollow();
  const Reading& reading = g_readings[g_published.load(std::memory_order_acquire) % kReadings];
  return ExactMs(WallNow()) * reading.rate.load(std::memory_order_relaxed) + reading.offset.load(std::memory_order_relaxed);
}

double StationClockRate() {
  if (g_published.load(std::memory_order_acquire) == 0) StationClockFollow();
  return g_readings[g_published.load(std::memory_order_acquire) % kReadings].rate.load(std::memory_order_relaxed);
}

}  // namespace ah_mm
