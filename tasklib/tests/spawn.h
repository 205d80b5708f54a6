// Child processes for the tests: started with posix_spawn, their output caught in files.
#pragma once
#include "yaro/port.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Lets posix_spawn hand the child this process's environment.
extern char** environ;

namespace test {

// Runs a program as a child process with its standard output and error sent to "out" and "err" in
// a fresh temporary directory. Wait polls for its end and caches the code. The destructor kills a
// child that has not been reaped and removes the files and directory.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    // mkdtemp rewrites the X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/tasklib-test-XXXXXX";
    dir_ = mkdtemp(pattern);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 are opened in the child before the program starts, truncated and
    // readable only by the owner.
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    // argv is taken by value so data() yields the non-const char pointers that posix_spawn needs.
    // They live until the constructor returns, and args ends with the null it requires.
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    // args[0] is used as a path with no PATH search. A failed spawn leaves pid_ at -1, so
    // started() is false and the destructor kills nothing.
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    // Only a child not yet reaped is killed, and waitpid then reaps it.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::remove((dir_ + "/out").c_str());
    std::remove((dir_ + "/err").c_str());
    rmdir(dir_.c_str());
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // The exit code, or -1 when the child did not end normally within the time.
  int Wait(std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (!exited_) {
      // WNOHANG polls every 10 ms without blocking. A child ended by a signal gives -1. A timeout
      // returns -1 with exited_ still false, so a later Wait can keep waiting and the destructor
      // still kills the child.
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      } else if (std::chrono::steady_clock::now() > until) {
        return -1;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return code_;
  }
  std::string Out() const { return Read("/out"); }
  std::string Err() const { return Read("/err"); }

 private:
  std::string Read(const char* name) const {
    std::ifstream file(dir_ + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  std::string dir_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int code_ = -1;
};

// Polls until the port exists: it, or null after the limit.
inline _PORT* AwaitPort(const char* name, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Retried every 10 ms until the port appears or the limit passes.
    if (_PORT* port = PortFind(name)) return port;
    if (std::chrono::steady_clock::now() > until) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace test
