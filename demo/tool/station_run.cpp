#include "station_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "air_lines.h"
#include "manager/shifts.h"
#include "tasklib/request.h"
#include "tasklib/time_values.h"
#include "yaro/clock.h"
#include "yaro/port.h"
#include "yaro/system.h"

namespace demo {
namespace {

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

// Hands the announcer the shift file of the hour as an insert at the end of its list.
bool LoadShift(int32_t day, int hour) {
  const std::string name = manager::ShiftName(day, hour);
  const std::string group = kShiftGroupName;
  _MESSAGE* message =
      MsgCreate(MSG_PLAY_COMMANDS, static_cast<uint32_t>(name.size() + 1), static_cast<uint32_t>(group.size() + 1), 0, 0);
  if (!message) return false;
  std::memcpy(message->buffer[0].pointer, name.c_str(), name.size() + 1);
  std::memcpy(message->buffer[1].pointer, group.c_str(), group.size() + 1);
  message->command = PLAY_INSERT_WITH_ID;
  const bool replied = SendWithin(PortFind(kAnnouncerPortName), message, 10000);
  if (replied) MsgDelete(message);
  std::printf("shift %s handed to the announcer%s\n", name.c_str(), replied ? "" : " (no reply)");
  return replied;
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
  bool shift_handed = !options.load_current_shift;
  // The shift of the first full hour from the start: the hour the station starts into.
  const TimeStamp first = TimeNow();
  const int32_t shift_hour = (first.ms + 3599999) / 3600000;
  const int32_t shift_day = first.day + shift_hour / 24;
  int exit_code = 0;
  while (!g_stop) {
    if (int code = Ended(supervisor, WNOHANG); code >= 0) {
      std::fprintf(stderr, "marvane-station: the supervisor ended by itself (exit %d); see %s\n", code,
                   log_file.c_str());
      return 1;
    }
    if (!shift_handed && PortFind(kAnnouncerPortName)) shift_handed = LoadShift(shift_day, shift_hour % 24);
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
