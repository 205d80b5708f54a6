// One complete index check pass of the real supervisor over the generated library, against a
// plain read of the same fields of every record straight from the file, in the same run; and the
// same pass over a large library against the pass over 16,000 carts. Prints RESULT index_check
// (16,000 carts, or CART_COUNT) and index_check_scaling (LARGE_CART_COUNT, default 250,000,
// against 16,000).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "large_station.h"
#include "supervisor/library/cart_db.h"
#include "yaro/filedb.h"

namespace {

struct Pass {
  double check_ms = -1;  // the supervisor's complete check pass
  double plain_ms = -1;  // the same fields read straight from the file
  int in_use = 0;
};

Pass Measure(int carts) {
  Pass pass;
  LargeStation station(carts, false);
  if (!station.Start()) return pass;
  double start = NowUs();
  station.Send(SV_READ_CONFIG_FILE);  // re-opens and runs one complete check pass
  pass.check_ms = (NowUs() - start) / 1000.0;
  station.Stop();

  // The same fields of every record read straight from the file, as the check pass reads them.
  CartDb db;
  CartDbOpen(&db, "CART_INFO:", "MARVANE3.db");
  int kFields[kDbFieldUser0 + 10];
  for (int i = 0; i <= kDbFieldUser0 + 8; ++i) kFields[i] = i;
  kFields[kDbFieldUser0 + 9] = kDbFieldPlay;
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
  const char* count = std::getenv("CART_COUNT");
  const Pass small = Measure(count ? std::atoi(count) : 16000);
  if (small.check_ms < 0) return 1;
  PrintResult("index_check", small.check_ms, small.plain_ms, "ms");
  const Pass large = Measure(LargeCartCount());
  if (large.check_ms < 0) return 1;
  PrintResult("index_check_scaling", large.check_ms, small.check_ms, "ms");
  return 0;
}
