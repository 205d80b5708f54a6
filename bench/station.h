// The benchmarks' station: a temporary directory with CART_INFO:, a station.cfg of one group
// ("Music"), a start-up script sizing the index, and the real supervisor started in it;
// requests go to it as messages.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include "supervisor/library/cart_db.h"
#include "tasklib/request.h"
#include "testsupport/station.h"
#include "yaro_nt.h"

inline int BenchCarts() {
  const char* n = std::getenv("CART_COUNT");
  return n ? std::atoi(n) : 16000;
}

struct BenchStation {
  testsupport::Station station;
  const std::filesystem::path& dir = station.dir().path();
  _PORT* port = nullptr;

  // Writes the station's files; the supervisor is started separately.
  BenchStation() {
    station.dir().Write("ci/station.cfg", "Marvane ASC V1.0\nTYPE GRUP\nNAME 0x1 {Music}{}{}\n_END\n");
    // An index with room for every cart of the run.
    station.dir().Write("MARVANE3.cfg", "Marvane ASC V1.0\nTYPE CLI:\nindexsize_cart " +
                                            std::to_string(BenchCarts() + 1000) + "\n_END\n");
  }
  bool Start() {
    if (!station.Start(SUPERVISOR_PROGRAM)) return false;
    port = station.port();
    return true;
  }
  void Stop() {
    station.Stop();
    port = nullptr;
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
