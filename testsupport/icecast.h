// Debian's icecast2 started for a test or a demo: its own configuration in a folder of the
// caller's, on a free port of 127.0.0.1, in the foreground (never as a daemon), stopped with
// the object. Run by root, it gives up root for "nobody" as icecast2 insists.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "testsupport/child.h"

namespace testsupport {

// A TCP port of 127.0.0.1 that was free a moment ago.
int FreeLocalPort();
// Whether something accepts TCP connections on that port of 127.0.0.1.
bool LocalPortAccepts(int port);

class Icecast {
 public:
  // Writes "icecast.xml" into the folder and starts icecast2 on it with the source password,
  // on the port (0: a free one); its log goes to "icecast.log" there. Every mount sends ICY
  // titles every 2048 bytes and no burst to new listeners. False when it does not take
  // connections within 10 s.
  bool Start(const std::filesystem::path& folder, const std::string& source_password, int port = 0);
  // Stops it (SIGTERM, then SIGKILL) and waits for its end; the port may then be used again.
  void Stop();
  // Stops the server's process where it stands (SIGSTOP) or lets it go on (SIGCONT): a server
  // that keeps its connections open and takes nothing.
  void Freeze(bool frozen);
  bool running() const { return child_ != nullptr; }
  int port() const { return port_; }
  ~Icecast() { Stop(); }

 private:
  std::unique_ptr<Child> child_;
  std::filesystem::path folder_;
  std::string password_;
  int port_ = 0;
};

}  // namespace testsupport
