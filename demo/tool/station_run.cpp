#include "station_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "air_lines.h"
#include "manager/session.h"
#include "manager/shifts.h"
#include "tasklib/request.h"
#include "tasklib/time_values.h"
#include "yaro/clock.h"
#include "yaro/console.h"
#include "yaro/port.h"
#include "yaro/system.h"

namespace demo {
namespace {

constexpr int32_t kLastSlotMs = 55 * 60000;  // the hour's last five-minute slot starts here
constexpr int kPollMs = 200;
constexpr int kStartWaitMs = 30000;
constexpr int kStopWaitMs = 120000;

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

void SleepMs(int ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1'000'000L};
  nanosleep(&pause, nullptr);
}

std::string ProgramFolder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

// The supervisor in its own process group, so that Ctrl-C reaches this tool alone and the
// station is stopped in order through the supervisor rather than task by task.
pid_t StartSupervisor(const std::string& directory, const std::string& log_file) {
  const std::string program = ProgramFolder() + "/st_supervisor";
  const int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) {
    std::fprintf(stderr, "marvane-station: cannot write %s: %s\n", log_file.c_str(), std::strerror(errno));
    return -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (chdir(directory.c_str()) != 0) _exit(126);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    // The tasks' lines go to a file that no terminal or journal stamps: they stamp them.
    setenv(YARO_CONSOLE_TIMES_ENV, "1", 1);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(log);
  return pid;
}

// Sends and waits for the reply while the receiver lives, up to `limit_ms`; false otherwise
// (the message is then left to the runtime).
bool SendWithin(_PORT* port, _MESSAGE* message, int limit_ms) {
  _PORT* own = PortFind(nullptr);
  if (!port || !own) return false;
  const int32_t receiver = port->owner_pid;
  message->reply_port = own;
  if (!MsgSend(port, message)) return false;
  for (int waited = 0; waited < limit_ms; waited += 20) {
    if (MsgGet(own, nullptr, 0, message, 0)) return true;
    if (!(port->flags.load() & PORTF_IN_USE) || port->owner_pid != receiver) return false;
    SleepMs(20);
  }
  return false;
}

bool AskQuit() {
  _MESSAGE* message = MsgCreate(MSG_REQUEST, 0, 0, 0, 0);
  if (!message) return false;
  message->command = CMD_QUIT;
  _PORT* supervisor = PortFind(kSupervisorPortName);
  if (!supervisor || !MsgSend(supervisor, message)) {
    MsgDelete(message);
    return false;
  }
  // The supervisor replies nothing it is asked to quit with; its end is what tells.
  return true;
}

// Hands the announcer a file of the group SHIFTS: a message of the type and command given with
// the file's name in buffer 0. The entries it took in, or -1 without a reply.
intptr_t HandShiftFile(uint32_t type, uint32_t command, const std::string& name) {
  const std::string group = kShiftGroupName;
  _MESSAGE* message =
      MsgCreate(type, static_cast<uint32_t>(name.size() + 1), static_cast<uint32_t>(group.size() + 1), 0, 0);
  if (!message) return -1;
  std::memcpy(message->buffer[0].pointer, name.c_str(), name.size() + 1);
  std::memcpy(message->buffer[1].pointer, group.c_str(), group.size() + 1);
  message->command = command;
  if (!SendWithin(PortFind(kAnnouncerPortName), message, 10000)) return -1;
  const intptr_t taken = message->secondary;
  MsgDelete(message);
  return taken;
}

// Hands the announcer the shift file of the hour as an insert at the end of its list; the
// announcer counts it as loaded and does not load it again.
bool LoadShift(int32_t day, int hour) {
  const std::string name = manager::ShiftName(day, hour);
  const bool replied = HandShiftFile(MSG_PLAY_COMMANDS, PLAY_INSERT_WITH_ID, name) >= 0;
  std::printf("shift %s handed to the announcer%s\n", name.c_str(), replied ? "" : " (no reply)");
  return replied;
}

intptr_t AskAnnouncer(uint32_t command, intptr_t a0, intptr_t a1) {
  intptr_t result = 0;
  return TaskRequest(PortFind(kAnnouncerPortName), &result, command, nullptr, a0, a1, 0, 0) == REQ_OK ? result : -1;
}

// Joins the programme where it stands: the current hour's shift from the entry on air now is
// handed to the announcer, which starts it, and fail-safe goes on. The announcer starts with
// fail-safe off so that no fail-safe cart plays before, and with an empty list, so that its
// first per-second step loads nothing: from the next five-minute slot on it loads the next
// hour's shift itself, except when that slot is the next hour's first; that shift is then
// handed to it here. False while the announcer does not answer yet.
bool JoinProgramme() {
  // The announcer's loop answers once it runs; its first per-second step comes within a second.
  if (AskAnnouncer(ANN_LISTS, 0, 0) < 0) return false;
  SleepMs(1500);
  const TimeStamp now = TimeNow();
  const int hour = now.ms / 3600000;
  // Sorting before the hour's own name, the file is forgotten with the hours before it.
  std::string name = manager::ShiftName(now.day, hour);
  name.insert(name.size() - 4, "-joined");
  const int saved = manager::SessionOpen(kStationToolPortName) == 0 ? manager::ShiftJoinSave(now.day, hour, now.ms, name) : -1;
  manager::SessionClose();
  if (saved > 0 && HandShiftFile(MSG_REQUEST, ANN_INSERT, name) > 0) {
    // The inserted entries' first is selected: it becomes current, then it starts.
    AskAnnouncer(ANN_PLAY_NEXT, 0, 0);
    AskAnnouncer(ANN_PLAY_NEXT, 0, 0);
    std::printf("joined the programme of %02d:00 at %02d:%02d:%02d (%d entries)\n", hour, now.ms / 3600000,
                now.ms / 60000 % 60, now.ms / 1000 % 60, saved);
    if (now.ms % 3600000 >= kLastSlotMs) LoadShift(now.day + (hour + 1) / 24, (hour + 1) % 24);
  } else {
    std::printf("no programme to join at %02d:%02d; fail-safe plays until the next shift\n", now.ms / 3600000,
                now.ms / 60000 % 60);
  }
  AskAnnouncer(ANN_FAILSAFE, 1, 0);
  return true;
}

// The handler's identity line: its output latency and the underruns of its sound card.
std::string HandlerBanner() {
  constexpr uint32_t kBannerSize = 256;
  _MESSAGE* message = MsgCreate(MSG_REQUEST, 0, 0, kBannerSize, 0);
  if (!message) return {};
  message->command = CMD_STATUS_TEXT;
  if (!SendWithin(PortFind(kAudioHandlerPortName), message, 5000)) return {};
  const auto* text = static_cast<const char*>(message->buffer[2].pointer);
  std::string banner(text, strnlen(text, kBannerSize));
  MsgDelete(message);
  while (!banner.empty() && (banner.back() == '\n' || banner.back() == '\r')) banner.pop_back();
  return banner;
}

// Exit code of the supervisor once it ended, -1 while it runs.
int Ended(pid_t pid, int wait_flags) {
  int status = 0;
  if (waitpid(pid, &status, wait_flags) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int StationRun(const RunOptions& options) {
  const std::string directory = options.directory;
  if (!std::filesystem::exists(directory + "/MARVANE3.cfg")) {
    std::fprintf(stderr, "marvane-station: %s holds no MARVANE3.cfg (not a station directory)\n", directory.c_str());
    return 1;
  }
  // One station per directory, whatever instance a second run would use.
  const int lock = open((directory + "/.running").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "marvane-station: the station in %s is already running\n", directory.c_str());
    return 1;
  }
  if (*YaroAttachError()) {
    std::fprintf(stderr, "marvane-station: cannot attach to the YARO runtime (instance %s): %s\n", YaroInstanceName(),
                 YaroAttachError());
    return 1;
  }
  if (PortFind(kSupervisorPortName)) {
    std::fprintf(stderr, "marvane-station: a station already runs in the instance %s\n", YaroInstanceName());
    return 1;
  }
  // Set before any task starts: every task arms its timers in station time at its start, and
  // the sound card takes the clock from its first sample on.
  if (options.rate > 0 && YaroClockSet(options.start_ms ? options.start_ms : YaroClockNow(), options.rate) != 0) {
    std::fprintf(stderr, "marvane-station: the station clock cannot be set\n");
    return 1;
  }
  const int64_t first_ms = YaroClockNow();
  const int64_t end_ms = options.minutes > 0 ? first_ms + options.minutes * 60000 : 0;

  struct sigaction action{};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // A reader of the air lines that goes away (a closed pipe) must not end the run before the
  // station is stopped in order.
  signal(SIGPIPE, SIG_IGN);

  std::filesystem::create_directories(directory + "/logs");
  const std::string log_file = options.log_file.empty() ? directory + "/logs/station.log" : options.log_file;
  const pid_t supervisor = StartSupervisor(directory, log_file);
  if (supervisor < 0) return 1;

  _PORT* port = nullptr;
  for (int waited = 0; !port && waited < kStartWaitMs && !g_stop; waited += kPollMs) {
    if (int code = Ended(supervisor, WNOHANG); code >= 0) {
      std::fprintf(stderr, "marvane-station: the supervisor ended at start (exit %d); see %s\n", code, log_file.c_str());
      return 1;
    }
    port = PortFind(kSupervisorPortName);
    if (!port) SleepMs(kPollMs);
  }
  intptr_t lists = 0;
  if (port && SupervisorConnect()) TaskRequest(SupervisorPort(), &lists, SV_CART_LISTS, nullptr, 0, 0, 0, 0);
  if (!lists) {
    std::fprintf(stderr, "marvane-station: the supervisor does not answer; see %s\n", log_file.c_str());
    g_stop = 1;
  } else {
    std::printf("station on air (instance %s); Ctrl-C stops it in order\n", YaroInstanceName());
  }
  std::fflush(stdout);

  AirFollower follower(reinterpret_cast<CartListHeader*>(lists));
  bool joined = !options.join;
  int exit_code = 0;
  while (!g_stop) {
    if (int code = Ended(supervisor, WNOHANG); code >= 0) {
      std::fprintf(stderr, "marvane-station: the supervisor ended by itself (exit %d); see %s\n", code,
                   log_file.c_str());
      return 1;
    }
    if (!joined && PortFind(kAnnouncerPortName)) joined = JoinProgramme();
    if (options.lines && lists)
      for (const std::string& line : follower.Poll()) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (end_ms && YaroClockNow() >= end_ms) break;
    SleepMs(kPollMs);
  }

  if (const std::string banner = HandlerBanner(); !banner.empty()) std::printf("%s\n", banner.c_str());
  std::printf("stopping the station in order\n");
  std::fflush(stdout);
  if (!AskQuit()) kill(supervisor, SIGTERM);
  int code = -1;
  for (int waited = 0; code < 0 && waited < kStopWaitMs; waited += kPollMs) {
    code = Ended(supervisor, WNOHANG);
    if (code < 0) SleepMs(kPollMs);
  }
  if (code < 0) {
    std::fprintf(stderr, "marvane-station: the station did not stop in %d s; ending it\n", kStopWaitMs / 1000);
    kill(-supervisor, SIGKILL);
    Ended(supervisor, 0);
    exit_code = 1;
  } else if (code != 0) {
    exit_code = 1;
  }
  YAROCloseDown();
  return exit_code;
}

}  // namespace demo
