// The cart database file on its own: a lost file handle and the head table after writes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "supervisor/library/cart_db.h"
#include "yaro_nt.h"

namespace {

class CartDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/cartdb-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    yaro_dir_ = "C::" + dir_.string().substr(1) + "/";
  }
  void TearDown() override {
    CartDbClose(&db_);
    std::filesystem::remove_all(dir_);
  }
  static DbRecord Cart(const char* id, const char* title) {
    DbRecord r{};
    r.index = DBI_IN_USE | DBI_FIRST;
    std::snprintf(r.user_id, sizeof r.user_id, "%s", id);
    std::snprintf(r.user[kUserFieldTitle], kUserValueSize, "%s", title);
    return r;
  }

  std::filesystem::path dir_;
  std::string yaro_dir_;
  CartDb db_;
};

TEST_F(CartDbTest, LostHandleIsOpenedAgainForTheNextRead) {
  ASSERT_TRUE(CartDbOpen(&db_, yaro_dir_.c_str(), "MARVANE3.db"));
  DbRecord first = Cart("ONE", "First");
  ASSERT_EQ(CartDbWriteAll(&db_, 0, &first), 0);

  // The descriptor stops being readable under the handle, as when its file goes away.
  const int write_only = open((dir_ / "other").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(write_only, 0);
  ASSERT_GE(dup2(write_only, db_.file->file->system_handle), 0);
  close(write_only);

  DbRecord back{};
  EXPECT_EQ(CartDbRead(&db_, 0, &back), kDbErrHandleLost);
  ASSERT_NE(db_.file, nullptr);
  ASSERT_EQ(CartDbRead(&db_, 0, &back), 0);
  EXPECT_STREQ(back.user[kUserFieldTitle], "First");

  // Writes and the head table go on from the file as it is.
  DbRecord second = Cart("TWO", "Second");
  ASSERT_EQ(CartDbWriteAll(&db_, 1, &second), 0);
  ASSERT_NE(CartDbHead(&db_, 1), nullptr);
  EXPECT_STREQ(CartDbHead(&db_, 0)->user_id, "ONE");
  EXPECT_STREQ(CartDbHead(&db_, 1)->user_id, "TWO");
  EXPECT_EQ(CartDbHead(&db_, 2), nullptr);
  EXPECT_EQ(CartDbCount(&db_), 2);
}

// The heads the walks compare follow every kind of write, and agree with the file.
TEST_F(CartDbTest, HeadTableFollowsWrites) {
  ASSERT_TRUE(CartDbOpen(&db_, yaro_dir_.c_str(), "MARVANE3.db"));
  for (int i = 0; i < 3; ++i) {
    DbRecord r = Cart(("C" + std::to_string(i)).c_str(), "t");
    ASSERT_EQ(CartDbWriteAll(&db_, i, &r), 0);
  }
  DbRecord cleared{};
  static const int kIndexOnly[] = {kDbFieldIndex};
  ASSERT_EQ(CartDbWrite(&db_, 1, &cleared, kIndexOnly, 1), 0);
  DbRecord renamed = Cart("NEW", "t");
  static const int kIdOnly[] = {kDbFieldUserId};
  ASSERT_EQ(CartDbWrite(&db_, 2, &renamed, kIdOnly, 1), 0);
  struct Expected {
    uint32_t index;
    const char* user_id;
  };
  const Expected expected[] = {{DBI_IN_USE | DBI_FIRST, "C0"}, {0, "C1"}, {DBI_IN_USE | DBI_FIRST, "NEW"}};
  auto check = [&](CartDb* db) {
    for (int i = 0; i < 3; ++i) {
      const DbHead* head = CartDbHead(db, i);
      ASSERT_NE(head, nullptr);
      EXPECT_EQ(head->index, expected[i].index) << i;
      EXPECT_STREQ(head->user_id, expected[i].user_id) << i;
    }
  };
  check(&db_);
  // The file itself: a fresh open reads the heads from the disk.
  CartDbClose(&db_);
  ASSERT_TRUE(CartDbOpen(&db_, yaro_dir_.c_str(), "MARVANE3.db"));
  check(&db_);
}

// A multi-part cart rewritten as one transaction, the power cut at every write of it (the write
// at the cut torn in half or lost whole): reopened, the database holds the old cart or the new
// one, never a mix, and the carts around it are untouched.
TEST_F(CartDbTest, CartWriteIsAllOrNothingWhereverThePowerGoes) {
  auto part = [](const char* id, int part, int parts, const char* title) {
    DbRecord r = Cart(id, title);
    r.index = DBI_IN_USE | (part == 0 ? DBI_FIRST : 0) | static_cast<uint32_t>(parts - part - 1);
    std::snprintf(r.group, sizeof r.group, "Music");
    std::memset(&r.audio, part + 1, sizeof r.audio);
    return r;
  };
  // What a reader finds: every record's head and title, and the audio block's first byte.
  auto contents = [&](CartDb* db) {
    std::string text = std::to_string(CartDbCount(db)) + ":";
    for (int32_t record = 0; record < CartDbCount(db); ++record) {
      DbRecord r{};
      if (CartDbRead(db, record, &r) != 0) return text + " unreadable";
      if (!(r.index & DBI_IN_USE)) {
        text += " free";
        continue;
      }
      text += " " + std::string(r.user_id) + "/" + std::to_string(r.index & DBI_FOLLOWING) + "/" + r.user[kUserFieldTitle] + "/" +
              std::to_string(reinterpret_cast<const uint8_t*>(&r.audio)[0]);
    }
    return text;
  };
  const std::string old_version = "6: A/2/a0/1 A/1/a1/2 A/0/a2/3 B/0/b/1 C/1/c0/1 C/0/c1/2";
  const std::string new_version = "7: A/3/n0/1 A/2/n1/2 A/1/n2/3 B/0/b/1 C/1/c0/1 C/0/c1/2 A/0/n3/4";
  int failed_commits = 0;
  for (const int torn : {0, 1}) {
    for (long cut = 0;; ++cut) {
      std::filesystem::remove(dir_ / "MARVANE3.db");
      ASSERT_TRUE(CartDbOpen(&db_, yaro_dir_.c_str(), "MARVANE3.db"));
      const DbRecord before[] = {part("A", 0, 3, "a0"), part("A", 1, 3, "a1"), part("A", 2, 3, "a2"),
                                 part("B", 0, 1, "b"),  part("C", 0, 2, "c0"), part("C", 1, 2, "c1")};
      for (int i = 0; i < 6; ++i) ASSERT_EQ(CartDbWriteAll(&db_, i, &before[i]), 0);
      ASSERT_EQ(contents(&db_), old_version);

      // The new version takes the cart's three records and the first free one after them.
      FileWriteCut(cut, torn);
      ASSERT_EQ(CartDbBegin(&db_), 0);
      const int32_t records[] = {0, 1, 2, 6};
      for (int i = 0; i < 4; ++i) {
        const DbRecord r = part("A", i, 4, ("n" + std::to_string(i)).c_str());
        ASSERT_EQ(CartDbWriteAll(&db_, records[i], &r), 0);
      }
      const int committed = CartDbCommit(&db_);
      // The process ends with the power: the database is never closed.
      MemFree(db_.file);
      db_.file = nullptr;
      db_.heads.clear();
      FileWriteCut(-1, 0);

      ASSERT_TRUE(CartDbOpen(&db_, yaro_dir_.c_str(), "MARVANE3.db"));
      const std::string found = contents(&db_);
      if (committed == 0) {
        EXPECT_EQ(found, new_version) << "cut " << cut << " torn " << torn;
      } else {
        ++failed_commits;
        EXPECT_TRUE(found == old_version || found == new_version) << found << "\ncut " << cut << " torn " << torn;
      }
      CartDbClose(&db_);
      if (committed == 0) break;  // the cut came after every write of the commit
    }
  }
  EXPECT_GE(failed_commits, 4);
}

// A header whose record count claims far more records than the file holds: the database opens
// with the carts it has, sized by them and not by the claim, and new carts go after them.
TEST_F(CartDbTest, ARecordCountBeyondTheFileSizesNothing) {
  constexpr int32_t kHeld = 10;
  constexpr int32_t kRecordCountOffset = 24;
  for (const int32_t claimed : {kHeld + 1, 268435456, 1073741824, INT32_MAX}) {
    std::filesystem::remove(dir_ / "MARVANE3.db");
    ASSERT_TRUE(CartDbOpen(&db_, yaro_dir_.c_str(), "MARVANE3.db"));
    for (int32_t record = 0; record < kHeld; ++record) {
      const std::string id = "CART" + std::to_string(record);
      DbRecord cart = Cart(id.c_str(), "Title");
      ASSERT_EQ(CartDbWriteAll(&db_, record, &cart), 0);
    }
    CartDbClose(&db_);
    db_.heads.clear();
    const int fd = open((dir_ / "MARVANE3.db").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, &claimed, sizeof claimed, kRecordCountOffset), static_cast<ssize_t>(sizeof claimed));
    close(fd);

    ASSERT_TRUE(CartDbOpen(&db_, yaro_dir_.c_str(), "MARVANE3.db")) << claimed;
    EXPECT_EQ(CartDbCount(&db_), kHeld) << claimed;
    ASSERT_TRUE(CartDbHeadsComplete(&db_)) << claimed;
    EXPECT_EQ(db_.heads.size(), static_cast<size_t>(kHeld)) << claimed;
    for (int32_t record = 0; record < kHeld; ++record) {
      ASSERT_NE(CartDbHead(&db_, record), nullptr) << claimed;
      EXPECT_EQ(CartDbHead(&db_, record)->user_id, "CART" + std::to_string(record)) << claimed;
    }
    EXPECT_EQ(CartDbNextRoom(&db_, 0, "NEW"), kHeld) << claimed;
    DbRecord added = Cart("NEW", "Added");
    ASSERT_EQ(CartDbWriteAll(&db_, kHeld, &added), 0) << claimed;
    EXPECT_EQ(CartDbCount(&db_), kHeld + 1) << claimed;
    CartDbClose(&db_);
    db_.heads.clear();
  }
}

}  // namespace
