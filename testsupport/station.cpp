/*
 * Builds a station directory and its registry, runs the supervisor as a Child, and talks to it by
 * request messages. Make turns a Call into a _MESSAGE. SendTo sends it and waits, copies the
 * results into a Reply, and deletes the message. AudioHandler also sends through SendTo. Send
 * reaches the supervisor only after a successful Start; Stop, Wait and Kill clear the child and
 * the port.
 */
#include "testsupport/station.h"

#include <cstring>

#include "tasklib/request.h"
#include "yaro_nt.h"

namespace testsupport {

std::string StandardStationConfig(const TempDir& dir) {
  // The Files group carries the files/ folder in the runtime's path form, with a trailing slash.
  return "Marvane ASC V1.0 SYSTEM\n"
         "TYPE GRUP\nNAME 0x1 {Music}{}{}\n_END\n"
         "TYPE GRUP\nNAME 0x1 {Jingles}{}{}\n_END\n"
         "TYPE GRUP\nNAME 0x201 {Files}{" + YaroPath(dir / "files") + "/}{}\n_END\n"
         "TYPE GRUP\nNAME 0x401 {Texts}{}{}\n_END\n";
}

Station::Station(const std::filesystem::path& parent) : dir_("station", parent) {
  std::filesystem::create_directories(dir_ / "ci");
  std::filesystem::create_directories(dir_ / "files");
  // The directories exist before the registry assigns CART_INFO: to ci/, written in the runtime's
  // path form with a trailing slash.
  RegistryUse(dir_ / "registry", "[Assigns]\nA0\tCART_INFO:\t" + YaroPath(dir_ / "ci") + "/\n");
}

Station::~Station() { Stop(); }

bool Station::Start(const std::string& program, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), program);
  ChildOptions options;
  options.directory = dir_.path().string();
  options.log_file = (dir_ / "err").string();
  child_ = std::make_unique<Child>(std::move(arguments), std::move(options));
  if (!child_->started()) return false;
  // A killed supervisor's port stays until the next process attaches: wait for the new one's.
  port_ = AwaitPort(kSupervisorPortName, std::chrono::seconds(30), child_->pid());
  // The port is named before the files are read: the status request waits for the loop.
  return port_ && Send({CMD_STATUS_TEXT}).status == 0;
}

int Station::Stop() {
  if (!child_) return -1;
  // CMD_QUIT is sent only when a port was found. Otherwise Wait waits up to 30 s and then kills
  // the supervisor.
  if (port_) Send({CMD_QUIT});
  return Wait();
}

int Station::Wait() {
  if (!child_) return -1;
  int code = child_->Wait(std::chrono::seconds(30));
  if (code < 0) child_->Kill();
  child_.reset();
  port_ = nullptr;
  return code >= 128 ? -1 : code;
}

void Station::Kill() {
  if (child_) child_->Kill();
  child_.reset();
  port_ = nullptr;
}

namespace {

void PutText(MsgBuffer& buffer, const char* text) {
  // Make sizes the buffer at strlen + 1, so the text fits with its terminator. For "abc" the
  // capacity is 4, 3 bytes are copied, and length is 4.
  std::strncpy(static_cast<char*>(buffer.pointer), text, buffer.capacity - 1);
  buffer.length = static_cast<uint32_t>(std::strlen(text) + 1);
}

}  // namespace

_MESSAGE* Station::Make(const Call& call) {
  // A null text gets a buffer of size 0 and is not written.
  auto size = [](const char* text) { return text ? static_cast<uint32_t>(std::strlen(text) + 1) : 0u; };
  _MESSAGE* m = MsgCreate(MSG_REQUEST, size(call.b0), size(call.b1), call.out, 0);
  if (!m) return nullptr;
  m->command = call.command;
  m->cart_list = call.list;
  m->object = call.object;
  for (int i = 0; i < 4; ++i) m->argument[i] = call.a[i];
  m->extra[0] = call.e4;
  m->extra[1] = call.e5;
  if (call.b0) PutText(m->buffer[0], call.b0);
  if (call.b1) PutText(m->buffer[1], call.b1);
  return m;
}

Reply Station::Send(const Call& call) const { return SendTo(port_, call); }

Reply Station::SendTo(_PORT* port, const Call& call) {
  Reply r;
  _MESSAGE* m = Make(call);
  if (!m) return r;
  // A reply hands back the same message. Anything else deletes it and returns a Reply with status
  // -99.
  if (TaskSendWait(port, m) != m) {
    MsgDelete(m);
    return r;
  }
  r.secondary = m->secondary;
  r.status = m->status;
  std::memcpy(r.argument, m->argument, sizeof r.argument);
  r.object = m->object;
  r.list = m->cart_list;
  // out_bytes holds all call.out bytes. out stops at the first zero byte, or at call.out bytes if
  // there is none.
  if (call.out && m->buffer[2].pointer) {
    const auto* bytes = static_cast<const uint8_t*>(m->buffer[2].pointer);
    r.out_bytes.assign(bytes, bytes + call.out);
    r.out = std::string(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), call.out));
  }
  // The message is deleted after copying, so the Reply holds no pointer into it.
  MsgDelete(m);
  return r;
}

}  // namespace testsupport
