// marvane-library: the manager's library and shift operations from the shell, on the station
// whose supervisor runs in this instance. One sub-command per operation; Ctrl-C stops a long
// run after the item in hand and keeps what was done.
//
// Exit codes: 0 done; 1 the operation could not run (no station, unknown group or medium,
// bad settings); 2 wrong usage; 3 done, but some items failed or the check found problems.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "manager/library.h"
#include "manager/session.h"
#include "manager/shifts.h"
#include "tasklib/request.h"
#include "tasklib/time_values.h"
#include "yaro/port.h"
#include "yaro/system.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
// Used when a run ended but items failed or the check found problems; each command decides this
// from its own result counts.
constexpr int kExitProblems = 3;

// Set by SIGINT, SIGTERM or a quit request from the supervisor; once set, Progress returns false
// to the running operation.
volatile sig_atomic_t g_stop = 0;
// The results; standard output itself takes the codec layer's and the runtime's console lines,
// which go to standard error with --verbose and nowhere otherwise.
std::FILE* g_out = stdout;
void OnSignal(int) { g_stop = 1; }

// The command's remaining words. Each Take or Flag removes what it matches, so any word left after
// parsing makes the command return a usage error.
struct Args {
  std::vector<std::string> words;
  // The value of "--name VALUE" or "--name=VALUE"; empty optional when absent.
  bool Take(const char* name, std::string* value) {
    const std::string flag = std::string("--") + name;
    for (size_t i = 0; i < words.size(); ++i) {
      // The spaced form needs a following word. A trailing "--name" with nothing after it is not
      // taken and stays in words, which ends in a usage error.
      if (words[i] == flag && i + 1 < words.size()) {
        *value = words[i + 1];
        // Removes the flag and its value. Only the first occurrence is taken, so a repeated option
        // stays in words and fails the empty-words check.
        words.erase(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(i) + 2);
        return true;
      }
      if (words[i].starts_with(flag + "=")) {
        *value = words[i].substr(flag.size() + 1);
        words.erase(words.begin() + static_cast<long>(i));
        return true;
      }
    }
    return false;
  }
  // Matches only the exact word, so "--loudness=-14" is not seen as the bare flag.
  bool Flag(const char* name) {
    const std::string flag = std::string("--") + name;
    for (size_t i = 0; i < words.size(); ++i)
      if (words[i] == flag) {
        words.erase(words.begin() + static_cast<long>(i));
        return true;
      }
    return false;
  }
};

// Prints the reason on standard error and gives exit code 1, so a command can return it directly.
int Fail(const std::string& text) {
  std::fprintf(stderr, "marvane-library: %s\n", text.c_str());
  return kExitError;
}

// Between items: a quit request from the supervisor (the station is shutting down) stops the
// run like Ctrl-C; anything else sent to the tool is answered as unknown.
bool QuitAsked() {
  _PORT* own = PortFind(nullptr);
  // Handles each message the port yields until none is left; messages already marked replied are
  // deleted rather than answered.
  while (_MESSAGE* message = own ? MsgGet(own, nullptr, 0, nullptr, 0) : nullptr) {
    if (message->code & MSGC_REPLIED) {
      MsgDelete(message);
      continue;
    }
    const bool request = (message->code & MSGC_CODE_MASK) == MSG_REQUEST;
    if (request && message->command == CMD_QUIT) g_stop = 1;
    // A quit request is answered OK, and so is any message that is not a request; every other
    // request gets REQ_UNKNOWN_TASK.
    message->status = request && message->command != CMD_QUIT ? REQ_UNKNOWN_TASK : REQ_OK;
    MsgReply(nullptr, message);
  }
  return g_stop;
}

// Passed to the operations as their progress callback. It reads the port, draws a one-line counter
// only when standard error is a terminal, and returns false once a stop has been asked.
bool Progress(void*, int done, int total, const std::string& name) {
  QuitAsked();
  if (isatty(STDERR_FILENO)) {
    // "\r" and ESC[K clear the line before it is redrawn; the name is cut to 60 characters.
    std::fprintf(stderr, "\r\033[K[%d/%d] %.60s", done, total, name.c_str());
    // The line is closed on the last item or on a stop, so later output starts on a fresh line.
    if (done == total || g_stop) std::fputc('\n', stderr);
  }
  return !g_stop;
}

std::string ProgramFolder() {
  std::error_code error;
  // The folder that holds the executable, read from /proc/self/exe; "." when that link cannot be
  // read.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

// "YYYY-MM-DD", "today", "yesterday" or "tomorrow" as a day number; false otherwise.
bool ParseDay(const std::string& text, int32_t* day) {
  const int32_t today = TimeNow().day;
  if (text == "today") return *day = today, true;
  if (text == "yesterday") return *day = today - 1, true;
  if (text == "tomorrow") return *day = today + 1, true;
  int year = 0, month = 0, mday = 0;
  char tail = 0;
  // Exactly three conversions are required, because any character after the day fills tail and
  // makes four: "2026-12-15x" is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &mday, &tail) != 3) return false;
  // Each field is bounded on its own, so day 31 passes for any month.
  if (year < 1980 || year > 2999 || month < 1 || month > 12 || mday < 1 || mday > 31) return false;
  *day = DayNumber(year, month, mday);
  return true;
}

// Whole minutes and zero-padded seconds, with the part under a second dropped: 125000 ms gives
// "2:05".
std::string Minutes(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(ms / 60000),
                static_cast<long long>(ms % 60000 / 1000));
  return text;
}

int Connect() {
  // Turns the session's codes into exit codes: 0 connected, -1 another instance holds the tool
  // port, -2 no supervisor port, and anything else refused.
  switch (manager::SessionOpen(kLibraryToolPortName)) {
    case 0: return kExitOk;
    case -1: return Fail("another marvane-library is already working on this station");
    case -2: return Fail("no station is running here (no \"" + std::string(kSupervisorPortName) + "\" port in this instance)");
    default: return Fail("the supervisor refused the registration or the cart list");
  }
}

int Scan(Args& args) {
  manager::ScanOptions options;
  args.Take("handler", &options.handler);
  // Both --group and --media are required; without --handler, options.handler keeps the value
  // ScanOptions gives it.
  if (!args.Take("group", &options.group) || !args.Take("media", &options.media)) return kExitUsage;
  std::string target;
  // The value form is tried first; a bare --loudness leaves target empty, so the stored target is
  // kept.
  const bool loudness_on = args.Take("loudness", &target) || args.Flag("loudness");
  const bool loudness_off = args.Flag("no-loudness");
  options.dry_run = args.Flag("dry-run");
  if (!args.words.empty()) return kExitUsage;
  options.plugin_folder = ProgramFolder();
  if (int error = Connect()) return error;
  // The stored loudness settings are loaded only after connecting and are then overridden by the
  // flags.
  options.loudness = manager::LoudnessSettingLoad();
  if (loudness_on) {
    options.loudness.enabled = true;
    if (!target.empty()) {
      char* end = nullptr;
      options.loudness.target_lufs = std::strtod(target.c_str(), &end);
      // strtod must consume the whole word, so "-14dB" leaves end on "d" and is refused, as is any
      // target outside -70 to 0.
      if (*end || options.loudness.target_lufs < -70 || options.loudness.target_lufs > 0)
        return Fail("the loudness target is a LUFS value from -70 to 0");
    }
  }
  // Applied last, so when given together with --loudness, --no-loudness wins.
  if (loudness_off) options.loudness.enabled = false;
  options.progress = Progress;
  manager::ScanResult result;
  switch (manager::LibraryScan(options, &result)) {
    case 0: break;
    case -2: return Fail("no group named \"" + options.group + "\"");
    case -3: return Fail("handler \"" + options.handler + "\" has no medium named \"" + options.media + "\"");
    case -4: return Fail("the folder of medium \"" + options.media + "\" cannot be read");
    // -1 and any unlisted code are reported as not connected.
    default: return Fail("not connected");
  }
  for (const manager::ScanFile& file : result.files) {
    if (!file.problem.empty()) {
      std::fprintf(g_out, "FAILED  %s: %s\n", file.source.c_str(), file.problem.c_str());
      continue;
    }
    // A dry run prints "-" in place of a cart id.
    std::fprintf(g_out, "%-7s %-12s %s  %s / %s  %s  %s", options.dry_run ? "NEW" : "ADDED",
                options.dry_run ? "-" : file.cart_id.c_str(), file.source.c_str(), file.artist.c_str(),
                file.title.c_str(), file.format.c_str(), Minutes(file.length_ms).c_str());
    if (file.loudness_measured)
      std::fprintf(g_out, "  %.1f LUFS %.1f dBTP volume %+.1f dB", file.integrated_lufs, file.true_peak_dbtp, file.volume_db);
    std::fprintf(g_out, "\n");
  }
  std::fprintf(g_out, "%d audio files found, %d already in the library, %d %s, %d failed, %d passed over%s\n", result.found,
              result.known, result.added, options.dry_run ? "would be added" : "added", result.failed, result.skipped,
              result.stopped ? " (stopped)" : "");
  // Files passed over or already known do not count; only failed files give exit code 3.
  return result.failed ? kExitProblems : kExitOk;
}

int RescanCommand(Args& args, manager::Rescan what) {
  std::string group;
  if (!args.Take("group", &group) || !args.words.empty()) return kExitUsage;
  if (int error = Connect()) return error;
  manager::RescanResult result;
  // Only -2 is reported as an error; any other return falls through to print the counts.
  if (manager::LibraryRescan(group, what, ProgramFolder(), Progress, nullptr, &result) == -2)
    return Fail("no group named \"" + group + "\"");
  std::fprintf(g_out, "%d carts read, %d with audio, %d changed, %d without audio, %d could not be saved%s\n", result.carts,
              result.checked, result.changed, result.missing, result.failed, result.stopped ? " (stopped)" : "");
  // Carts without audio count as findings, just like carts that could not be saved.
  return result.failed || result.missing ? kExitProblems : kExitOk;
}

int CreateShift(Args& args) {
  std::string from, to, hours = "0-23";
  if (!args.Take("from", &from)) return kExitUsage;
  // Without --to the range is the single day of --from; --hours defaults to the whole day.
  if (!args.Take("to", &to)) to = from;
  args.Take("hours", &hours);
  if (!args.words.empty()) return kExitUsage;
  int32_t first = 0, last = 0;
  if (!ParseDay(from, &first) || !ParseDay(to, &last)) return Fail("a day is YYYY-MM-DD, today, yesterday or tomorrow");
  int first_hour = 0, last_hour = 0;
  char tail = 0;
  const int n = std::sscanf(hours.c_str(), "%d-%d%c", &first_hour, &last_hour, &tail);
  // One number gives a single hour, and "5-" also converts one field and so means hour 5. The
  // bounds are not checked here; ShiftCreate reports them by returning -3.
  if (n == 1) last_hour = first_hour;
  else if (n != 2) return Fail("hours are H or H-H, from 0 to 23");
  if (int error = Connect()) return error;
  manager::ShiftCreateResult result;
  if (manager::ShiftCreate(first, last, first_hour, last_hour, Progress, nullptr, &result) == -3)
    return Fail("hours run from 0 to 23, the last not before the first, over at most 28 days");
  for (const manager::ShiftHourResult& h : result.hours) {
    const std::string name = manager::ShiftName(h.day, h.hour);
    // A failed hour shows its problem; an hour that saved nothing had nothing scheduled.
    if (!h.problem.empty()) std::fprintf(g_out, "FAILED  %s: %s\n", name.c_str(), h.problem.c_str());
    else if (!h.saved) std::fprintf(g_out, "EMPTY   %s: nothing scheduled\n", name.c_str());
    else
      std::fprintf(g_out, "CREATED %s: %d entries, %d errors, %d without audio\n", name.c_str(), h.entries, h.errors,
                  h.no_media);
  }
  std::fprintf(g_out, "%d shifts created, %d hours empty, %d failed%s\n", result.saved, result.empty, result.failed,
              result.stopped ? " (stopped)" : "");
  return result.failed ? kExitProblems : kExitOk;
}

int CheckShift(Args& args) {
  std::string day_text = "yesterday", mode_text = "scheduled";
  args.Take("day", &day_text);
  args.Take("mode", &mode_text);
  const bool append = args.Flag("append");
  if (!args.words.empty()) return kExitUsage;
  int32_t day = 0;
  if (!ParseDay(day_text, &day)) return Fail("a day is YYYY-MM-DD, today, yesterday or tomorrow");
  manager::CheckMode mode;
  if (mode_text == "scheduled") mode = manager::CheckMode::kScheduled;
  else if (mode_text == "will-play") mode = manager::CheckMode::kWillBePlayed;
  else return Fail("the mode is scheduled or will-play");
  if (int error = Connect()) return error;
  manager::ShiftCheckResult result;
  manager::ShiftCheck(day, mode, append, Progress, nullptr, &result);
  for (const std::string& line : result.lines)
    if (!line.starts_with("40 ")) std::fprintf(g_out, "%s\n", line.c_str());
  std::fprintf(g_out, "%d shifts checked (%s, from %s 21:00 for 31 hours): %d dead air (%s), %d overruns (%s), "
              "%d unlinked, %d without audio",
              result.shifts, mode_text.c_str(), manager::ShiftTimeText(day, 0).substr(0, 8).c_str(), result.dead_air,
              Minutes(result.dead_air_ms).c_str(), result.overruns, Minutes(result.overrun_ms).c_str(),
              result.unlinked, result.non_playable);
  if (mode == manager::CheckMode::kWillBePlayed) std::fprintf(g_out, ", %d timing errors", result.timing_errors);
  std::fprintf(g_out, "\n");
  // A report that could not be written is only a warning on standard error and does not change the
  // exit code.
  if (!result.report_written) std::fprintf(stderr, "marvane-library: Marvane:Shift.errs could not be written\n");
  // Dead air or carts without audio give exit code 3; overruns, unlinked carts and timing errors
  // alone do not.
  return result.dead_air || result.non_playable ? kExitProblems : kExitOk;
}

// One sub-command: the name matched against argv[1], its handler, and its usage and --help texts.
struct Command {
  const char* name;
  int (*run)(Args&);
  const char* usage;
  const char* help;
};

int RescanTags(Args& args) { return RescanCommand(args, manager::Rescan::kTags); }
int RescanLength(Args& args) { return RescanCommand(args, manager::Rescan::kLength); }

const Command kCommands[] = {
    {"scan", Scan, "scan --group GROUP --media MEDIUM [--handler NAME] [--loudness[=LUFS] | --no-loudness] [--dry-run]",
     "Makes a cart in GROUP of every audio file on MEDIUM (of the handler, default STDMM_AH) that the\n"
     "library does not hold yet: tags, format, length, points and segue; with loudness on, the cart's\n"
     "volume brings it to the target (from Marvane:Manager.cfg, TYPE LOUD / TARG, or --loudness)."},
    {"rescan-tags", RescanTags, "rescan-tags --group GROUP",
     "Reads the tags of every cart of GROUP again from its audio file and saves the carts that changed."},
    {"rescan-length", RescanLength, "rescan-length --group GROUP",
     "Measures the audio of every cart of GROUP again and sets end point and segue where they differ."},
    {"create-shift", CreateShift, "create-shift --from DAY [--to DAY] [--hours H-H]",
     "Schedules every hour of the days (YYYY-MM-DD, today, tomorrow) and saves each that yields\n"
     "anything as a shift of the group SHIFTS."},
    {"check-shift", CheckShift, "check-shift [--day DAY] [--mode scheduled|will-play] [--append]",
     "Checks the shifts from 21:00 of DAY (default yesterday) for 31 hours: dead air before timed\n"
     "events, unlinked carts, carts without audio; writes Marvane:Shift.errs."},
};

int Usage(std::FILE* out) {
  std::fprintf(out, "usage: marvane-library COMMAND [OPTIONS]   (marvane-library COMMAND --help for more)\n");
  for (const Command& c : kCommands) std::fprintf(out, "  %s\n", c.usage);
  std::fprintf(out, "options of every command: --verbose (the codec layer's console lines on standard error)\n");
  std::fprintf(out, "exit codes: 0 done, 1 could not run, 2 wrong usage, 3 done with failures or findings\n");
  // Help that was asked for goes to standard output with code 0; usage printed because of a
  // mistake goes to standard error with code 2.
  return out == stdout ? kExitOk : kExitUsage;
}

}  // namespace

// Results keep the original standard output; the console lines go elsewhere.
void SeparateConsole(bool verbose) {
  // The results stream duplicates the original standard output before fd 1 is redirected, so
  // results still reach the caller's stdout.
  const int results = dup(STDOUT_FILENO);
  std::FILE* out = results >= 0 ? fdopen(results, "w") : nullptr;
  if (!out) return;
  // Flushes what stdio buffered for the old stdout before fd 1 is replaced.
  std::fflush(stdout);
  // With --verbose the console lines follow standard error; otherwise they go to /dev/null.
  const int console = verbose ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY | O_CLOEXEC);
  // When the console target cannot be opened, nothing is redirected and g_out stays stdout.
  if (console < 0) {
    std::fclose(out);
    return;
  }
  // From here on, anything written to fd 1 goes to the console target, while g_out writes to the
  // saved duplicate.
  dup2(console, STDOUT_FILENO);
  close(console);
  g_out = out;
}

int main(int argc, char** argv) {
  if (argc < 2) return Usage(stderr);
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") return Usage(stdout);
  for (const Command& c : kCommands) {
    if (name != c.name) continue;
    Args args;
    for (int i = 2; i < argc; ++i) args.words.emplace_back(argv[i]);
    // Help is handled before any redirection, so it reaches the real standard output.
    if (args.Flag("help") || args.Flag("h")) {
      std::fprintf(g_out, "usage: marvane-library %s\n%s\n", c.usage, c.help);
      return kExitOk;
    }
    SeparateConsole(args.Flag("verbose"));
    struct sigaction action{};
    action.sa_handler = OnSignal;
    // The handlers only set g_stop, so Ctrl-C or SIGTERM ends the run at the next progress call
    // instead of killing the process.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    const int result = c.run(args);
    // The session is closed and the runtime shut down for every result, usage errors included,
    // before g_out is flushed.
    manager::SessionClose();
    YAROCloseDown();
    std::fflush(g_out);
    // On a usage error the command's own usage line is repeated on standard error.
    if (result == kExitUsage) std::fprintf(stderr, "usage: marvane-library %s\n", c.usage);
    return result;
  }
  std::fprintf(stderr, "marvane-library: unknown command \"%s\"\n", name.c_str());
  return Usage(stderr);
}
