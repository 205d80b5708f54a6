// Dead air a rehearsal heard: the stretches of silence the virtual card logged, set beside the
// gaps the shift check foresaw in Marvane:Shift.errs.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace demo {

// A stretch of station time: start in ms since day 0 (day number × 86400000 + time of day)
// and its length in ms.
struct Stretch {
  int64_t start = 0;
  int64_t length = 0;
  int64_t End() const { return start + length; }
};

// The stretches of a silence log ("day_ms length" a line). Lines that are not of that form,
// or whose numbers are out of range, are counted in *damaged and passed over.
std::vector<Stretch> SilenceLogParse(std::string_view text, int* damaged);

// The gaps of the shift check's report: its dead-air lines ("44 <running time> - <timed start>
// ...", times written YY-MM-DD_HH;MM;SS). Every other line is passed over.
std::vector<Stretch> PredictedGapsParse(std::string_view text);

// The carts the shift check found unlinked (its "42 <running time> <cart> ..." lines) whose
// running time lies in [from, to): each is followed by silence until something starts the next.
int UnlinkedCartsCount(std::string_view text, int64_t from, int64_t to);

struct DeadAirReport {
  std::vector<std::string> lines;  // one per stretch heard, then one per foreseen gap not heard
  int heard = 0;                   // stretches heard inside the window
  int64_t heard_ms = 0;
};

// Sets the stretches heard inside [from, to) beside the foreseen gaps; a stretch counts as
// foreseen when it overlaps one.
DeadAirReport DeadAirCompare(const std::vector<Stretch>& heard, const std::vector<Stretch>& predicted, int64_t from,
                             int64_t to);

// "YYYY-MM-DD HH:MM:SS" of a station time.
std::string StretchTimeText(int64_t at);

}  // namespace demo
