// A station of a test's own: a temporary directory holding CART_INFO: (ci/), a folder for a
// file group (files/) and the registry, with the real st_supervisor started in it; requests go
// to it as any task sends them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tasklib/cart_entry.h"
#include "testsupport/child.h"
#include "testsupport/temp_dir.h"
#include "yaro/port.h"

namespace testsupport {

// What came back of a request.
struct Reply {
  intptr_t secondary = 0;
  int32_t status = -99;  // -99: no reply (nothing could be sent)
  intptr_t argument[4] = {};
  intptr_t object = 0;
  intptr_t list = 0;
  std::string out;  // buffer 2 as text
  std::vector<uint8_t> out_bytes;
};

// A request: command, cart-list and object words, arguments, two text buffers, the size of the
// output buffer 2 and extra words 4 and 5.
struct Call {
  uint32_t command;
  intptr_t list = 0;
  intptr_t object = 0;
  intptr_t a[4] = {};
  const char* b0 = nullptr;
  const char* b1 = nullptr;
  uint32_t out = 0;
  intptr_t e4 = 0;
  intptr_t e5 = 0;
};

// The station.cfg most tests use: groups Music, Jingles, Files (a file group in files/) and
// Texts (a text store group).
std::string StandardStationConfig(const TempDir& dir);

class Station {
 public:
  // Makes the directory (in the parent, else $TMPDIR or /tmp), its registry (CART_INFO: at ci/)
  // and loads it; writes no station.cfg.
  explicit Station(const std::filesystem::path& parent = {});
  // Stops a supervisor still running; the directory goes with everything in it.
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  const TempDir& dir() const { return dir_; }
  // Starts the program (the supervisor) in the directory, its output appended to the file
  // "err" there, and waits until its own port answers a status request: false otherwise.
  bool Start(const std::string& program, std::vector<std::string> arguments = {});
  // Asks the supervisor to quit and waits for its end: the exit code, -1 when none ran.
  int Stop();
  // Waits for the supervisor's end (killing it after 30 s): the exit code, or -1.
  int Wait();
  // Kills the supervisor; its port stays behind until the runtime clears the dead process.
  void Kill();
  _PORT* port() const { return port_; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  std::string Err() const { return dir_.Read("err"); }

  // A request message made from the call (the caller sends and deletes it).
  static _MESSAGE* Make(const Call& call);
  // Sends the call to the supervisor and waits for its reply.
  Reply Send(const Call& call) const;
  // Sends the call to a port and waits for its reply.
  static Reply SendTo(_PORT* port, const Call& call);

 private:
  TempDir dir_;
  std::unique_ptr<Child> child_;
  _PORT* port_ = nullptr;
};

}  // namespace testsupport
