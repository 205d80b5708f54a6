// segue_accuracy: a LINK chain of 30 short carts with varied start points, segues and lead-ins,
// conducted by the real st_ah_ctrl on the real st_ah_mm at the clock's pace. For each segue, the
// difference between where the next cart's first sample lands in the virtual card's air and
// where the points say (the cart before's first sample + its length + its segue + the next
// lead-in); the largest against the design bound of a 100 ms pass plus one 85 ms block.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ah_ctrl/tests/onair_station.h"
#include "result.h"

using namespace ah_ctrl::test;

namespace {

constexpr int kCarts = 30;
constexpr double kDesignBoundMs = 185;

struct Link {
  int channel, start, end, segue, lead_in;
};

}  // namespace

int main() {
  OnAirStation s;
  if (!s.Start(1)) return 1;
  // Carts alternate between the channels, so each one's first sample stands out in the air.
  std::vector<Link> chain;
  uint32_t x = 12345;
  auto next = [&x](int span) {
    x = x * 1664525u + 1013904223u;
    return static_cast<int>((x >> 8) % static_cast<uint32_t>(span));
  };
  std::vector<CartEntry*> entries;
  for (int i = 0; i < kCarts; ++i) {
    const int start = next(3) * 125;
    Link l{i % 2, start, start + 1200 + next(1800), -next(301), i ? next(201) - 100 : 0};
    chain.push_back(l);
    entries.push_back(s.Cart(l.channel ? "right.wav" : "left.wav", OneChannel(3500, l.channel), l.start, l.end, l.segue,
                             l.lead_in, i + 1 < kCarts ? CART_LINK : 0));
    if (!entries.back()) return 1;
  }
  int64_t total = 0;
  for (const Link& l : chain) total += l.end - l.start + l.segue + l.lead_in;
  s.Serve();
  if (!s.PlayNow(entries[0])) return 1;
  s.WaitStation(static_cast<int>(total) + 1500);
  std::printf("%s", s.handler.Send({CMD_STATUS_TEXT, 0, 0, {}, nullptr, nullptr, 256}).out.c_str());
  const testsupport::Air air = s.StopAndReadAir();

  // Each cart's first sample is the onset on its channel nearest to where the points put it
  // (a gap the card may have had inside a cart adds an onset, never moves one).
  const std::vector<double> onsets[2] = {ChannelOnsets(air, 0, 100), ChannelOnsets(air, 1, 100)};
  if (onsets[0].empty()) {
    std::fprintf(stderr, "nothing went to air\n%s", s.CtrlErr().c_str());
    return 1;
  }
  double onset = onsets[0][0], worst = 0, sum = 0;
  for (int i = 0; i + 1 < kCarts; ++i) {
    const Link& l = chain[static_cast<size_t>(i)];
    const double expected = onset + l.end - l.start + l.segue + chain[static_cast<size_t>(i + 1)].lead_in;
    const std::vector<double>& candidates = onsets[(i + 1) % 2];
    const auto nearest = std::min_element(candidates.begin(), candidates.end(), [expected](double a, double b) {
      return std::fabs(a - expected) < std::fabs(b - expected);
    });
    if (nearest == candidates.end() || std::fabs(*nearest - expected) > 1000) {
      std::fprintf(stderr, "cart %d never went to air\n%s", i + 1, s.CtrlErr().c_str());
      return 1;
    }
    const double off = std::fabs(*nearest - expected);
    worst = std::max(worst, off);
    sum += off;
    onset = *nearest;
  }
  std::printf("%d segues, mean difference %.3f ms, largest %.3f ms\n", kCarts - 1, sum / (kCarts - 1), worst);
  PrintResult("segue_accuracy", worst, kDesignBoundMs, "ms");
  return 0;
}
