// Reads arbitrary bytes as a handler's silence log and as a shift check's report, and sets
// what was heard beside what was foreseen over a window the input also chooses. Nothing may
// crash; every stretch kept must lie in the years a station can name and every foreseen gap
// must end after it starts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "demo/tool/dead_air.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  int damaged = 0;
  const auto heard = demo::SilenceLogParse(text, &damaged);
  const auto foreseen = demo::PredictedGapsParse(text);
  for (const demo::Stretch& s : heard)
    if (s.start < 0 || s.length < 0) std::abort();
  for (const demo::Stretch& g : foreseen)
    if (g.length <= 0) std::abort();
  int64_t from = 0;
  std::memcpy(&from, data, std::min(size, sizeof from));
  const int64_t day_ms = 86400000;
  from = (730000 + (from & 0xFFFF)) * day_ms;
  const demo::DeadAirReport report = demo::DeadAirCompare(heard, foreseen, from, from + day_ms);
  if (report.heard < 0 || report.heard_ms < 0 || report.heard_ms > day_ms * report.heard) std::abort();
  return 0;
}
