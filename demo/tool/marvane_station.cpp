// marvane-station: runs a station in the foreground and rehearses it.
//
//   run       the station of a directory, a line per cart as it goes to air, stopped in order
//   dead-air  the silence the virtual card heard beside the gaps the shift check foresaw
//   encode    a WAV file in one of the handler's own codings
//
// Exit codes: 0 done; 1 could not run; 2 wrong usage; 3 dead air was heard.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "dead_air.h"
#include "encode.h"
#include "station_run.h"
#include "tasklib/time_values.h"

namespace {

using cli::Args;
using cli::kExitOk;

constexpr const char* kToolName = "marvane-station";
constexpr int64_t kDayMs = 86400000;

int Fail(const std::string& text) { return cli::Fail(kToolName, text); }

// "YYYY-MM-DD HH:MM[:SS]" in local time: day number and time of day.
bool ParseLocal(const std::string& text, int32_t* day, int32_t* ms) {
  int year = 0, month = 0, mday = 0, hour = 0, minute = 0, second = 0;
  char tail = 0;
  const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &mday, &hour, &minute, &second, &tail);
  if (n != 5 && n != 6) return false;
  if (year < 1980 || year > 2999 || month < 1 || month > 12 || mday < 1 || mday > 31 || hour > 23 || minute > 59 ||
      second > 59 || hour < 0 || minute < 0 || second < 0)
    return false;
  *day = DayNumber(year, month, mday);
  *ms = ((hour * 60 + minute) * 60 + second) * 1000;
  return true;
}

// The same local time as ms since 1970.
int64_t EpochMs(const std::string& text) {
  std::tm t{};
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                  &t.tm_sec) < 5)
    return -1;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_isdst = -1;
  const std::time_t at = std::mktime(&t);
  return at < 0 ? -1 : static_cast<int64_t>(at) * 1000;
}

bool ParseNumber(const std::string& text, double low, double high, double* value) {
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == 0 && *value >= low && *value <= high;
}

// A text file of at most `limit` bytes; false when missing, unreadable or larger.
bool ReadSmallFile(const std::string& path, size_t limit, std::string* text) {
  struct stat info{};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<size_t>(info.st_size) > limit) return false;
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  *text = content.str();
  return static_cast<bool>(in) || in.eof();
}

int Run(const Args& args) {
  demo::RunOptions options;
  std::string value;
  if (args.Take("dir", &value)) options.directory = value;
  if (args.Take("log", &value)) options.log_file = value;
  if (args.Take("rate", &value) && !ParseNumber(value, 0.01, 1000, &options.rate))
    return Fail("the rate is a number from 0.01 to 1000");
  if (args.Take("start", &value)) {
    options.start_ms = EpochMs(value);
    int32_t day = 0, ms = 0;
    if (options.start_ms < 0 || !ParseLocal(value, &day, &ms)) return Fail("a start is YYYY-MM-DD HH:MM[:SS]");
    if (options.rate <= 0) options.rate = 1;
  }
  double minutes = 0;
  if (args.Take("minutes", &value)) {
    if (!ParseNumber(value, 1, 60 * 24 * 28, &minutes)) return Fail("minutes run from 1 to 40320");
    options.minutes = static_cast<int64_t>(minutes);
  }
  options.join = args.Has("join");
  options.lines = !args.Has("no-lines");
  return demo::StationRun(options);
}

int DeadAir(const Args& args) {
  std::string log_path, report_path, from_text, hours_text = "1";
  args.Take("silence-log", &log_path);
  args.Take("from", &from_text);
  args.Take("shift-errs", &report_path);
  args.Take("hours", &hours_text);
  int32_t day = 0, ms = 0;
  if (!ParseLocal(from_text, &day, &ms)) return Fail("a start is YYYY-MM-DD HH:MM[:SS]");
  double hours = 0;
  if (!ParseNumber(hours_text, 0.01, 24 * 28, &hours)) return Fail("hours run from 0.01 to 672");
  constexpr size_t kLimit = 64 << 20;
  std::string silence, report;
  // No log at all means the card never heard a stretch of silence long enough to note.
  struct stat info{};
  if (stat(log_path.c_str(), &info) == 0 && !ReadSmallFile(log_path, kLimit, &silence))
    return Fail("cannot read the silence log " + log_path);
  if (!report_path.empty() && !ReadSmallFile(report_path, kLimit, &report))
    return Fail("cannot read the shift check's report " + report_path);
  int damaged = 0;
  const std::vector<demo::Stretch> heard = demo::SilenceLogParse(silence, &damaged);
  const int64_t from = static_cast<int64_t>(day) * kDayMs + ms;
  const int64_t to = from + static_cast<int64_t>(hours * 3600000);
  const demo::DeadAirReport result = demo::DeadAirCompare(heard, demo::PredictedGapsParse(report), from, to);
  for (const std::string& line : result.lines) std::printf("%s\n", line.c_str());
  if (damaged) std::printf("%d damaged lines in the silence log passed over\n", damaged);
  if (const int unlinked = demo::UnlinkedCartsCount(report, from, to))
    std::printf("the shift check found %d unlinked carts due in this span (\"--- Cart Linked ---\" in its report)\n",
                unlinked);
  std::printf("%s to %s: %d stretches of dead air, %.1f s in all\n", demo::StretchTimeText(from).c_str(),
              demo::StretchTimeText(to).c_str(), result.heard, static_cast<double>(result.heard_ms) / 1000.0);
  return result.heard ? cli::kExitFindings : kExitOk;
}

int Encode(const Args& args) {
  std::string format;
  args.Take("format", &format);
  const std::string problem = demo::EncodeFile(args.words[0], args.words[1], format);
  return problem.empty() ? kExitOk : Fail(problem);
}

const cli::Command kCommands[] = {
    {"run", Run,
     {cli::Value("dir"), cli::Value("log"), cli::Value("rate"), cli::Value("start"), cli::Value("minutes"),
      cli::Flag("join"), cli::Flag("no-lines")},
     0,
     "run [--dir DIR] [--log FILE] [--rate N] [--start 'YYYY-MM-DD HH:MM[:SS]'] [--minutes M] [--join] "
     "[--no-lines]",
     "Runs the station of DIR (default here) in the foreground, a line per cart as it goes to air, and\n"
     "stops it in order on Ctrl-C or after M station minutes; its tasks' lines go to FILE (default\n"
     "logs/station.log). --rate and --start set the station clock; --join joins the programme: the\n"
     "current hour's shift from the entry due now, then fail-safe on."},
    {"dead-air", DeadAir,
     {cli::RequiredValue("silence-log"), cli::RequiredValue("from"), cli::Value("hours"), cli::Value("shift-errs")},
     0, "dead-air --silence-log FILE --from 'YYYY-MM-DD HH:MM[:SS]' [--hours H] [--shift-errs Shift.errs]",
     "Reports the silence the virtual card heard over H hours from the start, beside the gaps the\n"
     "shift check foresaw in its report."},
    {"encode", Encode, {cli::RequiredValue("format")}, 2,
     "encode --format 'PCM LOG'|'PCM DELTA' INPUT.wav OUTPUT", "Writes a WAV file in one of the handler's own codings."},
};

const cli::Tool kTool{kToolName, kCommands, {}, nullptr, "dead air heard"};

}  // namespace

int main(int argc, char** argv) { return cli::ToolMain(kTool, argc, argv); }
