// Scheduling a week of programme with the real st_supervisor: 168 hours of 15 group items
// from 8 groups with artist and song separation, against libraries of 4000, 8000 and 16000
// carts. The reference for an hour is reading the same number of carts by identifier; the
// scaling figure sets the largest library against the smallest.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "supervisor/library/cart_db.h"
#include "result.h"
#include "tasklib/cart_entry.h"
#include "tasklib/request.h"
#include "tasklib/time_values.h"
#include "testsupport/station.h"
#include "yaro_nt.h"

namespace {

constexpr int kGroups = 8;
constexpr int kItemsPerHour = 15;
constexpr int kHours = 168;

class Station {
 public:
  // In memory: every database write is synchronous, and the figure is the scheduler's work.
  explicit Station(int carts) : station_("/dev/shm") {
    station_.dir().Write("MARVANE3.cfg", "Marvane ASC V1.0\nTYPE CLI:\nindexsize_cart 20000\n_END\n");
    std::string groups = "Marvane ASC V1.0 SYSTEM\n";
    for (int g = 0; g < kGroups; ++g) groups += "TYPE GRUP\nNAME 0x1 {G" + std::to_string(g) + "}{}{}\n_END\n";
    station_.dir().Write("ci/station.cfg", groups);
    WriteShift();
    Fill(carts);
    if (!station_.Start(SUPERVISOR_PROGRAM)) std::abort();
    port_ = station_.port();
    Send(SV_READ_CONFIG_FILE, 0);  // re-reads everything and indexes the whole database at once
  }

  _MESSAGE* Request(uint32_t command, intptr_t list, const char* b0 = nullptr, const char* b1 = nullptr) {
    auto size = [](const char* t) { return t ? static_cast<uint32_t>(std::strlen(t) + 1) : 0u; };
    _MESSAGE* m = MsgCreate(MSG_REQUEST, size(b0), size(b1), 0, 0);
    m->command = command;
    m->cart_list = list;
    if (b0) std::memcpy(m->buffer[0].pointer, b0, size(b0)), m->buffer[0].length = size(b0);
    if (b1) std::memcpy(m->buffer[1].pointer, b1, size(b1)), m->buffer[1].length = size(b1);
    return m;
  }
  intptr_t Send(uint32_t command, intptr_t list, const char* b0 = nullptr, const char* b1 = nullptr) {
    _MESSAGE* m = Request(command, list, b0, b1);
    const intptr_t result = TaskSendWait(port_, m) == m ? m->secondary : -1;
    MsgDelete(m);
    return result;
  }
  CartList* NewList() {
    _MESSAGE* m = Request(SV_CART_LIST_OPEN, 0);
    m->argument[1] = 1;
    TaskSendWait(port_, m);
    auto* list = reinterpret_cast<CartList*>(m->secondary);
    MsgDelete(m);
    return list;
  }
  void Clear(CartList* list) { Send(SV_CART_ENTRIES_FREE, reinterpret_cast<intptr_t>(list)); }

  // Mean milliseconds per hour over the week, from a Sunday.
  double Week() {
    CartList* list = NewList();
    const int32_t sunday = DayNumber(2011, 3, 6);
    double total_us = 0;
    long entries = 0;
    for (int h = 0; h < kHours; ++h) {
      _MESSAGE* m = Request(SV_SCHEDULE_HOUR, reinterpret_cast<intptr_t>(list));
      m->argument[0] = (sunday + h / 24) * 8 + h / 24;
      m->argument[1] = h % 24;
      const double start = NowUs();
      TaskSendWait(port_, m);
      total_us += NowUs() - start;
      entries += m->argument[2];
      MsgDelete(m);
      Clear(list);
    }
    std::printf("  %ld entries in %d hours\n", entries, kHours);
    return total_us / kHours / 1000.0;
  }
  // Mean milliseconds to read an hour's worth of carts by identifier.
  double Reads(int carts) {
    CartList* list = NewList();
    double total_us = 0;
    const int rounds = 40;
    char id[32];
    for (int r = 0; r < rounds; ++r) {
      const double start = NowUs();
      for (int i = 0; i < kItemsPerHour; ++i) {
        std::snprintf(id, sizeof id, "S%05d", (r * kItemsPerHour + i) * 97 % carts);
        Send(SV_CART_READ, reinterpret_cast<intptr_t>(list), id, "");
      }
      total_us += NowUs() - start;
      Clear(list);
    }
    return total_us / rounds / 1000.0;
  }

 private:
  void WriteShift() {
    std::string text = "Marvane ASC V3.0 SHIFT\n\nTYPE SHSL 0 0\nFLAG FSAF\nSHFT {Fail safe}\n_END\n";
    for (int day = 0; day < 7; ++day) {
      for (int hour = 0; hour < 24; ++hour) {
        const std::string type = "TYPE SHSL " + std::to_string(day) + " " + std::to_string(hour) + "\n";
        text += type + "SHFT {Hour}\n_END\n";
        for (int i = 0; i < kItemsPerHour; ++i)
          text += type + "GRUP {G" + std::to_string(i % kGroups) + "}\nASEP 60\nSSEP 180\n_END\n";
      }
    }
    station_.dir().Write("ci/ShiftCFG/SHIFT.cfg", text);
  }
  // Carts of 200 s spread over the groups, four carts per artist, written straight into a new
  // MARVANE3.db (writing them one by one through the supervisor searches the file for each);
  // the supervisor indexes them in one complete check.
  void Fill(int carts) {
    CartDb db;
    if (!CartDbOpen(&db, "CART_INFO:", "MARVANE3.db")) std::abort();
    DbRecord record{};
    record.play.point_slots = 8;
    record.play.points_used = 4;
    record.play.points[3].position_ms = 200000;
    for (int i = 0; i < carts; ++i) {
      record.index = DBI_IN_USE | DBI_FIRST;
      std::snprintf(record.user_id, sizeof record.user_id, "S%05d", i);
      std::snprintf(record.group, sizeof record.group, "G%d", i % kGroups);
      std::snprintf(record.user[kUserFieldId], kUserValueSize, "S%05d", i);
      std::snprintf(record.user[kUserFieldTitle], kUserValueSize, "Song %d", i);
      std::snprintf(record.user[kUserFieldArtist], kUserValueSize, "Artist %d", i % (carts / 4));
      if (CartDbWriteAll(&db, i, &record) < 0) std::abort();
    }
    CartDbClose(&db);
  }

  testsupport::Station station_;
  _PORT* port_ = nullptr;
};

}  // namespace

int main() {
  const int sizes[] = {4000, 8000, 16000};
  double per_hour[3] = {};
  double reads = 0;
  for (int s = 0; s < 3; ++s) {
    Station station(sizes[s]);
    per_hour[s] = station.Week();
    std::printf("%5d carts: %.3f ms per hour\n", sizes[s], per_hour[s]);
    if (s == 2) reads = station.Reads(sizes[s]);
  }
  std::printf("%d items per hour from %d groups, ASEP 60, SSEP 180; reference: %d carts read by identifier\n",
              kItemsPerHour, kGroups, kItemsPerHour);
  PrintResult("schedule_hour", per_hour[2], reads, "ms");
  PrintResult("schedule_scaling", per_hour[2], per_hour[0], "ms");
  return 0;
}
