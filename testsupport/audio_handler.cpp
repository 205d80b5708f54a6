/*
 * Starts the audio handler as a Child in the station directory, finds the port that this process
 * owns, and sends every request through Station::SendTo. ReadAir loads what the virtual play card
 * wrote. Send and Cart reach nothing until Start has set port_. Stop and Wait clear both the child
 * and the port.
 */
#include "testsupport/audio_handler.h"

#include <cstring>

#include "tasklib/request.h"

namespace testsupport {

bool AudioHandler::Start(const std::string& program, const std::filesystem::path& directory,
                         std::vector<std::string> arguments, std::vector<std::string> environment) {
  // The program becomes argv[0], which Child starts as a path.
  arguments.insert(arguments.begin(), program);
  ChildOptions options;
  options.directory = directory.string();
  options.log_file = (directory / "ah_err").string();
  options.environment = std::move(environment);
  child_ = std::make_unique<Child>(std::move(arguments), std::move(options));
  if (!child_->started()) return false;
  // Matching on the child's pid means a port left behind by an earlier handler is not taken for
  // this one.
  port_ = AwaitPort(kAudioHandlerPortName, std::chrono::seconds(30), child_->pid());
  return port_ && Send({CMD_STATUS_TEXT, 0, 0, {}, nullptr, nullptr, 256}).status == 0;
}

int AudioHandler::Stop() {
  if (!child_) return -1;
  if (port_) Send({CMD_QUIT});
  return Wait();
}

int AudioHandler::Wait(std::chrono::milliseconds limit) {
  if (!child_) return -1;
  const int code = child_->Wait(limit);
  if (code < 0) child_->Kill();
  child_.reset();
  port_ = nullptr;
  // Codes of 128 and above mean a signal ended the program (Child reports 128 + signal), so they
  // are reported as -1, like a timeout.
  return code >= 128 ? -1 : code;
}

intptr_t AudioHandler::Cart(uint32_t command, const CartEntry* cart, intptr_t a0, intptr_t a1, intptr_t a2,
                            intptr_t a3, int32_t* status) const {
  const Reply r = Send({command, 0, reinterpret_cast<intptr_t>(cart), {a0, a1, a2, a3}});
  if (status) *status = r.status;
  return r.secondary;
}

bool ReadAir(const std::filesystem::path& path, Air& air) {
  std::vector<uint8_t> stamp;
  // The "mvst" chunk must be exactly 8 bytes. It is copied raw into the int64 first_ms in host
  // byte order.
  if (!ReadWave(path, air.pcm) || !ReadWaveChunk(path, "mvst", stamp) || stamp.size() != 8) return false;
  std::memcpy(&air.first_ms, stamp.data(), 8);
  return true;
}

}  // namespace testsupport
