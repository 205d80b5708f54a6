// The database store finds a cart's records through the identifier table beside the head table
// instead of walking the file. Randomised (random_store.h): after every change reading, the
// existence test and the records of an identifier agree with a plain walk over every record of
// the file; and many carts read at once, their records coming in together, read as each read
// on its own.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "random_store.h"
#include "yaro/list_range.h"

namespace {

struct Walked {
  std::vector<int32_t> records;  // in use with the identifier, in record order
  std::string first_group;
};

class StoreLookupTest : public RandomStoreTest {
 protected:
  void SetUp() override { Prepare({"Music", "Jingles"}, 40, 1215); }

  // The plain walk over every record of the file.
  Walked Walk(const std::string& id) {
    Walked walked;
    CartDb& db = sv_.db;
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
    CartDb& db = sv_.db;
    for (int32_t record = start; record < CartDbCount(&db); ++record) {
      DbRecord r{};
      if (CartDbRead(&db, record, &r) < 0) break;
      r.user_id[31] = '\0';
      if (!(r.index & DBI_IN_USE) || strncasecmp(r.user_id, id.c_str(), 31) != 0) continue;
      titles.emplace_back(r.user[kUserFieldTitle]);
      if ((r.index & DBI_FOLLOWING) == 0) break;
    }
    return titles;
  }

  // Where a read without a hint starts: the record the index gives, when it is in use, the first
  // of a cart and carries the identifier; else record 0.
  int32_t IndexedStart(const std::string& id) {
    const IndexEntry* entry = IndexFind(&sv_.index, id.c_str());
    if (!entry || entry->record < 0) return 0;
    DbRecord r{};
    static const int kFields[] = {kDbFieldIndex, kDbFieldUserId};
    if (CartDbRead(&sv_.db, entry->record, &r, kFields, 2) < 0) return 0;
    r.user_id[31] = '\0';
    const bool first = (r.index & (DBI_IN_USE | DBI_FIRST)) == (DBI_IN_USE | DBI_FIRST);
    return first && strncasecmp(r.user_id, id.c_str(), 31) == 0 ? entry->record : 0;
  }

  // Reads through the store from the start (or the index's first record): the titles it took.
  std::vector<std::string> StoreRead(const std::string& id, int32_t hint) {
    YaroList list;
    ListNew(&list);
    DbReadCart(sv_, id.c_str(), hint, reinterpret_cast<YaroNode*>(&list.first), kCartEntryBaseMin, 0, nullptr);
    std::vector<std::string> titles;
    for (const CartEntry* entry : ListRange<const CartEntry>(&list)) titles.emplace_back(entry->user_fields[kUserFieldTitle].value);
    FreeAll(&list);
    return titles;
  }

  // The first record from `from` on that is free or the identifier's, by a walk over the file.
  int32_t WalkRoom(const std::string& id, int32_t from) {
    const int32_t count = CartDbCount(&sv_.db);
    for (int32_t record = from; record < count; ++record) {
      DbRecord r{};
      static const int kHeadFields[] = {kDbFieldIndex, kDbFieldUserId};
      CartDbRead(&sv_.db, record, &r, kHeadFields, 2);
      r.user_id[31] = '\0';
      if (!(r.index & DBI_IN_USE) || strncasecmp(r.user_id, id.c_str(), 31) == 0) return record;
    }
    return count;
  }

  void ExpectAgree(const std::string& id) {
    const Walked walked = Walk(id);
    ASSERT_TRUE(CartDbHeadsComplete(&sv_.db));
    EXPECT_EQ(CartDbRecordsOf(&sv_.db, id.c_str()), walked.records) << id;
    const int32_t from = static_cast<int32_t>(random_() % static_cast<uint32_t>(CartDbCount(&sv_.db) + 1));
    EXPECT_EQ(CartDbNextRoom(&sv_.db, from, id.c_str()), WalkRoom(id, from)) << id << " from " << from;
    EXPECT_EQ(CartDbNextRoom(&sv_.db, 0, id.c_str()), WalkRoom(id, 0)) << id;
    char group[32] = {};
    EXPECT_EQ(DbCartExists(sv_, id.c_str(), nullptr, group, sizeof group), !walked.records.empty()) << id;
    if (!walked.records.empty()) {
      EXPECT_EQ(std::string(group), walked.first_group) << id;
    }
    for (const std::string& group : groups_) {
      const char* in = group.c_str();
      bool expected = false;
      for (const int32_t record : walked.records) {
        DbRecord r{};
        static const int kGroupField[] = {kDbFieldGroup};
        CartDbRead(&sv_.db, record, &r, kGroupField, 1);
        expected = expected || strncasecmp(r.group, in, 31) == 0;
      }
      EXPECT_EQ(DbCartExists(sv_, id.c_str(), in, nullptr, 0), expected) << id << " in " << in;
    }
    // From the index's first record when it still is the cart's, else from the start of the
    // file; and from a hint.
    EXPECT_EQ(StoreRead(id, -1), WalkRead(id, IndexedStart(id))) << id;
    const int32_t hint = static_cast<int32_t>(random_() % static_cast<uint32_t>(CartDbCount(&sv_.db) + 1));
    EXPECT_EQ(StoreRead(id, hint), WalkRead(id, hint)) << id << " from " << hint;
  }
};

// What a reader of the list sees of an entry read from the database: everything but its links,
// its serial number and its in-memory references.
std::string EntryContent(const CartEntry* entry) {
  std::string content(reinterpret_cast<const char*>(entry->created), sizeof entry->created);
  content.append(reinterpret_cast<const char*>(&entry->flags), sizeof entry->flags);
  content.append(reinterpret_cast<const char*>(&entry->event), sizeof entry->event);
  content.append(entry->resident_group, sizeof entry->resident_group);
  content.append(entry->archive_group, sizeof entry->archive_group);
  content.append(reinterpret_cast<const char*>(&entry->play_bus), 8);
  content.append(reinterpret_cast<const char*>(entry->user_fields), kCartUserFields * sizeof(CartUserField));
  content.append(reinterpret_cast<const char*>(entry->audio), sizeof(AudioData));
  content.append(reinterpret_cast<const char*>(entry->play) + 4, sizeof(PlayParams) - 4);
  return content;
}

std::vector<std::string> ListContent(YaroList* list) {
  std::vector<std::string> entries;
  for (const CartEntry* entry : ListRange<const CartEntry>(list)) entries.push_back(EntryContent(entry));
  return entries;
}

TEST_F(StoreLookupTest, CartsReadTogetherReadAsEachOnItsOwn) {
  for (int step = 0; step < 400; ++step) {
    ASSERT_NO_FATAL_FAILURE(RandomChange(AnyId()));
    if (step % 5) continue;
    // Any identifiers in any order: repeated, in other letter case, unknown, empty.
    std::vector<std::string> ids;
    const int count = static_cast<int>(random_() % 30);
    for (int i = 0; i < count; ++i) {
      const uint32_t kind = random_() % 12;
      ids.push_back(kind == 0 ? "" : kind == 1 ? "Unknown" + std::to_string(i) : AnyId());
    }
    YaroList one_by_one, together;
    ListNew(&one_by_one);
    ListNew(&together);
    std::vector<int32_t> expected;
    for (const std::string& id : ids) {
      expected.push_back(DbReadCart(sv_, id.c_str(), -1, one_by_one.last, kCartEntryBaseMin, 0, nullptr));
    }
    std::vector<int32_t> read(ids.size(), -1);
    const intptr_t total = DbReadCarts(sv_, ids, reinterpret_cast<YaroNode*>(&together.first), kCartEntryBaseMin, 0, read);
    EXPECT_EQ(read, expected) << "step " << step;
    EXPECT_EQ(ListContent(&together), ListContent(&one_by_one)) << "step " << step;
    intptr_t sum = 0;
    for (const int32_t n : expected) sum += n;
    EXPECT_EQ(total, sum);
    FreeAll(&one_by_one);
    FreeAll(&together);
  }
}

TEST_F(StoreLookupTest, RecordsOfAnIdentifierAgreeWithAWalkOverTheFile) {
  for (int step = 0; step < 600; ++step) {
    const std::string id = AnyId();
    ASSERT_NO_FATAL_FAILURE(RandomChange(id));
    ASSERT_NO_FATAL_FAILURE(ExpectAgree(id));
    if (step % 200 == 199) {
      for (const std::string& every : ids_) ASSERT_NO_FATAL_FAILURE(ExpectAgree(every));
    }
  }
}

}  // namespace
