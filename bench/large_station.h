// The benchmarks' large station: the generated library (supervisor/testing/generated_library.h)
// of the given size written into a temporary station in memory, with its station.cfg and a
// start-up script sizing the index for it, and the real supervisor started on it.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "result.h"
#include "tasklib/request.h"
#include "tasklib/time_values.h"
#include "supervisor/testing/generated_library.h"
#include "testsupport/station.h"
#include "yaro_nt.h"

constexpr uint32_t kLibrarySeed = 2026;

// The size of the large library: LARGE_CART_COUNT, else 250,000.
inline int32_t LargeCartCount() {
  const char* count = std::getenv("LARGE_CART_COUNT");
  return count ? std::atoi(count) : 250000;
}

struct LargeStation {
  testsupport::Station station{"/dev/shm"};
  GeneratedLibrary library;
  _PORT* port = nullptr;

  // Writes the library; the supervisor is started separately.
  explicit LargeStation(int32_t carts, bool histories = true) {
    station.dir().Write("ci/station.cfg", GeneratedStationConfig());
    station.dir().Write("MARVANE3.cfg", GeneratedIndexScript(carts));
    const double start = NowUs();
    if (!LibraryGenerate(carts, kLibrarySeed, TimeNow().day, histories, &library)) {
      std::fprintf(stderr, "the library of %d carts could not be written\n", carts);
      std::exit(1);
    }
    std::printf("library of %d carts (%d records, %d artists) written in %.1f s\n", library.carts, library.records,
                library.artists, (NowUs() - start) / 1e6);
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
  // A request with two text buffers of 32 bytes (identifier, group) and an output buffer.
  static _MESSAGE* Request(uint32_t command, intptr_t list, const char* b0, const char* b1, uint32_t out = 0) {
    _MESSAGE* m = MsgCreate(MSG_REQUEST, 32, 32, out, 0);
    m->command = command;
    m->cart_list = list;
    auto put = [](MsgBuffer& buffer, const char* text) {
      if (!text) {
        buffer.pointer = nullptr;
        return;
      }
      std::snprintf(static_cast<char*>(buffer.pointer), 32, "%s", text);
      buffer.length = static_cast<uint32_t>(std::strlen(text) + 1);
    };
    put(m->buffer[0], b0);
    put(m->buffer[1], b1);
    return m;
  }
  intptr_t Send(uint32_t command, intptr_t list = 0, const char* b0 = nullptr, const char* b1 = nullptr) const {
    _MESSAGE* m = Request(command, list, b0, b1);
    const intptr_t result = TaskSendWait(port, m) == m ? m->secondary : -1;
    MsgDelete(m);
    return result;
  }
  intptr_t ListOpen() const {
    _MESSAGE* m = Request(SV_CART_LIST_OPEN, 0, nullptr, nullptr);
    m->argument[1] = 1;
    const intptr_t list = TaskSendWait(port, m) == m ? m->secondary : 0;
    MsgDelete(m);
    return list;
  }
};
