// The longest time a small request (the group list, as every task asks for it at its start and
// yaroctl for its group commands) waits for its reply while
// the real supervisor starts up with the generated library of 250,000 carts (LARGE_CART_COUNT):
// reading the database and MARVANE3.idx, then its first check pass over every record in slices.
// The station clock runs 100 times as fast, so that the pass's one-second ticks follow each
// other quickly; a slice's work is the same. The reference is the median wait of the same
// request in the same run. Prints RESULT request_stall in milliseconds.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "large_station.h"
#include "testsupport/child.h"
#include "yaro/clock.h"

namespace {

// Records the first check pass has scanned so far, from the supervisor's slice lines.
long Scanned(const std::filesystem::path& err) {
  std::ifstream in(err);
  std::string line;
  long scanned = 0;
  while (std::getline(in, line)) {
    const size_t at = line.find(" Record === ");
    if (at == std::string::npos) continue;
    const size_t number = line.rfind(' ', at - 1);
    scanned += std::atol(line.c_str() + (number == std::string::npos ? 0 : number + 1));
  }
  return scanned;
}

}  // namespace

int main() {
  LargeStation station(LargeCartCount());
  YaroClockSet(YaroClockNow(), 100);

  testsupport::ChildOptions options;
  options.directory = station.station.dir().path().string();
  options.log_file = (station.station.dir() / "err").string();
  testsupport::Child supervisor({SUPERVISOR_PROGRAM}, options);
  _PORT* port = testsupport::AwaitPort(kSupervisorPortName, std::chrono::seconds(30), supervisor.pid());
  if (!port) return 1;
  const double started = NowUs();
  _MESSAGE* status = LargeStation::Request(SV_GROUP_LIST, 0, nullptr, nullptr);
  std::vector<double> waits;
  double longest = 0, longest_at = 0;
  for (long n = 0;; ++n) {
    status->command = SV_GROUP_LIST;
    const double start = NowUs();
    if (TaskSendWait(port, status) != status) return 1;
    const double wait = (NowUs() - start) / 1000.0;
    waits.push_back(wait);
    if (wait > longest) {
      longest = wait;
      longest_at = (start - started) / 1e6;
    }
    if (n % 200 == 0 && Scanned(station.station.dir() / "err") >= station.library.records) break;
    usleep(2000);
  }
  MsgDelete(status);
  const double whole = (NowUs() - started) / 1e6;
  YaroClockReset();
  _MESSAGE* quit = LargeStation::Request(CMD_QUIT, 0, nullptr, nullptr);
  TaskSendWait(port, quit);
  MsgDelete(quit);
  supervisor.Wait(std::chrono::seconds(30));
  std::printf("%zu requests over %.1f s of start-up and first check pass; longest %.1f ms at %.2f s\n", waits.size(),
              whole, longest, longest_at);
  PrintResult("request_stall", longest, Median(waits), "ms");
  return 0;
}
