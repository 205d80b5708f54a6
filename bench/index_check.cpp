// One complete index check pass of the real supervisor over a database of single-part carts,
// against a plain read of the same fields of every record straight from the file, in the same
// run. Prints RESULT index_check.
#include <cstdio>

#include "result.h"
#include "station.h"

int main() {
  const int carts = BenchCarts();
  BenchStation station;

  // The library, written before the supervisor starts. Only the set-up: the file is re-opened
  // without write-through so that it does not wait for the disk on every record.
  CartDb setup;
  if (!CartDbOpen(&setup, "CART_INFO:", "MARVANE3.db")) return 1;
  FileDBClose(setup.file);
  setup.file = FileDBOpen(OWNER_TASK, "CART_INFO:", "MARVANE3.db", FILEF_READ | FILEF_WRITE);
  DbRecord record{};
  for (int i = 0; i < carts; ++i) {
    BenchRecord(&record, i);
    if (CartDbWriteAll(&setup, i, &record) < 0) return 1;
  }
  CartDbClose(&setup);

  if (!station.Start()) return 1;
  _MESSAGE* reread = BenchRequest(SV_READ_CONFIG_FILE, 0, nullptr, nullptr);
  double start = NowUs();
  BenchSend(station.port, reread);  // re-opens and runs one complete check pass
  const double check = NowUs() - start;
  MsgDelete(reread);
  station.Stop();

  // The same fields of every record read straight from the file, as the check pass reads them.
  CartDb db;
  CartDbOpen(&db, "CART_INFO:", "MARVANE3.db");
  static const int kFields[] = {kDbFieldIndex, kDbFieldUserId, kDbFieldGroup, kDbFieldUser0 + 1, kDbFieldUser0 + 2,
                                kDbFieldUser0 + 3, kDbFieldUser0 + 8, kDbFieldPlay};
  start = NowUs();
  int in_use = 0;
  for (int32_t i = 0; i < CartDbCount(&db); ++i) {
    DbRecord r{};
    CartDbRead(&db, i, &r, kFields, static_cast<int>(std::size(kFields)));
    in_use += (r.index & DBI_IN_USE) != 0;
  }
  const double plain = NowUs() - start;
  CartDbClose(&db);

  std::printf("carts %d (%d in use): check pass %.1f ms, plain read %.1f ms\n", carts, in_use, check / 1000.0,
              plain / 1000.0);
  PrintResult("index_check", check / 1000.0, plain / 1000.0, "ms");
  return 0;
}
