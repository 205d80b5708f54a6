// Cart writes and reads through the supervisor's request path against the same record writes
// and reads straight on a FileDB file, and one complete index check pass against a plain read
// of the fields it uses. Prints RESULT cart_requests and RESULT index_check.
#include "yaro_nt.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cart_db.h"
#include "result.h"
#include "tasklib/request.h"

extern char** environ;

namespace {

int Carts() {
  const char* n = std::getenv("CART_COUNT");
  return n ? std::atoi(n) : 16000;
}

_MESSAGE* Request(uint32_t command, intptr_t list, const char* id, const char* group) {
  _MESSAGE* m = MsgCreate(MSG_REQUEST, 32, 32, 0, 0);
  m->command = command;
  m->cart_list = list;
  if (id) std::snprintf(static_cast<char*>(m->buffer[0].pointer), 32, "%s", id);
  else m->buffer[0].pointer = nullptr;
  if (group) std::snprintf(static_cast<char*>(m->buffer[1].pointer), 32, "%s", group);
  else m->buffer[1].pointer = nullptr;
  return m;
}

intptr_t Send(_PORT* port, _MESSAGE* m) {
  TaskSendWait(port, m);
  const intptr_t result = m->secondary;
  return result;
}

}  // namespace

int main() {
  const int carts = Carts();
  char pattern[] = "/tmp/bench-sv-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  std::filesystem::create_directories(dir / "ci");
  const std::string yaro_ci = "C::" + (dir / "ci").string().substr(1) + "/";
  std::ofstream(dir / "registry") << "[Assigns]\nA0\tCART_INFO:\t" << yaro_ci << "\n";
  setenv("YARO_REGISTRY", (dir / "registry").c_str(), 1);
  FileRegistryLoad();
  std::ofstream(dir / "ci" / "station.cfg") << "Marvane ASC V1.0\nTYPE GRUP\nNAME 0x1 {Music}{}{}\n_END\n";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(SUPERVISOR_PROGRAM), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, SUPERVISOR_PROGRAM, &actions, nullptr, argv, environ) != 0) return 1;
  _PORT* port = nullptr;
  while (!(port = PortFind(kSupervisorPortName))) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  intptr_t ignored = 0;
  TaskRequest(port, &ignored, CMD_STATUS_TEXT, nullptr, 0, 0, 0, 0);

  // Request path: one list holding one new cart, written under a new identifier each time.
  _MESSAGE* open = Request(0x13020, 0, nullptr, nullptr);
  const intptr_t list = Send(port, open);
  MsgDelete(open);
  _MESSAGE* entry = Request(0x13025, list, nullptr, nullptr);
  entry->argument[0] = 3;
  Send(port, entry);
  MsgDelete(entry);
  _MESSAGE* m = Request(0x13023, list, "", "Music");
  double start = NowUs();
  for (int i = 0; i < carts; ++i) {
    std::snprintf(static_cast<char*>(m->buffer[0].pointer), 32, "B%d", i);
    m->command = 0x13023;
    m->cart_list = list;
    Send(port, m);
  }
  const double request_write = NowUs() - start;
  _MESSAGE* read_list = Request(0x13020, 0, nullptr, nullptr);
  const intptr_t back = Send(port, read_list);
  MsgDelete(read_list);
  _MESSAGE* free_entries = Request(0x13026, back, nullptr, nullptr);
  start = NowUs();
  for (int i = 0; i < carts; ++i) {
    std::snprintf(static_cast<char*>(m->buffer[0].pointer), 32, "B%d", i);
    m->command = 0x13022;
    m->cart_list = back;
    m->object = 0;
    Send(port, m);
    free_entries->command = 0x13026;
    free_entries->cart_list = back;
    Send(port, free_entries);
  }
  const double request_read = NowUs() - start;
  _MESSAGE* reread = Request(0x13006, 0, nullptr, nullptr);
  start = NowUs();
  Send(port, reread);  // re-opens and runs one complete check pass
  const double check = NowUs() - start;
  MsgDelete(reread);
  MsgDelete(m);
  MsgDelete(free_entries);
  TaskRequest(port, &ignored, CMD_QUIT, nullptr, 0, 0, 0, 0);
  waitpid(pid, nullptr, 0);

  // The same fields of every record read straight from the file, as the check pass reads them.
  CartDb db;
  CartDbOpen(&db, "CART_INFO:", "MARVANE3.db");
  static const int kFields[] = {kDbFieldIndex, kDbFieldUserId, kDbFieldGroup, kDbFieldUser0 + 1, kDbFieldUser0 + 2,
                                kDbFieldUser0 + 3, kDbFieldUser0 + 8, kDbFieldPlay};
  start = NowUs();
  for (int32_t record = 0; record < CartDbCount(&db); ++record) {
    DbRecord r{};
    CartDbRead(&db, record, &r, kFields, 8);
  }
  const double plain = NowUs() - start;
  CartDbClose(&db);

  // Direct path: the same records written and read on a FileDB file of the same fields.
  CartDb direct;
  CartDbOpen(&direct, "CART_INFO:", "DIRECT.db");
  DbRecord record{};
  start = NowUs();
  for (int i = 0; i < carts; ++i) {
    std::snprintf(record.user_id, sizeof record.user_id, "B%d", i);
    record.index = DBI_IN_USE | DBI_FIRST;
    CartDbWriteAll(&direct, i, &record);
  }
  const double direct_write = NowUs() - start;
  start = NowUs();
  for (int i = 0; i < carts; ++i) CartDbRead(&direct, i, &record);
  const double direct_read = NowUs() - start;
  CartDbClose(&direct);

  std::printf("carts %d: request path write %.0f/s read %.0f/s; direct FileDB write %.0f/s read %.0f/s\n", carts,
              carts / request_write * 1e6, carts / request_read * 1e6, carts / direct_write * 1e6,
              carts / direct_read * 1e6);
  PrintResult("cart_requests", (request_write + request_read) / carts, (direct_write + direct_read) / carts, "us/cart");
  PrintResult("index_check", check / 1000.0, plain / 1000.0, "ms");
  std::filesystem::remove_all(dir);
  return 0;
}
