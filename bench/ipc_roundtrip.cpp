// Request round trip between two processes (send, receive, reply, take the reply) against a
// Unix-domain-socket ping-pong of the same message record, medians of many round trips: back
// to back (ipc_roundtrip), where a waiter's spin always catches the answer, and 1 ms apart
// (ipc_roundtrip_spaced), where both sides have gone to sleep before each request, as a
// station's tasks mostly have.
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <cstring>
#include <string>

#include "result.h"
#include "yaro_nt.h"

// The process's environment, passed on unchanged to each spawned server.
extern char** environ;

namespace {

// Round trips run before sampling starts, so start-up costs on both sides stay out of the median.
constexpr int kWarmUp = 2000;
constexpr int kRoundTrips = 50000;
constexpr int kSpacedWarmUp = 100;
constexpr int kSpacedRoundTrips = 2000;
// 1,000,000 ns, so spaced requests start 1 ms apart.
constexpr long kSpacingNs = 1'000'000;
constexpr const char* kServerPort = "Bench Server";
// The descriptor number the socket server reads and writes; Start duplicates the child's end of
// the socket pair onto it.
constexpr int kSocketFd = 3;

// Runs in a child process: answers each request with its argument[0] plus one, which the client
// checks, and returns after answering a request whose command is 3.
int ServeMessages() {
  YAROInitialize(kServerPort);
  _PORT* port = PortFind(nullptr);
  for (;;) {
    _MESSAGE* message = MsgWait(port, 0, nullptr);
    if (!message) continue;
    // Taken before MsgReply, so nothing is read from the message once it has been answered.
    const bool quit = message->command == 3;
    message->secondary = message->argument[0] + 1;
    MsgReply(nullptr, message);
    if (quit) return 0;
  }
}

// Echoes each record with secondary set to argument[0] plus one, and returns 0 once a full record
// can no longer be read, as when the client closes its end.
int ServeSocket() {
  _MESSAGE record{};
  for (;;) {
    if (read(kSocketFd, &record, sizeof record) != sizeof record) return 0;
    record.secondary = record.argument[0] + 1;
    if (write(kSocketFd, &record, sizeof record) != sizeof record) return 1;
  }
}

// Spawns this same program with a mode argument; with socket_fd at zero or above, that descriptor
// becomes number 3 in the child.
pid_t Start(const char* self, const char* mode, int socket_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (socket_fd >= 0) posix_spawn_file_actions_adddup2(&actions, socket_fd, kSocketFd);
  std::string program = self, what = mode;
  char* argv[] = {program.data(), what.data(), nullptr};
  pid_t pid = -1;
  posix_spawn(&pid, self, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Paces the round trips: none back to back, else each request starts on its own tick of a
// 1 ms grid.
class Pace {
 public:
  explicit Pace(bool spaced) : spaced_(spaced) { clock_gettime(CLOCK_MONOTONIC, &next_); }
  void Wait() {
    if (!spaced_) return;
    // Advancing an absolute target keeps the ticks from drifting when a round trip runs late, and
    // a missed tick makes the sleep return at once. Example: 999,500,000 ns plus 1,000,000 carries
    // to 500,000 ns of the next second.
    next_.tv_nsec += kSpacingNs;
    if (next_.tv_nsec >= 1'000'000'000L) {
      next_.tv_nsec -= 1'000'000'000L;
      ++next_.tv_sec;
    }
    // clock_nanosleep returns an error number, such as EINTR on a signal, so the sleep is retried
    // until the target is reached.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next_, nullptr) != 0) {
    }
  }
  int warm_up() const { return spaced_ ? kSpacedWarmUp : kWarmUp; }
  int round_trips() const { return spaced_ ? kSpacedRoundTrips : kRoundTrips; }

 private:
  bool spaced_;
  timespec next_;
};

// The reply_port field sends each answer back to this process's own port, where MsgWait takes it.
double MessageRoundTrip(const char* self, bool spaced) {
  pid_t server = Start(self, "serve-messages", -1);
  _PORT* target = nullptr;
  while (!(target = PortFind(kServerPort))) usleep(1000);
  _PORT* own = PortFind(nullptr);
  _MESSAGE* message = MsgCreate(MSG_REQUEST, 0, 0, 0, 0);
  message->reply_port = own;
  message->command = 1;
  Pace pace(spaced);
  std::vector<double> samples;
  samples.reserve(pace.round_trips());
  for (int i = 0; i < pace.warm_up() + pace.round_trips(); ++i) {
    pace.Wait();
    message->argument[0] = i;
    const double start = NowUs();
    MsgSend(target, message);
    MsgWait(own, 0, message);
    const double took = NowUs() - start;
    // The reply must carry i + 1, which shows it answers this request.
    if (message->secondary != i + 1) std::abort();
    if (i >= pace.warm_up()) samples.push_back(took);
  }
  // Makes the server return, so waitpid below can reap it.
  message->command = 3;
  MsgSend(target, message);
  MsgWait(own, 0, message);
  MsgDelete(message);
  waitpid(server, nullptr, 0);
  return Median(samples);
}

double SocketRoundTrip(const char* self, bool spaced) {
  int pair[2];
  // Close-on-exec keeps the client's end out of the child while the dup2 copy at descriptor 3
  // survives the exec, so closing pair[0] below leaves the server at end of stream and it exits.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  pid_t server = Start(self, "serve-socket", pair[1]);
  close(pair[1]);
  _MESSAGE record{};
  Pace pace(spaced);
  std::vector<double> samples;
  samples.reserve(pace.round_trips());
  for (int i = 0; i < pace.warm_up() + pace.round_trips(); ++i) {
    pace.Wait();
    record.argument[0] = i;
    const double start = NowUs();
    if (write(pair[0], &record, sizeof record) != sizeof record) std::abort();
    if (read(pair[0], &record, sizeof record) != sizeof record) std::abort();
    const double took = NowUs() - start;
    if (record.secondary != i + 1) std::abort();
    if (i >= pace.warm_up()) samples.push_back(took);
  }
  close(pair[0]);
  waitpid(server, nullptr, 0);
  return Median(samples);
}

}  // namespace

// The spawned children run this same binary and take these branches; each case measures sockets
// before messages.
int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "serve-messages") == 0) return ServeMessages();
  if (argc == 2 && std::strcmp(argv[1], "serve-socket") == 0) return ServeSocket();
  const double socket_us = SocketRoundTrip(argv[0], false);
  const double message_us = MessageRoundTrip(argv[0], false);
  std::printf("message record %zu bytes, %d round trips each\n", sizeof(_MESSAGE), kRoundTrips);
  PrintResult("ipc_roundtrip", message_us, socket_us, "us");
  const double spaced_socket_us = SocketRoundTrip(argv[0], true);
  const double spaced_message_us = MessageRoundTrip(argv[0], true);
  std::printf("%d round trips each, one every %ld us\n", kSpacedRoundTrips, kSpacingNs / 1000);
  PrintResult("ipc_roundtrip_spaced", spaced_message_us, spaced_socket_us, "us");
  return 0;
}
