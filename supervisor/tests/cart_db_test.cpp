// The cart database file on its own: a lost file handle and the head table after writes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "library/cart_db.h"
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
    std::snprintf(r.user[1], kUserValueSize, "%s", title);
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
  EXPECT_STREQ(back.user[1], "First");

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
  const DbHead expected[] = {{DBI_IN_USE | DBI_FIRST, "C0"}, {0, "C1"}, {DBI_IN_USE | DBI_FIRST, "NEW"}};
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

}  // namespace
