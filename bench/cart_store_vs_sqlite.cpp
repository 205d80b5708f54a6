// The same single-part carts written into and read back from the cart database and from an
// SQLite table, in the same run, with the same durability on both sides: every cart is one
// transaction, atomic across a power cut and on the disk when its write returns, at one sync
// each (the cart database: a FileDB transaction, its journal frame synced; SQLite: a
// write-ahead log synced at every commit, synchronous=FULL). Both sync their main file only
// when their log is reused. Prints RESULT cart_store_vs_sqlite (value: the cart database,
// ref: SQLite, microseconds per cart written and read).
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "result.h"
#include "station.h"

namespace {

bool Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
  std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
  sqlite3_free(error);
  return false;
}

// One column per field of the cart record, the identifier as the key.
std::string Schema() {
  std::string sql =
      "CREATE TABLE carts(user_id TEXT PRIMARY KEY, grp TEXT, idx INTEGER, cart_id BLOB, flags INTEGER, "
      "event BLOB, pbus INTEGER, rbus INTEGER, res_group TEXT, arc_group TEXT";
  for (int i = 0; i < kCartUserFields; ++i) sql += ", u" + std::to_string(i) + " TEXT";
  return sql + ", audio BLOB, play BLOB)";
}

std::string Insert() {
  std::string sql = "INSERT OR REPLACE INTO carts VALUES(?";
  for (int i = 1; i < 12 + kCartUserFields; ++i) sql += ",?";
  return sql + ")";
}

void Bind(sqlite3_stmt* s, const DbRecord& r) {
  int c = 1;
  sqlite3_bind_text(s, c++, r.user_id, -1, SQLITE_STATIC);
  sqlite3_bind_text(s, c++, r.group, -1, SQLITE_STATIC);
  sqlite3_bind_int64(s, c++, r.index);
  sqlite3_bind_blob(s, c++, r.cart_id, sizeof r.cart_id, SQLITE_STATIC);
  sqlite3_bind_int64(s, c++, r.flags);
  sqlite3_bind_blob(s, c++, &r.event, sizeof r.event, SQLITE_STATIC);
  sqlite3_bind_int64(s, c++, r.play_bus);
  sqlite3_bind_int64(s, c++, r.record_bus);
  sqlite3_bind_text(s, c++, r.resident_group, -1, SQLITE_STATIC);
  sqlite3_bind_text(s, c++, r.archive_group, -1, SQLITE_STATIC);
  for (const auto& user : r.user) sqlite3_bind_text(s, c++, user, -1, SQLITE_STATIC);
  sqlite3_bind_blob(s, c++, &r.audio, sizeof r.audio, SQLITE_STATIC);
  sqlite3_bind_blob(s, c++, &r.play, sizeof r.play, SQLITE_STATIC);
}

void TextColumn(sqlite3_stmt* s, int c, char* to, size_t size) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
  std::snprintf(to, size, "%s", text ? text : "");
}

void BlobColumn(sqlite3_stmt* s, int c, void* to, size_t size) {
  const void* blob = sqlite3_column_blob(s, c);
  const size_t n = static_cast<size_t>(sqlite3_column_bytes(s, c));
  if (blob) std::memcpy(to, blob, std::min(n, size));
}

void Fetch(sqlite3_stmt* s, DbRecord* r) {
  int c = 0;
  TextColumn(s, c++, r->user_id, sizeof r->user_id);
  TextColumn(s, c++, r->group, sizeof r->group);
  r->index = static_cast<uint32_t>(sqlite3_column_int64(s, c++));
  BlobColumn(s, c++, r->cart_id, sizeof r->cart_id);
  r->flags = static_cast<uint32_t>(sqlite3_column_int64(s, c++));
  BlobColumn(s, c++, &r->event, sizeof r->event);
  r->play_bus = static_cast<uint32_t>(sqlite3_column_int64(s, c++));
  r->record_bus = static_cast<uint32_t>(sqlite3_column_int64(s, c++));
  TextColumn(s, c++, r->resident_group, sizeof r->resident_group);
  TextColumn(s, c++, r->archive_group, sizeof r->archive_group);
  for (auto& user : r->user) TextColumn(s, c++, user, kUserValueSize);
  BlobColumn(s, c++, &r->audio, sizeof r->audio);
  BlobColumn(s, c++, &r->play, sizeof r->play);
}

}  // namespace

// The writes of both sides alternate in batches, so that both meet the same disk: its sync
// latency drifts with whatever else the machine does.
constexpr int kBatch = 250;

int main() {
  const int carts = BenchCarts();
  BenchStation station;  // only for CART_INFO:

  // The cart database: each cart one transaction, its record's place known (as the index
  // knows it).
  CartDb store;
  if (!CartDbOpen(&store, "CART_INFO:", "MARVANE3.db")) return 1;
  // SQLite: its most durable-yet-quick set-up, a write-ahead log synced on every commit (its
  // automatic checkpoints sync the database file, as the cart database's journal reuse does).
  sqlite3* db = nullptr;
  if (sqlite3_open((station.dir / "carts.sqlite").c_str(), &db) != SQLITE_OK) return 1;
  if (!Exec(db, "PRAGMA journal_mode=WAL") || !Exec(db, "PRAGMA synchronous=FULL") || !Exec(db, Schema().c_str()))
    return 1;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, Insert().c_str(), -1, &insert, nullptr);
  sqlite3_prepare_v2(db, "SELECT * FROM carts WHERE user_id=?", -1, &select, nullptr);

  DbRecord record{};
  double filedb_write = 0, sqlite_write = 0;
  for (int batch = 0; batch < carts; batch += kBatch) {
    const int end = std::min(carts, batch + kBatch);
    double start = NowUs();
    for (int i = batch; i < end; ++i) {
      BenchRecord(&record, i);
      if (CartDbWriteAll(&store, i, &record) < 0) return 1;
    }
    filedb_write += NowUs() - start;
    start = NowUs();
    for (int i = batch; i < end; ++i) {
      BenchRecord(&record, i);
      if (!Exec(db, "BEGIN")) return 1;
      Bind(insert, record);
      if (sqlite3_step(insert) != SQLITE_DONE) return 1;
      sqlite3_reset(insert);
      if (!Exec(db, "COMMIT")) return 1;
    }
    sqlite_write += NowUs() - start;
  }

  int filedb_found = 0;
  double start = NowUs();
  for (int i = 0; i < carts; ++i) {
    DbRecord back{};
    filedb_found += CartDbRead(&store, i, &back) == 0 && (back.index & DBI_IN_USE);
  }
  const double filedb_read = NowUs() - start;
  CartDbClose(&store);

  int sqlite_found = 0;
  char id[32];
  start = NowUs();
  for (int i = 0; i < carts; ++i) {
    std::snprintf(id, sizeof id, "B%d", i);
    sqlite3_bind_text(select, 1, id, -1, SQLITE_STATIC);
    if (sqlite3_step(select) == SQLITE_ROW) {
      DbRecord back{};
      Fetch(select, &back);
      sqlite_found += (back.index & DBI_IN_USE) != 0;
    }
    sqlite3_reset(select);
  }
  const double sqlite_read = NowUs() - start;
  sqlite3_finalize(insert);
  sqlite3_finalize(select);
  sqlite3_close(db);

  std::printf("carts %d: FileDB write %.0f/s read %.0f/s (%d found); SQLite write %.0f/s read %.0f/s (%d found)\n",
              carts, carts / filedb_write * 1e6, carts / filedb_read * 1e6, filedb_found, carts / sqlite_write * 1e6,
              carts / sqlite_read * 1e6, sqlite_found);
  PrintResult("cart_store_vs_sqlite", (filedb_write + filedb_read) / carts, (sqlite_write + sqlite_read) / carts,
              "us/cart");
  return 0;
}
