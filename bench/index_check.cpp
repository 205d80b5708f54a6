// One complete index check pass of the real supervisor over a database of single-part carts,
// against a plain read of the same fields of every record straight from the file, in the same
// run; and the same pass over a large library against the pass over 16,000 carts. Prints RESULT
// index_check (16,000 carts, or CART_COUNT) and index_check_scaling (LARGE_CART_COUNT, default
// 249,000: the largest library an index of the largest size holds, against 16,000).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "index/cart_index.h"
#include "result.h"
#include "station.h"

namespace {

struct Pass {
  double check_ms = -1;  // the supervisor's complete check pass
  double plain_ms = -1;  // the same fields read straight from the file
  int in_use = 0;
};

Pass Measure(int carts) {
  Pass pass;
  BenchStation station;
  const int index_size = std::min(carts + 1000, kCartIndexMax);
  station.station.dir().Write("MARVANE3.cfg", "Marvane ASC V1.0\nTYPE CLI:\nindexsize_cart " +
                                                  std::to_string(index_size) + "\n_END\n");

  // The library, written before the supervisor starts. Only the set-up: the file is re-opened
  // without write-through so that it does not wait for the disk on every record.
  CartDb setup;
  if (!CartDbOpen(&setup, "CART_INFO:", "MARVANE3.db")) return pass;
  FileDBClose(setup.file);
  setup.file = FileDBOpen(OWNER_TASK, "CART_INFO:", "MARVANE3.db", FILEF_READ | FILEF_WRITE);
  DbRecord record{};
  for (int i = 0; i < carts; ++i) {
    BenchRecord(&record, i);
    if (CartDbWriteAll(&setup, i, &record) < 0) return pass;
  }
  CartDbClose(&setup);

  if (!station.Start()) return pass;
  _MESSAGE* reread = BenchRequest(SV_READ_CONFIG_FILE, 0, nullptr, nullptr);
  double start = NowUs();
  BenchSend(station.port, reread);  // re-opens and runs one complete check pass
  pass.check_ms = (NowUs() - start) / 1000.0;
  MsgDelete(reread);
  station.Stop();

  // The same fields of every record read straight from the file, as the check pass reads them.
  CartDb db;
  CartDbOpen(&db, "CART_INFO:", "MARVANE3.db");
  static const int kFields[] = {kDbFieldIndex, kDbFieldUserId, kDbFieldGroup, kDbFieldUser0 + 1, kDbFieldUser0 + 2,
                                kDbFieldUser0 + 3, kDbFieldUser0 + 8, kDbFieldPlay};
  start = NowUs();
  for (int32_t i = 0; i < CartDbCount(&db); ++i) {
    DbRecord r{};
    CartDbRead(&db, i, &r, kFields, static_cast<int>(std::size(kFields)));
    pass.in_use += (r.index & DBI_IN_USE) != 0;
  }
  pass.plain_ms = (NowUs() - start) / 1000.0;
  CartDbClose(&db);
  std::printf("carts %d (%d in use): check pass %.1f ms, plain read %.1f ms\n", carts, pass.in_use, pass.check_ms,
              pass.plain_ms);
  return pass;
}

}  // namespace

int main() {
  const Pass small = Measure(BenchCarts());
  if (small.check_ms < 0) return 1;
  PrintResult("index_check", small.check_ms, small.plain_ms, "ms");
  const char* large_count = std::getenv("LARGE_CART_COUNT");
  const Pass large = Measure(large_count ? std::atoi(large_count) : kCartIndexMax - 1000);
  if (large.check_ms < 0) return 1;
  PrintResult("index_check_scaling", large.check_ms, small.check_ms, "ms");
  return 0;
}
