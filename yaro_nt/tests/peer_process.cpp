/*
 * Starts the test peer program with standard input and output redirected to pipes, and with the
 * test's environment merged under any overriding entries. ReadLine reads the peer's output up to
 * each newline, Release closes the peer's input, Kill sends a signal, and Wait reaps the child and
 * caches its status. The destructor closes the input first, and force-kills the peer only if it
 * was never waited for.
 */
#include "peer_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

extern char** environ;

#include <string>

PeerProcess::PeerProcess(std::vector<std::string> arguments, std::vector<std::string> environment) {
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The key keeps its '=', so "PATH=" does not match "PATHX=". An entry without '=' gives an
    // empty key, which any extra entry matches, so such an entry is kept only when there are no
    // extras.
    const std::string key = entry.substr(0, entry.find('=') + 1);
    bool overridden = false;
    for (const std::string& extra : environment) overridden |= extra.compare(0, key.size(), key) == 0;
    if (!overridden) environment.push_back(entry);
  }
  std::vector<char*> envp;
  // The pointers stay valid only because environment is not resized after this loop.
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  arguments.insert(arguments.begin(), YARO_TEST_PEER);
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  int to_peer[2], from_peer[2];
  // O_CLOEXEC keeps the child from inheriting the pipe ends; dup2 onto descriptors 0 and 1 does
  // not carry the flag, so those two survive the exec.
  if (pipe2(to_peer, O_CLOEXEC) != 0 || pipe2(from_peer, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_peer[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_peer[1], 1);
  // A failed spawn leaves pid_ at -1, which Kill and Wait then ignore.
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // Closing the child's ends here lets each side see end-of-file: the peer's getchar once in_
  // closes, and ReadLine once the peer exits.
  close(to_peer[0]);
  close(from_peer[1]);
  in_ = to_peer[1];
  out_ = from_peer[0];
}

PeerProcess::~PeerProcess() {
  if (in_ >= 0) close(in_);
  // The peer is killed only if it was never reaped; Wait sets status_ to the peer's exit status,
  // which is at least 0.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    Wait();
  }
  if (out_ >= 0) close(out_);
}

std::string PeerProcess::ReadLine() {
  std::string line;
  char c;
  while (out_ >= 0 && read(out_, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

void PeerProcess::Release() {
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
}

void PeerProcess::Kill(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

int PeerProcess::Wait() {
  if (status_ >= 0 || pid_ <= 0) return status_;
  int status = 0;
  // waitpid is retried until it succeeds.
  while (waitpid(pid_, &status, 0) < 0) {
  }
  // A normal exit gives its code; a death by signal gives 128 plus the signal number, for example
  // 137 after SIGKILL.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}
