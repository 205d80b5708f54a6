// Single-part carts written and read back through the supervisor's request path against the
// same record writes and reads straight on a FileDB file of the same fields, in the same run.
// Prints RESULT cart_requests.
#include <cstdio>

#include "result.h"
#include "station.h"

int main() {
  const int carts = BenchCarts();
  BenchStation station;
  if (!station.Start()) return 1;
  _PORT* port = station.port;

  // Request path: one list holding one new cart, written under a new identifier each time.
  _MESSAGE* open = BenchRequest(SV_CART_LIST_OPEN, 0, nullptr, nullptr);
  const intptr_t list = BenchSend(port, open);
  MsgDelete(open);
  _MESSAGE* entry = BenchRequest(SV_CART_ENTRY_NEW, list, nullptr, nullptr);
  entry->argument[0] = 3;
  BenchSend(port, entry);
  MsgDelete(entry);
  _MESSAGE* m = BenchRequest(SV_CART_WRITE, list, "", "Music");
  double start = NowUs();
  for (int i = 0; i < carts; ++i) {
    std::snprintf(static_cast<char*>(m->buffer[0].pointer), 32, "B%d", i);
    m->command = SV_CART_WRITE;
    m->cart_list = list;
    if (BenchSend(port, m) != 1) {
      std::fprintf(stderr, "write of B%d failed\n", i);
      return 1;
    }
  }
  const double request_write = NowUs() - start;
  _MESSAGE* read_list = BenchRequest(SV_CART_LIST_OPEN, 0, nullptr, nullptr);
  const intptr_t back = BenchSend(port, read_list);
  MsgDelete(read_list);
  _MESSAGE* free_entries = BenchRequest(SV_CART_ENTRIES_FREE, back, nullptr, nullptr);
  start = NowUs();
  for (int i = 0; i < carts; ++i) {
    std::snprintf(static_cast<char*>(m->buffer[0].pointer), 32, "B%d", i);
    m->command = SV_CART_READ;
    m->cart_list = back;
    m->object = 0;
    if (BenchSend(port, m) != 1) {
      std::fprintf(stderr, "read of B%d failed\n", i);
      return 1;
    }
    free_entries->command = SV_CART_ENTRIES_FREE;
    free_entries->cart_list = back;
    BenchSend(port, free_entries);
  }
  const double request_read = NowUs() - start;
  MsgDelete(m);
  MsgDelete(free_entries);
  station.Stop();

  // Direct path: the same records written and read on a FileDB file of the same fields.
  CartDb direct;
  CartDbOpen(&direct, "CART_INFO:", "DIRECT.db");
  DbRecord record{};
  start = NowUs();
  for (int i = 0; i < carts; ++i) {
    BenchRecord(&record, i);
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
  return 0;
}
