/*
 * Starts programs through ProgramStart with an explicit argument vector and environment, in one of
 * three output modes chosen by ChildOptions: pipes, an appended log file, or out and err files in
 * a temporary folder. Child keeps the pid and whether it has been reaped, so Wait, Kill and Signal
 * never act on a pid that was already collected. RunProgram runs a one-shot tool and collects its
 * output. AwaitPort polls the runtime's ports by name.
 */
#include "testsupport/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tasklib/program_start.h"


namespace testsupport {
namespace {

// The pointers point into the strings' own storage and end with a null, so the texts must outlive
// the vector and must not change in the meantime.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// For example, a child killed by SIGKILL (9) yields 137.
int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

Child::Child(std::vector<std::string> argv, ChildOptions options) {
  std::vector<std::string> environment = ProgramEnvironmentWith(std::move(options.environment));
  std::vector<char*> envp = Pointers(environment);
  std::vector<char*> args = Pointers(argv);
  ProgramStartOptions start;
  start.environment = envp.data();
  if (!options.directory.empty()) start.directory = options.directory.c_str();
  int to_child[2] = {-1, -1};
  int from_child[2] = {-1, -1};
  std::string out_file, err_file;
  if (options.pipes) {
    // If a pipe cannot be made, pid_ stays -1 and started() is false.
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
    start.input.descriptor = to_child[0];
    start.output.descriptor = from_child[1];
  } else if (!options.log_file.empty()) {
    // No descriptor, the log path, and append. Standard error joins standard output, so both go
    // into the log.
    start.output = {-1, options.log_file.c_str(), true};
    start.error_to_output = true;
  } else {
    output_dir_ = std::make_unique<TempDir>("child");
    out_file = (output_dir_->path() / "out").string();
    err_file = (output_dir_->path() / "err").string();
    start.output.path = out_file.c_str();
    start.error.path = err_file.c_str();
  }
  // out_file and err_file must live until this call, because start holds their c_str pointers.
  pid_ = ProgramStart(args[0], args.data(), start);
  if (options.pipes) {
    // The parent closes the child's ends here. Otherwise out_ would never see end of file, and the
    // child would never see its input end.
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
}

Child::~Child() {
  // Input is closed before the kill, so a child reading standard input sees its end first.
  if (in_ >= 0) close(in_);
  Kill();
  if (out_ >= 0) close(out_);
}

int Child::Wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  const auto until = std::chrono::steady_clock::now() + limit;
  // Polls without blocking every 5 ms. On timeout it returns -1 and leaves the child running.
  while (!reaped_) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      code_ = ExitCode(status);
    } else if (done < 0 || std::chrono::steady_clock::now() > until) {
      return -1;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return code_;
}

void Child::Signal(int signal) {
  if (pid_ > 0 && !reaped_) kill(pid_, signal);
}

void Child::Kill() {
  // reaped_ is set even when waitpid fails, so later calls do nothing.
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGKILL);
  int status = 0;
  if (waitpid(pid_, &status, 0) == pid_) code_ = ExitCode(status);
  reaped_ = true;
}

std::string Child::Out() const { return output_dir_ ? output_dir_->Read("out") : ""; }
std::string Child::Err() const { return output_dir_ ? output_dir_->Read("err") : ""; }

std::string Child::ReadLine() {
  std::string line;
  char c;
  while (out_ >= 0 && read(out_, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

void Child::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

ProgramResult RunProgram(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv = Pointers(copy);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {-1, ""};
  ProgramStartOptions start;
  start.output.descriptor = pipe_fds[1];
  start.error_to_output = true;
  const pid_t pid = ProgramStart(argv[0], argv.data(), start);
  // The parent's write end must be closed before reading, or read would never return end of file.
  close(pipe_fds[1]);
  ProgramResult result{-1, ""};
  char buffer[4096];
  // All output is read before waiting, so a child that fills the pipe cannot block forever.
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  if (pid < 0) return result;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal keeps exit_code -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

_PORT* AwaitPort(const char* name, std::chrono::milliseconds limit, pid_t owner) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    _PORT* port = PortFind(name);
    // An owner of 0 accepts a port of that name from any process.
    if (port && (owner == 0 || port->owner_pid == owner)) return port;
    if (std::chrono::steady_clock::now() > until) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace testsupport
