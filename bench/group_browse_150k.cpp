// Opening the largest group of the generated library for browsing as the library manager opens a
// database group: every record's summary in record order until one fails, and each first record
// in use that names the group and has a cart name read into the manager's cart list. At 250,000
// carts (LARGE_CART_COUNT) the largest group holds 150,000 carts (value), against the same at
// 16,000 carts (ref) in the same run. The list is emptied every 1,000 carts outside the timing: a
// list of 150,000 carts does not fit in the station's public memory. Prints RESULT
// group_browse_150k in milliseconds per opening.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "large_station.h"
#include "library/cart_db.h"

namespace {

double MillisecondsPerOpening(int32_t carts) {
  LargeStation station(carts);
  if (!station.Start()) std::exit(1);
  const auto largest = std::max_element(station.library.groups.begin(), station.library.groups.end(),
                                        [](const GeneratedGroup& a, const GeneratedGroup& b) { return a.carts < b.carts; });
  const std::string group = largest->name;
  const intptr_t list = station.ListOpen();
  _MESSAGE* summary = MsgCreate(MSG_REQUEST, 88, 0, 88, 0);
  _MESSAGE* read = LargeStation::Request(SV_CART_READ, list, "", group.c_str());
  _MESSAGE* clear = LargeStation::Request(SV_CART_ENTRIES_FREE, list, nullptr, nullptr);
  double browsing = 0;
  long records = 0, taken = 0, in_list = 0;
  for (int32_t record = 0;; ++record) {
    const double start = NowUs();
    std::memset(summary->buffer[0].pointer, 0, 88);
    summary->command = SV_RECORD_SUMMARY;
    summary->argument[0] = record;
    TaskSendWait(station.port, summary);
    if (summary->status != REQ_OK) {
      browsing += NowUs() - start;
      break;
    }
    ++records;
    const auto* bytes = static_cast<const uint8_t*>(summary->buffer[2].pointer);
    uint32_t index = 0;
    std::memcpy(&index, bytes + 8, 4);
    char id[33] = {}, in_group[33] = {};
    std::memcpy(id, bytes + 24, 32);
    std::memcpy(in_group, bytes + 56, 32);
    if ((index & (DBI_IN_USE | DBI_FIRST)) == (DBI_IN_USE | DBI_FIRST) && id[0] && strcasecmp(in_group, group.c_str()) == 0) {
      std::snprintf(static_cast<char*>(read->buffer[0].pointer), 32, "%.31s", id);
      read->command = SV_CART_READ;
      read->cart_list = list;
      read->object = 0;
      TaskSendWait(station.port, read);
      taken += read->secondary > 0;
      ++in_list;
    }
    browsing += NowUs() - start;
    if (in_list == 1000) {
      in_list = 0;
      clear->command = SV_CART_ENTRIES_FREE;
      clear->cart_list = list;
      TaskSendWait(station.port, clear);
    }
  }
  // What the same number of round trips costs with the smallest request, to tell the
  // supervisor's own work from the messages' travel.
  _MESSAGE* small = LargeStation::Request(SV_GROUP_LIST, 0, nullptr, nullptr);
  constexpr int kSmall = 2000;
  const double small_start = NowUs();
  for (int i = 0; i < kSmall; ++i) {
    small->command = SV_GROUP_LIST;
    TaskSendWait(station.port, small);
  }
  const double round_trip_us = (NowUs() - small_start) / kSmall;
  MsgDelete(small);
  MsgDelete(summary);
  MsgDelete(read);
  MsgDelete(clear);
  station.Stop();
  const double requests = static_cast<double>(records + 1 + taken);
  std::printf("%d carts: group %s of %d carts opened (%ld records summarised, %ld carts read) in %.1f ms; "
              "as many round trips of the smallest request take %.1f ms\n",
              carts, group.c_str(), largest->carts, records, taken, browsing / 1000.0, requests * round_trip_us / 1000.0);
  return browsing / 1000.0;
}

}  // namespace

int main() {
  PrintResult("group_browse_150k", MillisecondsPerOpening(LargeCartCount()), MillisecondsPerOpening(16000), "ms");
  return 0;
}
