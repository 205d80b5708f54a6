// A station run in the foreground: the supervisor started in the station's directory (its
// start-up script starts the other tasks), one line per cart as it goes to air, and the whole
// station stopped in order on Ctrl-C, SIGTERM or after a given stretch of station time.
#pragma once
#include <cstdint>
#include <string>

namespace demo {

struct RunOptions {
  std::string directory = ".";  // the station's directory, holding MARVANE3.cfg
  std::string log_file;         // the tasks' console lines (appended); empty: logs/station.log there
  double rate = 0;              // station clock rate; 0 leaves the clock alone
  int64_t start_ms = 0;         // with a rate: the station time to start at (ms since 1970), 0 = now
  int64_t minutes = 0;          // station minutes to run; 0 = until stopped
  bool join = false;  // join the programme: the current hour's shift from the entry due now, then
                      // fail-safe on (the announcer starts with it off)
  bool lines = true;                // print a line per cart going to air
};

// Runs the station; the exit code: 0 stopped in order, 1 could not start or ended by itself.
int StationRun(const RunOptions& options);

}  // namespace demo
