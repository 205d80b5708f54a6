// A station of its own for each test: a temporary directory with CART_INFO: inside it, a
// registry file, and the real st_supervisor started there; requests go to it as any task sends
// them.
#pragma once
#include "yaro_nt.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tasklib/cart_entry.h"
#include "tasklib/request.h"

extern char** environ;

// Holds what is copied out of an answered message before Send deletes it. The status of -99 is
// left when the message comes back unanswered.
struct Reply {
  intptr_t secondary = 0;
  int32_t status = -99;
  intptr_t argument[4] = {};
  intptr_t object = 0;
  intptr_t list = 0;
  std::string out;  // buffer 2 as text
  // Holds all the requested bytes of buffer 2, including any after the first NUL.
  std::vector<uint8_t> out_bytes;
};

// Describes one request, filled in field order, so {cmd, list, object, {args}} fills the first
// four fields. b0 and b1 become text in buffers 0 and 1, out is the byte size of reply buffer 2,
// and e4 and e5 go to extra[0] and extra[1].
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

class StationTest : public ::testing::Test {
 protected:
  // Builds a fresh station in a temporary directory. The registry maps CART_INFO: to its ci folder
  // and is loaded in this process as well. station.cfg in ci then declares four groups, and Files
  // carries the files folder as its path.
  void SetUp() override {
    char pattern[] = "/tmp/sv-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "ci");
    std::filesystem::create_directories(dir_ / "files");
    const std::string registry = (dir_ / "registry").string();
    std::ofstream(registry) << "[Assigns]\nA0\tCART_INFO:\t" << Yaro(dir_ / "ci") << "/\n";
    ASSERT_EQ(setenv("YARO_REGISTRY", registry.c_str(), 1), 0);
    ASSERT_GE(FileRegistryLoad(), 0);
    WriteFile("ci/station.cfg",
              "Marvane ASC V1.0 SYSTEM\n"
              "TYPE GRUP\nNAME 0x1 {Music}{}{}\n_END\n"
              "TYPE GRUP\nNAME 0x1 {Jingles}{}{}\n_END\n"
              "TYPE GRUP\nNAME 0x201 {Files}{" + Yaro(dir_ / "files") + "/}{}\n_END\n"
              "TYPE GRUP\nNAME 0x401 {Texts}{}{}\n_END\n");
  }
  // Stopping comes before the removal, so a running supervisor never has its directory deleted
  // under it.
  void TearDown() override {
    Stop();
    std::filesystem::remove_all(dir_);
  }

  // Drops the leading slash and prefixes "C::", so /tmp/sv-test-ab12/ci becomes
  // C::tmp/sv-test-ab12/ci.
  static std::string Yaro(const std::filesystem::path& path) { return "C::" + path.string().substr(1); }
  void WriteFile(const std::string& relative, const std::string& text) {
    std::ofstream(dir_ / relative, std::ios::binary) << text;
  }
  std::string ReadFile(const std::string& relative) {
    std::ifstream in(dir_ / relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string Err() { return ReadFile("err"); }

  void Start() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    // The child's stderr is appended to dir_/err, so output from several starts in one test stays
    // together for Err().
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    char* argv[] = {const_cast<char*>(SUPERVISOR_PROGRAM), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, SUPERVISOR_PROGRAM, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A killed supervisor's port stays until the next process attaches: wait for the new one's.
    for (;;) {
      port_ = PortFind(kSupervisorPortName);
      if ((port_ && port_->owner_pid == pid_) || std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After the 30-second limit, a port still owned by another pid is dropped, so the assertion
    // below fails and prints the child's stderr.
    if (port_ && port_->owner_pid != pid_) port_ = nullptr;
    ASSERT_NE(port_, nullptr) << Err();
    // The port is named before the files are read: the status request waits for the loop.
    ASSERT_EQ(Send({CMD_STATUS_TEXT}).status, 0);
  }
  // Asks the supervisor to stop and waits for its end: its exit code.
  int Stop() {
    // A pid of 0 or less means no process was started or it has already been reaped.
    if (pid_ <= 0) return -1;
    if (port_) Send({CMD_QUIT});
    const int code = Wait();
    port_ = nullptr;
    return code;
  }
  // Polls every 10 ms for up to 30 s, then kills with SIGKILL and reaps. It returns the exit code,
  // or -1 when a signal ended the process.
  int Wait() {
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Reaps at once, so the next Start or Stop sees no running child.
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    // A killed supervisor leaves its port behind; it goes with the process's slot.
    port_ = nullptr;
  }

  // The first file of the per-cart store, waited for as the store writes it within about a
  // second; empty when none comes.
  std::filesystem::path StoreFile() {
    // Tries 300 times at 20 ms each, which is about six seconds before giving up.
    for (int i = 0; i < 300; ++i) {
      if (std::filesystem::exists(dir_ / "ci" / "DataBase"))
        for (const auto& e : std::filesystem::directory_iterator(dir_ / "ci" / "DataBase"))
          if (e.path().extension() == ".ctd") return e.path();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

  // Make sizes each text buffer to the text's length plus one, so the copy fits with its NUL and
  // length matches it.
  static void Text(MsgBuffer& buffer, const char* text) {
    std::strncpy(static_cast<char*>(buffer.pointer), text, buffer.capacity - 1);
    buffer.length = static_cast<uint32_t>(std::strlen(text) + 1);
  }
  _MESSAGE* Make(const Call& c) {
    auto size = [](const char* t) { return t ? static_cast<uint32_t>(std::strlen(t) + 1) : 0u; };
    _MESSAGE* m = MsgCreate(MSG_REQUEST, size(c.b0), size(c.b1), c.out, 0);
    m->command = c.command;
    m->cart_list = c.list;
    m->object = c.object;
    for (int i = 0; i < 4; ++i) m->argument[i] = c.a[i];
    m->extra[0] = c.e4;
    m->extra[1] = c.e5;
    if (c.b0) Text(m->buffer[0], c.b0);
    if (c.b1) Text(m->buffer[1], c.b1);
    return m;
  }
  // An answered request comes back as the same message. Any other return deletes the message and
  // gives the default Reply, whose status is -99.
  Reply Send(const Call& c) {
    Reply r;
    _MESSAGE* m = Make(c);
    if (TaskSendWait(port_, m) != m) {
      MsgDelete(m);
      return r;
    }
    r.secondary = m->secondary;
    r.status = m->status;
    std::memcpy(r.argument, m->argument, sizeof r.argument);
    r.object = m->object;
    r.list = m->cart_list;
    if (c.out && m->buffer[2].pointer) {
      const auto* bytes = static_cast<const uint8_t*>(m->buffer[2].pointer);
      r.out_bytes.assign(bytes, bytes + c.out);
      // The text stops at the first NUL, or after c.out bytes when there is none.
      r.out = std::string(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), c.out));
    }
    MsgDelete(m);
    return r;
  }

  // A new cart list and a new cart in it with a title.
  CartList* NewList() {
    // The new list's pointer comes back in secondary, and null is returned when the request fails.
    const Reply r = Send({0x13020, 0, 0, {0, 0x1}});
    EXPECT_EQ(r.status, 0);
    return reinterpret_cast<CartList*>(r.secondary);
  }
  CartEntry* NewCart(CartList* list, const char* title) {
    const Reply r = Send({0x13025, reinterpret_cast<intptr_t>(list), 0, {3, 0}});
    EXPECT_EQ(r.status, 0);
    auto* entry = reinterpret_cast<CartEntry*>(r.secondary);
    // The title is written straight into user field 1 through the pointer in the reply. %s keeps
    // it within the field's size.
    if (entry) std::snprintf(entry->user_fields[1].value, sizeof entry->user_fields[1].value, "%s", title);
    return entry;
  }
  static int Count(CartList* list) {
    int n = 0;
    // Walks from the first node until NodeIsEnd, so an empty list counts 0.
    for (YaroNode* node = list->entries.first; !NodeIsEnd(node); node = node->next) ++n;
    return n;
  }
  static CartEntry* First(CartList* list) { return reinterpret_cast<CartEntry*>(list->entries.first); }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  _PORT* port_ = nullptr;
};
