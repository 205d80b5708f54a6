// The benchmarks' station: a temporary directory with CART_INFO:, a station.cfg of one group
// ("Music"), a start-up script sizing the index, and the real supervisor started in it;
// requests go to it as messages.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "library/cart_db.h"
#include "tasklib/request.h"
#include "yaro_nt.h"

extern char** environ;

inline int BenchCarts() {
  const char* n = std::getenv("CART_COUNT");
  return n ? std::atoi(n) : 16000;
}

struct BenchStation {
  std::filesystem::path dir;
  pid_t pid = 0;
  _PORT* port = nullptr;

  // Makes the directory and assigns CART_INFO: to it; the supervisor is started separately.
  BenchStation() {
    char pattern[] = "/tmp/bench-sv-XXXXXX";
    dir = mkdtemp(pattern);
    std::filesystem::create_directories(dir / "ci");
    const std::string yaro_ci = "C::" + (dir / "ci").string().substr(1) + "/";
    std::ofstream(dir / "registry") << "[Assigns]\nA0\tCART_INFO:\t" << yaro_ci << "\n";
    setenv("YARO_REGISTRY", (dir / "registry").c_str(), 1);
    FileRegistryLoad();
    std::ofstream(dir / "ci" / "station.cfg") << "Marvane ASC V1.0\nTYPE GRUP\nNAME 0x1 {Music}{}{}\n_END\n";
    // An index with room for every cart of the run.
    std::ofstream(dir / "MARVANE3.cfg") << "Marvane ASC V1.0\nTYPE CLI:\nindexsize_cart " << BenchCarts() + 1000
                                        << "\n_END\n";
  }
  ~BenchStation() {
    Stop();
    std::filesystem::remove_all(dir);
  }

  bool Start() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(SUPERVISOR_PROGRAM), nullptr};
    const bool started = posix_spawn(&pid, SUPERVISOR_PROGRAM, &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) return false;
    while (!(port = PortFind(kSupervisorPortName))) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    intptr_t ignored = 0;
    TaskRequest(port, &ignored, CMD_STATUS_TEXT, nullptr, 0, 0, 0, 0);
    return true;
  }
  void Stop() {
    if (!pid) return;
    intptr_t ignored = 0;
    TaskRequest(port, &ignored, CMD_QUIT, nullptr, 0, 0, 0, 0);
    waitpid(pid, nullptr, 0);
    pid = 0;
  }
};

// A request message with two 32-byte text buffers (identifier, group).
inline _MESSAGE* BenchRequest(uint32_t command, intptr_t list, const char* id, const char* group) {
  _MESSAGE* m = MsgCreate(MSG_REQUEST, 32, 32, 0, 0);
  m->command = command;
  m->cart_list = list;
  if (id) std::snprintf(static_cast<char*>(m->buffer[0].pointer), 32, "%s", id);
  else m->buffer[0].pointer = nullptr;
  if (group) std::snprintf(static_cast<char*>(m->buffer[1].pointer), 32, "%s", group);
  else m->buffer[1].pointer = nullptr;
  return m;
}

inline intptr_t BenchSend(_PORT* port, _MESSAGE* m) {
  TaskSendWait(port, m);
  return m->secondary;
}

// A recognisable single-part cart record: identifier, group, title and artist.
inline void BenchRecord(DbRecord* record, int i) {
  *record = DbRecord{};
  record->index = DBI_IN_USE | DBI_FIRST;
  std::snprintf(record->user_id, sizeof record->user_id, "B%d", i);
  std::snprintf(record->group, sizeof record->group, "Music");
  std::snprintf(record->user[1], kUserValueSize, "Title %d", i);
  std::snprintf(record->user[2], kUserValueSize, "Artist %d", i % 500);
}
