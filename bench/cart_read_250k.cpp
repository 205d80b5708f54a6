// Reading a random cart by identifier through the real supervisor, as any task reads one into
// its cart list: at 250,000 carts (value, LARGE_CART_COUNT) against the same at 16,000 (ref),
// the generated library of each size in the same run. Prints RESULT cart_read_250k, the median
// microseconds of a read.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "large_station.h"

namespace {

constexpr int kReads = 5000;

double MicrosecondsPerRead(int32_t carts) {
  LargeStation station(carts);
  if (!station.Start()) std::exit(1);
  const intptr_t list = station.ListOpen();
  std::mt19937 random(7);
  std::vector<std::string> ids;
  for (int i = 0; i < kReads; ++i)
    ids.push_back(GeneratedCartOf(static_cast<int32_t>(random() % static_cast<uint32_t>(carts)), carts, kLibrarySeed,
                                  station.library.today)
                      .id);
  _MESSAGE* read = LargeStation::Request(SV_CART_READ, list, "", "");
  _MESSAGE* clear = LargeStation::Request(SV_CART_ENTRIES_FREE, list, nullptr, nullptr);
  double total = 0, first = 0;
  std::vector<double> each;
  for (int i = 0; i < kReads; ++i) {
    std::snprintf(static_cast<char*>(read->buffer[0].pointer), 32, "%s", ids[static_cast<size_t>(i)].c_str());
    read->command = SV_CART_READ;
    read->cart_list = list;
    read->object = 0;
    const double start = NowUs();
    TaskSendWait(station.port, read);
    const double took = NowUs() - start;
    if (read->secondary < 1) {
      std::fprintf(stderr, "%s was not read\n", ids[static_cast<size_t>(i)].c_str());
      std::exit(1);
    }
    if (i == 0) first = took;
    total += took;
    each.push_back(took);
    clear->command = SV_CART_ENTRIES_FREE;
    clear->cart_list = list;
    TaskSendWait(station.port, clear);
  }
  MsgDelete(read);
  MsgDelete(clear);
  station.Stop();
  std::printf("%d carts: %d random reads, median %.1f us, mean %.1f us, first %.1f us\n", carts, kReads,
              Median(each), total / kReads, first);
  // The median: the station's own background work (check slices every second) falls on some
  // reads at either size and would otherwise decide the figure.
  return Median(each);
}

}  // namespace

int main() {
  PrintResult("cart_read_250k", MicrosecondsPerRead(LargeCartCount()), MicrosecondsPerRead(16000), "us");
  return 0;
}
