// The database store finds a cart's records through the identifier table beside the head table
// instead of walking the file. Randomised: carts of one to three parts written, deleted, renamed
// and moved through the store, and records written straight into the file in layouts a crash or
// an older program leaves (parts out of place, a cart announcing parts it lacks, stray parts,
// freed records, identifiers differing only in case), the file sometimes opened again. After
// every step reading, the existence test and the records of an identifier agree with a plain walk
// over every record of the file.
#include <strings.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/supervisor.h"
#include "library/stores.h"
#include "yaro_nt.h"

namespace {

constexpr const char* kGroups[] = {"Music", "Jingles"};

struct Walked {
  std::vector<int32_t> records;  // in use with the identifier, in record order
  std::string first_group;
};

class StoreLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/store-lookup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    yaro_dir_ = "C::" + dir_.string().substr(1) + "/";
    Supervisor& sv = Sv();
    if (!sv.groups) GroupListsCreate(sv);
    for (const char* name : kGroups) GroupFindOrCreate(sv, name)->flags = GI_RESIDENT | GI_DBASE;
    IndexInit(&sv.index, kCartIndexMin, kArtistIndexMin);
    ASSERT_TRUE(CartDbOpen(&sv.db, yaro_dir_.c_str(), "MARVANE3.db"));
    for (int i = 0; i < 40; ++i) ids_.push_back("Cart" + std::to_string(i));
  }
  void TearDown() override {
    CartDbClose(&Sv().db);
    std::filesystem::remove_all(dir_);
  }

  std::string AnyId() {
    std::string id = ids_[random_() % ids_.size()];
    for (char& c : id)
      if (random_() % 3 == 0) c = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
    return id;
  }
  const char* AnyGroup() { return kGroups[random_() % 2]; }

  // A record written straight into the file; its title names the record, so that a read shows
  // which records it took.
  void WriteRaw(int32_t record, uint32_t index, const std::string& id, const char* group) {
    DbRecord r{};
    r.index = index;
    std::snprintf(r.user_id, sizeof r.user_id, "%s", id.c_str());
    std::snprintf(r.group, sizeof r.group, "%s", group);
    std::snprintf(r.user[1], kUserValueSize, "R%d", record);
    r.play.points_used = 4;
    ASSERT_GE(CartDbWriteAll(&Sv().db, record, &r), 0);
  }

  // A cart of 1-3 parts through the store (it finds room and frees an older version's parts).
  void WriteCart(const std::string& id, const char* group) {
    YaroList list;
    ListNew(&list);
    const int parts = 1 + static_cast<int>(random_() % 3);
    for (int i = 0; i < parts; ++i) ListAddTail(&list, &CartEntryCreate(kEntryNewCart, kCartEntryBaseMin)->link);
    DbWriteCart(reinterpret_cast<CartEntry*>(list.first), 0, id.c_str(), group);
    FreeAll(&list);
  }

  static void FreeAll(YaroList* list) {
    while (!ListIsEmpty(list)) {
      YaroNode* node = list->first;
      NodeRemove(node);
      CartEntryFree(reinterpret_cast<CartEntry*>(node));
    }
  }

  // The plain walk over every record of the file.
  Walked Walk(const std::string& id) {
    Walked walked;
    CartDb& db = Sv().db;
    static const int kFields[] = {kDbFieldIndex, kDbFieldUserId, kDbFieldGroup};
    for (int32_t record = 0; record < CartDbCount(&db); ++record) {
      DbRecord r{};
      if (CartDbRead(&db, record, &r, kFields, 3) < 0) break;
      r.user_id[31] = r.group[31] = '\0';
      if (!(r.index & DBI_IN_USE) || strncasecmp(r.user_id, id.c_str(), 31) != 0) continue;
      if (walked.records.empty()) walked.first_group = r.group;
      walked.records.push_back(record);
    }
    return walked;
  }

  // What a read must take, walking from the start: the records of the identifier from there on,
  // up to the first that says no parts follow.
  std::vector<std::string> WalkRead(const std::string& id, int32_t start) {
    std::vector<std::string> titles;
    CartDb& db = Sv().db;
    for (int32_t record = start; record < CartDbCount(&db); ++record) {
      DbRecord r{};
      if (CartDbRead(&db, record, &r) < 0) break;
      r.user_id[31] = '\0';
      if (!(r.index & DBI_IN_USE) || strncasecmp(r.user_id, id.c_str(), 31) != 0) continue;
      titles.emplace_back(r.user[1]);
      if ((r.index & DBI_FOLLOWING) == 0) break;
    }
    return titles;
  }

  // Where a read without a hint starts: the record the index gives, when it is in use, the first
  // of a cart and carries the identifier; else record 0.
  int32_t IndexedStart(const std::string& id) {
    const IndexEntry* entry = IndexFind(&Sv().index, id.c_str());
    if (!entry || entry->record < 0) return 0;
    DbRecord r{};
    static const int kFields[] = {kDbFieldIndex, kDbFieldUserId};
    if (CartDbRead(&Sv().db, entry->record, &r, kFields, 2) < 0) return 0;
    r.user_id[31] = '\0';
    const bool first = (r.index & (DBI_IN_USE | DBI_FIRST)) == (DBI_IN_USE | DBI_FIRST);
    return first && strncasecmp(r.user_id, id.c_str(), 31) == 0 ? entry->record : 0;
  }

  // Reads through the store from the start (or the index's first record): the titles it took.
  std::vector<std::string> StoreRead(const std::string& id, int32_t hint) {
    YaroList list;
    ListNew(&list);
    DbReadCart(id.c_str(), hint, reinterpret_cast<YaroNode*>(&list.first), kCartEntryBaseMin, 0, nullptr);
    std::vector<std::string> titles;
    for (YaroNode* node = list.first; !NodeIsEnd(node); node = node->next)
      titles.emplace_back(reinterpret_cast<CartEntry*>(node)->user_fields[1].value);
    FreeAll(&list);
    return titles;
  }

  // The first record from `from` on that is free or the identifier's, by a walk over the file.
  int32_t WalkRoom(const std::string& id, int32_t from) {
    const int32_t count = CartDbCount(&Sv().db);
    for (int32_t record = from; record < count; ++record) {
      DbRecord r{};
      static const int kHeadFields[] = {kDbFieldIndex, kDbFieldUserId};
      CartDbRead(&Sv().db, record, &r, kHeadFields, 2);
      r.user_id[31] = '\0';
      if (!(r.index & DBI_IN_USE) || strncasecmp(r.user_id, id.c_str(), 31) == 0) return record;
    }
    return count;
  }

  void ExpectAgree(const std::string& id) {
    const Walked walked = Walk(id);
    ASSERT_TRUE(CartDbHeadsComplete(&Sv().db));
    EXPECT_EQ(CartDbRecordsOf(&Sv().db, id.c_str()), walked.records) << id;
    const int32_t from = static_cast<int32_t>(random_() % static_cast<uint32_t>(CartDbCount(&Sv().db) + 1));
    EXPECT_EQ(CartDbNextRoom(&Sv().db, from, id.c_str()), WalkRoom(id, from)) << id << " from " << from;
    EXPECT_EQ(CartDbNextRoom(&Sv().db, 0, id.c_str()), WalkRoom(id, 0)) << id;
    char group[32] = {};
    EXPECT_EQ(DbCartExists(id.c_str(), nullptr, group, sizeof group), !walked.records.empty()) << id;
    if (!walked.records.empty()) {
      EXPECT_EQ(std::string(group), walked.first_group) << id;
    }
    for (const char* in : kGroups) {
      bool expected = false;
      for (const int32_t record : walked.records) {
        DbRecord r{};
        static const int kGroupField[] = {kDbFieldGroup};
        CartDbRead(&Sv().db, record, &r, kGroupField, 1);
        expected = expected || strncasecmp(r.group, in, 31) == 0;
      }
      EXPECT_EQ(DbCartExists(id.c_str(), in, nullptr, 0), expected) << id << " in " << in;
    }
    // From the index's first record when it still is the cart's, else from the start of the
    // file; and from a hint.
    EXPECT_EQ(StoreRead(id, -1), WalkRead(id, IndexedStart(id))) << id;
    const int32_t hint = static_cast<int32_t>(random_() % static_cast<uint32_t>(CartDbCount(&Sv().db) + 1));
    EXPECT_EQ(StoreRead(id, hint), WalkRead(id, hint)) << id << " from " << hint;
  }

  std::filesystem::path dir_;
  std::string yaro_dir_;
  std::vector<std::string> ids_;
  std::mt19937 random_{1215};
};

TEST_F(StoreLookupTest, RecordsOfAnIdentifierAgreeWithAWalkOverTheFile) {
  for (int step = 0; step < 600; ++step) {
    const std::string id = AnyId();
    const int32_t count = CartDbCount(&Sv().db);
    switch (random_() % 9) {
      case 0:
      case 1:
        WriteCart(id, AnyGroup());
        break;
      case 2:
        DbDeleteCart(id.c_str());
        break;
      case 3:
        DbRenameCart(id.c_str(), AnyId().c_str());
        break;
      case 4:
        DbMoveCart(id.c_str(), AnyGroup());
        break;
      case 5:  // a stray or misplaced part: in use, maybe first, announcing 0-3 more
        WriteRaw(static_cast<int32_t>(random_() % static_cast<uint32_t>(count + 1)),
                 DBI_IN_USE | (random_() % 2 ? DBI_FIRST : 0) | (random_() % 4), id, AnyGroup());
        break;
      case 6:  // a record freed behind the store's back
        if (count) WriteRaw(static_cast<int32_t>(random_() % static_cast<uint32_t>(count)), 0, "", "");
        break;
      case 7:  // the index points at a record that may no longer be the cart's first
        IndexAddOrRefresh(&Sv().index, nullptr, static_cast<int32_t>(random_() % static_cast<uint32_t>(count + 1)),
                          id.c_str());
        break;
      case 8:  // the heads are read again from the file
        if (random_() % 4 == 0) {
          CartDbClose(&Sv().db);
          ASSERT_TRUE(CartDbOpen(&Sv().db, yaro_dir_.c_str(), "MARVANE3.db"));
        }
        break;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectAgree(id));
    if (step % 200 == 199) {
      for (const std::string& every : ids_) ASSERT_NO_FATAL_FAILURE(ExpectAgree(every));
    }
  }
}

}  // namespace
