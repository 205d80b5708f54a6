// marvane-station: runs a station in the foreground and rehearses it.
//
//   run       the station of a directory, a line per cart as it goes to air, stopped in order
//   dead-air  the silence the virtual card heard beside the gaps the shift check foresaw
//   encode    a WAV file in one of the handler's own codings
//
// Exit codes: 0 done; 1 could not run; 2 wrong usage; 3 dead air was heard.
#include <getopt.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dead_air.h"
#include "encode.h"
#include "station_run.h"
#include "tasklib/time_values.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitDeadAir = 3;
// Turns a day number from ParseLocal into milliseconds, so a span's start is day * kDayMs + time
// of day. For example, day 2 at 07:30 gives 172800000 + 27000000.
constexpr int64_t kDayMs = 86400000;

// A sub-command's options (getopt_long: "--name value", "--name=value") and the words left.
struct Args {
  // The map is keyed by the long option name. If an option is given twice, the last value wins. An
  // option without a value (no_argument) stores an empty string, which is why callers test it with
  // Has rather than Take.
  std::map<std::string, std::string> values;
  std::vector<std::string> words;
  bool Has(const char* name) const { return values.count(name) != 0; }
  bool Take(const char* name, std::string* value) const {
    const auto found = values.find(name);
    if (found == values.end()) return false;
    *value = found->second;
    return true;
  }
};

// False on an option the command does not know or one without its value.
bool ParseArgs(int argc, char** argv, const std::vector<option>& known, Args* args) {
  // getopt_long needs its table to end in an all-null entry. The command's own table is copied so
  // that it is left unchanged.
  std::vector<option> table = known;
  table.push_back({nullptr, 0, nullptr, 0});
  // argv here starts at the command word, and getopt scans from argv[1]. Resetting optind to 1
  // starts the scan past the command. With opterr set, getopt prints its own message for an
  // unknown option or a missing value.
  optind = 1;
  opterr = 1;
  // Every known option has a null flag and val 0, so a match returns 0. An unknown option or a
  // missing value returns '?', which ends the parse as wrong usage. The empty short-option string
  // makes any "-x" unknown.
  for (int index = 0;; index = 0) {
    const int c = getopt_long(argc, argv, "", table.data(), &index);
    if (c == -1) break;
    if (c != 0) return false;
    args->values[table[static_cast<size_t>(index)].name] = optarg ? optarg : "";
  }
  // By default glibc's getopt_long moves words that are not options behind them, so the words may
  // stand anywhere among the options.
  for (int i = optind; i < argc; ++i) args->words.emplace_back(argv[i]);
  return true;
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "marvane-station: %s\n", text.c_str());
  return kExitError;
}

// "YYYY-MM-DD HH:MM[:SS]" in local time: day number and time of day.
bool ParseLocal(const std::string& text, int32_t* day, int32_t* ms) {
  int year = 0, month = 0, mday = 0, hour = 0, minute = 0, second = 0;
  char tail = 0;
  // A time without seconds gives n == 5, and seconds stay 0. A character after the seconds fills
  // `tail` and gives 7, which is rejected.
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
  // tm counts years from 1900 and months from 0.
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  // With -1, mktime decides for itself whether daylight saving time applies at that moment.
  t.tm_isdst = -1;
  const std::time_t at = std::mktime(&t);
  // mktime returns -1 when it fails, and any time before 1970 is negative, so both are reported as
  // -1.
  return at < 0 ? -1 : static_cast<int64_t>(at) * 1000;
}

bool ParseNumber(const std::string& text, double low, double high, double* value) {
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  // The whole text must be consumed, so "1.5x" is rejected. A NaN fails both range comparisons.
  return !text.empty() && *end == 0 && *value >= low && *value <= high;
}

// A text file of at most `limit` bytes; false when missing, unreadable or larger.
bool ReadSmallFile(const std::string& path, size_t limit, std::string* text) {
  struct stat info{};
  // The file is checked with stat before reading, so that directories, devices and files over the
  // limit are turned down without reading a byte.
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
  // mktime normalises fields that are out of range (month 13 becomes January of the next year).
  // ParseLocal is therefore also run, to reject those ranges.
  if (args.Take("start", &value)) {
    options.start_ms = EpochMs(value);
    int32_t day = 0, ms = 0;
    if (options.start_ms < 0 || !ParseLocal(value, &day, &ms)) return Fail("a start is YYYY-MM-DD HH:MM[:SS]");
    // StationRun sets the clock only when the rate is above 0. A start given without a rate
    // therefore runs at rate 1.
    if (options.rate <= 0) options.rate = 1;
  }
  double minutes = 0;
  if (args.Take("minutes", &value)) {
    if (!ParseNumber(value, 1, 60 * 24 * 28, &minutes)) return Fail("minutes run from 1 to 40320");
    // Fractional minutes are truncated: 1.9 becomes 1.
    options.minutes = static_cast<int64_t>(minutes);
  }
  options.join = args.Has("join");
  options.lines = !args.Has("no-lines");
  // A leftover word makes main print this command's usage line.
  if (!args.words.empty()) return kExitUsage;
  return demo::StationRun(options);
}

int DeadAir(const Args& args) {
  std::string log_path, report_path, from_text, hours_text = "1";
  if (!args.Take("silence-log", &log_path) || !args.Take("from", &from_text)) return kExitUsage;
  args.Take("shift-errs", &report_path);
  args.Take("hours", &hours_text);
  if (!args.words.empty()) return kExitUsage;
  int32_t day = 0, ms = 0;
  if (!ParseLocal(from_text, &day, &ms)) return Fail("a start is YYYY-MM-DD HH:MM[:SS]");
  double hours = 0;
  if (!ParseNumber(hours_text, 0.01, 24 * 28, &hours)) return Fail("hours run from 0.01 to 672");
  // 64 << 20 is 67108864 bytes, the limit for both files.
  constexpr size_t kLimit = 64 << 20;
  std::string silence, report;
  // No log at all means the card never heard a stretch of silence long enough to note.
  struct stat info{};
  // A log that exists but cannot be read, or is larger than the limit, is an error. A log that is
  // missing leaves `silence` empty.
  if (stat(log_path.c_str(), &info) == 0 && !ReadSmallFile(log_path, kLimit, &silence))
    return Fail("cannot read the silence log " + log_path);
  if (!report_path.empty() && !ReadSmallFile(report_path, kLimit, &report))
    return Fail("cannot read the shift check's report " + report_path);
  int damaged = 0;
  const std::vector<demo::Stretch> heard = demo::SilenceLogParse(silence, &damaged);
  const int64_t from = static_cast<int64_t>(day) * kDayMs + ms;
  // The span's length is truncated to whole ms. For example, 1.5 hours adds 5400000.
  const int64_t to = from + static_cast<int64_t>(hours * 3600000);
  const demo::DeadAirReport result = demo::DeadAirCompare(heard, demo::PredictedGapsParse(report), from, to);
  for (const std::string& line : result.lines) std::printf("%s\n", line.c_str());
  if (damaged) std::printf("%d damaged lines in the silence log passed over\n", damaged);
  if (const int unlinked = demo::UnlinkedCartsCount(report, from, to))
    std::printf("the shift check found %d unlinked carts due in this span (\"--- Cart Linked ---\" in its report)\n",
                unlinked);
  std::printf("%s to %s: %d stretches of dead air, %.1f s in all\n", demo::StretchTimeText(from).c_str(),
              demo::StretchTimeText(to).c_str(), result.heard, static_cast<double>(result.heard_ms) / 1000.0);
  // Exit 3 whenever at least one stretch was heard, even when damaged lines were passed over.
  return result.heard ? kExitDeadAir : kExitOk;
}

int Encode(const Args& args) {
  std::string format;
  // Exactly two words are needed: the input WAV file, then the output file.
  if (!args.Take("format", &format) || args.words.size() != 2) return kExitUsage;
  const std::string problem = demo::EncodeFile(args.words[0], args.words[1], format);
  return problem.empty() ? kExitOk : Fail(problem);
}

// One row of the command table. `name` is matched against the first argument, `options` feeds
// ParseArgs, and `usage` is printed whenever the command ends with exit code 2.
struct Command {
  const char* name;
  int (*run)(const Args&);
  std::vector<option> options;
  const char* usage;
};

const Command kCommands[] = {
    {"run", Run,
     {{"dir", required_argument, nullptr, 0}, {"log", required_argument, nullptr, 0},
      {"rate", required_argument, nullptr, 0}, {"start", required_argument, nullptr, 0},
      {"minutes", required_argument, nullptr, 0}, {"join", no_argument, nullptr, 0},
      {"no-lines", no_argument, nullptr, 0}},
     "run [--dir DIR] [--log FILE] [--rate N] [--start 'YYYY-MM-DD HH:MM[:SS]'] [--minutes M] [--join] "
     "[--no-lines]"},
    {"dead-air", DeadAir,
     {{"silence-log", required_argument, nullptr, 0}, {"from", required_argument, nullptr, 0},
      {"hours", required_argument, nullptr, 0}, {"shift-errs", required_argument, nullptr, 0}},
     "dead-air --silence-log FILE --from 'YYYY-MM-DD HH:MM[:SS]' [--hours H] [--shift-errs Shift.errs]"},
    {"encode", Encode, {{"format", required_argument, nullptr, 0}}, "encode --format 'PCM LOG'|'PCM DELTA' INPUT.wav OUTPUT"},
};

int Usage(std::FILE* out) {
  std::fprintf(out, "usage:\n");
  for (const Command& c : kCommands) std::fprintf(out, "  marvane-station %s\n", c.usage);
  std::fprintf(out, "exit codes: 0 done, 1 could not run, 2 wrong usage, 3 dead air heard\n");
  // Help that was asked for goes to stdout and exits 0. Usage shown after a mistake goes to stderr
  // with exit code 2.
  return out == stdout ? kExitOk : kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage(stderr);
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") return Usage(stdout);
  for (const Command& c : kCommands) {
    if (name != c.name) continue;
    Args args;
    // Passing argv + 1 makes the command word play the part of argv[0] for getopt. A failed parse
    // counts as wrong usage without running the command.
    const int result = ParseArgs(argc - 1, argv + 1, c.options, &args) ? c.run(args) : kExitUsage;
    // Any command that returns kExitUsage, including Run with leftover words, gets its usage line
    // here.
    if (result == kExitUsage) std::fprintf(stderr, "usage: marvane-station %s\n", c.usage);
    return result;
  }
  // An unknown command is reported, then the full usage is shown with exit code 2.
  std::fprintf(stderr, "marvane-station: unknown command \"%s\"\n", name.c_str());
  return Usage(stderr);
}
