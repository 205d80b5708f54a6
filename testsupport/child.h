// Programs a test starts: tasks of the station, the runtime's test peers and outside tools
// (sox, twolame). Started with posix_spawn and an argument vector, never through a shell.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"
#include "yaro/port.h"

namespace testsupport {

struct ChildOptions {
  std::string directory;                 // the child's working directory; empty: the test's
  std::vector<std::string> environment;  // "NAME=value" entries over the test's environment
  // false: standard output and error go to files, read with Out() and Err().
  // true: the test writes the child's standard input and reads its output line by line.
  bool pipes = false;
  // When set (file mode): standard output and error are appended to this file instead.
  std::string log_file;
};

class Child {
 public:
  // Starts argv[0] (a path) with the arguments; started() tells whether it could be started.
  explicit Child(std::vector<std::string> argv, ChildOptions options = {});
  // A child still running is killed and reaped; its output files are removed.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The exit code, 128 + the signal when a signal ended it, or -1 when it is still running
  // after the limit (it is left running).
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Sends a signal; a no-op once the child has been reaped.
  void Signal(int signal);
  // SIGKILL and reap: the child is gone when this returns.
  void Kill();

  // What the child wrote to its standard output and error so far (file mode).
  std::string Out() const;
  std::string Err() const;
  // The next line of its standard output without the newline; empty at its end (pipe mode).
  std::string ReadLine();
  // Closes its standard input, which lets a child waiting on it go on (pipe mode).
  void CloseInput();

 private:
  std::unique_ptr<TempDir> output_dir_;  // file mode: the folder of out and err
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  int code_ = -1;
};

struct ProgramResult {
  int exit_code;       // -1 when it could not be started or did not exit normally
  std::string output;  // standard output and standard error together
};
// Runs a program to its end and collects what it printed.
ProgramResult RunProgram(const std::vector<std::string>& args);

// Polls until a port of that name exists (and, with an owner, belongs to that process): the
// port, or null after the limit.
_PORT* AwaitPort(const char* name, std::chrono::milliseconds limit = std::chrono::seconds(20), pid_t owner = 0);

}  // namespace testsupport
