// timed_event_accuracy: 20 timed events, starting at their time (kind 0) or ending at it (kind
// 0x2000), in a running programme conducted by the real st_ah_ctrl on the real st_ah_mm at the
// clock's pace. The largest difference between the moment the event's points say it starts and
// its first sample in the virtual card's air, against the design bound of a 100 ms pass plus
// one 85 ms block.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ah_ctrl/tests/onair_station.h"
#include "result.h"
#include "tasklib/time_values.h"

using namespace ah_ctrl::test;

namespace {

constexpr int kEvents = 20;
constexpr int kSpacingMs = 2500;
constexpr int kEventMs = 800;
constexpr double kDesignBoundMs = 185;

}  // namespace

int main() {
  OnAirStation s;
  if (!s.Start(1)) return 1;
  // The programme on the left channel, the events on the right: filler, event, filler, ...
  CartEntry* first = s.Cart("left.wav", OneChannel(30000, 0), 0, 30000, 0, 0, CART_LINK);
  if (!first) return 1;
  const int64_t t0 = YaroClockNow() + 3000;
  std::vector<double> due;
  for (int i = 0; i < kEvents; ++i) {
    const uint32_t kind = i % 2 ? 0x2000 : 0;
    const int start = (i % 3) * 100;
    CartEntry* e = s.Cart("right.wav", OneChannel(2000, 1), start, start + kEventMs, 0, 0, CART_TEON | kind | CART_LINK);
    if (!e) return 1;
    const int64_t at = t0 + int64_t{i} * kSpacingMs;
    e->event = TimeOfStation(at);
    due.push_back(static_cast<double>(kind ? at - kEventMs : at));
    if (!s.Cart("left.wav", {}, 0, 30000, 0, 0, CART_LINK)) return 1;
  }
  s.Serve();
  if (!s.PlayNow(first)) return 1;
  s.WaitStation(3000 + kEvents * kSpacingMs + 1000);
  std::printf("%s", s.handler.Send({CMD_STATUS_TEXT, 0, 0, {}, nullptr, nullptr, 256}).out.c_str());
  const testsupport::Air air = s.StopAndReadAir();

  // Each event's first sample is the onset nearest to its moment (a gap the card may have had
  // inside an event adds an onset, never moves one).
  const std::vector<double> onsets = ChannelOnsets(air, 1, 100);
  double worst = 0, sum = 0;
  for (size_t i = 0; i < due.size(); ++i) {
    const double moment = due[i];
    const auto nearest = std::min_element(onsets.begin(), onsets.end(), [moment](double a, double b) {
      return std::fabs(a - moment) < std::fabs(b - moment);
    });
    if (nearest == onsets.end() || std::fabs(*nearest - moment) > 1000) {
      std::fprintf(stderr, "event %zu never went to air\n%s", i, s.CtrlErr().c_str());
      return 1;
    }
    const double off = std::fabs(*nearest - moment);
    worst = std::max(worst, off);
    sum += off;
  }
  std::printf("%d events, mean difference %.3f ms, largest %.3f ms\n", kEvents, sum / kEvents, worst);
  PrintResult("timed_event_accuracy", worst, kDesignBoundMs, "ms");
  return 0;
}
