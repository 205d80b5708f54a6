// Starts the test peer program in this test's instance and talks to it through pipes.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

class PeerProcess {
 public:
  // Extra environment entries ("NAME=value") override the test's own.
  explicit PeerProcess(std::vector<std::string> arguments, std::vector<std::string> environment = {});
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The next line the peer printed, without its newline; empty at its end.
  std::string ReadLine();
  // Lets a peer that waits on its standard input go on.
  void Release();
  void Kill(int signal);
  // The exit status (or 128 + signal); waits for the end.
  int Wait();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  int status_ = -1;
};
