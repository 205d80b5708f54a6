// Scheduling a whole day (24 hours of 15 items, artist and song separation on) with the real
// supervisor at 250,000 carts (value, LARGE_CART_COUNT) against the same day at 16,000 (ref),
// on the generated library of each size with its play histories, in the same run. Each day is
// followed by a request that carries out its rotations in the packed index (they wait for the
// end of a run of scheduling requests), timed with the day. Prints RESULT schedule_day_250k in
// milliseconds per day.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "large_station.h"

namespace {

constexpr int kItemsPerHour = 15;

// An hour as a music station builds it: currents, recurrents, gold and the back catalogue
// between jingles and a spot, each song item with artist and song separation.
std::string ShiftConfig() {
  static const char* const kClock[kItemsPerHour] = {"Jingles", "Current", "Music",     "Gold",    "Recurrent",
                                                    "Music",   "Spots",   "Current",   "Jingles", "Gold",
                                                    "Music",   "Recurrent", "Current", "Music",   "Gold"};
  std::string text = "Marvane ASC V3.0 SHIFT\n\nTYPE SHSL 0 0\nFLAG FSAF\nSHFT {Fail safe}\n_END\n";
  for (int day = 0; day < 7; ++day) {
    for (int hour = 0; hour < 24; ++hour) {
      const std::string type = "TYPE SHSL " + std::to_string(day) + " " + std::to_string(hour) + "\n";
      text += type + "SHFT {Hour}\n_END\n";
      for (const char* group : kClock) {
        const std::string rules = std::string(group) == "Jingles" || std::string(group) == "Spots"
                                      ? ""
                                      : "ASEP 60\nSSEP 180\nYSEP 60\n";
        text += type + "GRUP {" + group + "}\n" + rules + "_END\n";
      }
    }
  }
  return text;
}

double MillisecondsPerDay(int32_t carts) {
  LargeStation station(carts);
  station.station.dir().Write("ci/ShiftCFG/SHIFT.cfg", ShiftConfig());
  if (!station.Start()) std::exit(1);
  const intptr_t list = station.ListOpen();
  const int32_t today = station.library.today;
  long entries = 0, errors = 0;
  const auto schedule = [&](int32_t day, int hour) {
    _MESSAGE* m = LargeStation::Request(SV_SCHEDULE_HOUR, list, nullptr, nullptr);
    m->argument[0] = day * 8 + (day - 2) % 7;
    m->argument[1] = hour;
    TaskSendWait(station.port, m);
    entries += m->argument[2];
    errors += m->argument[3];
    MsgDelete(m);
  };
  // The first hour after start-up also waits for the start-up reading the supervisor has not
  // finished yet: shown on its own, not part of the figure.
  const double first = NowUs();
  schedule(today, 23);
  const double first_ms = (NowUs() - first) / 1000.0;
  station.Send(SV_CART_ENTRIES_FREE, list);
  entries = errors = 0;
  double best = 0;
  // Three days one after the other; the figure is the mean.
  const int days = 3;
  for (int d = 0; d < days; ++d) {
    const int32_t day = today + 1 + d;
    const double start = NowUs();
    for (int hour = 0; hour < 24; ++hour) schedule(day, hour);
    // The day's rotations reach the packed index before anything else reads it: the packet
    // list is such a reader, and the figure includes carrying them out.
    station.Send(SV_PACKET_COUNT);
    best += NowUs() - start;
    station.Send(SV_CART_ENTRIES_FREE, list);
  }
  station.Stop();
  std::printf("%d carts: first hour after start-up %.1f ms; %ld entries (%ld error lines) in %d days, %.1f ms per day\n",
              carts, first_ms, entries, errors, days, best / days / 1000.0);
  return best / days / 1000.0;
}

}  // namespace

int main() {
  PrintResult("schedule_day_250k", MillisecondsPerDay(LargeCartCount()), MillisecondsPerDay(16000), "ms");
  return 0;
}
