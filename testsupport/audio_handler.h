// The audio handler st_ah_mm started for a test in a station's directory, its requests, and
// the air it played through the virtual play card read back with the station time of every
// sample.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tasklib/ports.h"
#include "testsupport/child.h"
#include "testsupport/station.h"
#include "testsupport/wave.h"

namespace testsupport {

using ::kAudioHandlerPortName;  // the tests reach the handler's port through testsupport

class AudioHandler {
 public:
  // Starts the program in the directory (with "NAME=value" environment entries over the
  // test's), its output appended to the file "ah_err" there, and waits until its port answers
  // the identity request: false otherwise.
  bool Start(const std::string& program, const std::filesystem::path& directory,
             std::vector<std::string> arguments = {}, std::vector<std::string> environment = {});
  // Asks it to quit and waits for its end: the exit code, or -1.
  int Stop();
  // Waits for its end without asking (killing it after the limit): the exit code, or -1.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  ~AudioHandler() { Stop(); }

  _PORT* port() const { return port_; }
  // The program's process, or -1 when it is not running.
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  Reply Send(const Call& call) const { return Station::SendTo(port_, call); }
  // A cart request: the secondary result (the status in *status when given).
  intptr_t Cart(uint32_t command, const CartEntry* cart, intptr_t a0 = 0, intptr_t a1 = 0, intptr_t a2 = 0,
                intptr_t a3 = 0, int32_t* status = nullptr) const;

 private:
  std::unique_ptr<Child> child_;
  _PORT* port_ = nullptr;
};

// What the virtual play card wrote: the samples and the station time (ms since 1970) of the
// first one; frame n went to air at first_ms + n × 1000 / rate.
struct Air {
  Pcm pcm;
  int64_t first_ms = 0;
  double FrameTime(size_t frame) const { return static_cast<double>(first_ms) + frame * 1000.0 / pcm.rate; }
  size_t Frames() const { return pcm.channels ? pcm.samples.size() / pcm.channels : 0; }
};
bool ReadAir(const std::filesystem::path& path, Air& air);

}  // namespace testsupport
