// The cart stores as a station meets them: damaged database headers, failed writes, and the
// per-cart text store's files.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>

#include "testsupport/station_test.h"

namespace {

intptr_t L(CartList* list) { return reinterpret_cast<intptr_t>(list); }

class CartStoreTest : public StationTest {
 protected:
  // Writes single-part carts C0, C1, ... into Music: records 0, 1, ...
  void WriteCarts(int count) {
    CartList* list = NewList();
    NewCart(list, "");
    for (int i = 0; i < count; ++i) {
      const std::string id = "C" + std::to_string(i);
      std::snprintf(First(list)->user_fields[kUserFieldTitle].value, 80, "Title %d", i);
      ASSERT_EQ(Send({SV_CART_WRITE, L(list), 0, {}, id.c_str(), "Music"}).secondary, 1) << Err();
    }
  }
  // The title of a cart read back, or "" when it reads no entry.
  std::string Title(const std::string& id) {
    CartList* list = NewList();
    const Reply r = Send({SV_CART_READ, L(list), 0, {}, id.c_str(), "Music"});
    return r.secondary == 1 ? First(list)->user_fields[kUserFieldTitle].value : "";
  }
  void SetRecordCount(int32_t count) {
    std::fstream file(dir_ / "ci" / "MARVANE3.db", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(24);
    file.write(reinterpret_cast<const char*>(&count), sizeof count);
  }
};

// A damaged header count (too low, negative, too high) is reported and never lets a new cart
// overwrite or hide the carts the file holds.
TEST_F(CartStoreTest, DamagedRecordCountNeverCostsACart) {
  for (const int32_t damaged : {3, -1, 0, 10}) {
    std::filesystem::remove(dir_ / "ci" / "MARVANE3.db");
    std::filesystem::remove(dir_ / "ci" / "MARVANE3.idx");
    std::filesystem::remove(dir_ / "err");
    Start();
    WriteCarts(6);
    ASSERT_EQ(Stop(), 0) << Err();
    SetRecordCount(damaged);
    Start();
    EXPECT_NE(Err().find("DB header counts " + std::to_string(std::max(damaged, 0)) + " records"), std::string::npos)
        << damaged << Err();
    CartList* list = NewList();
    NewCart(list, "New one");
    ASSERT_EQ(Send({SV_CART_WRITE, L(list), 0, {}, "NEW", "Music"}).secondary, 1) << Err();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Title("C" + std::to_string(i)), "Title " + std::to_string(i)) << damaged;
    EXPECT_EQ(Title("NEW"), "New one");
    EXPECT_EQ(Send({SV_RECORD_SEARCH, 0, 0, {-1, 2}, nullptr, "C5"}).secondary, 5) << damaged;  // found by a scan too
    ASSERT_EQ(Stop(), 0) << Err();
  }
}

// A cart write that fails (the file may not grow) leaves no trace: the cart does not exist,
// before and after a restart, and the carts before it are whole.
TEST_F(CartStoreTest, FailedWriteLeavesNoTraceOfTheCart) {
  constexpr long kRecord = 2672, kArea = 81948;
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = kArea + 3 * kRecord + 100;  // the supervisor inherits it: room for three records
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Start();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  std::signal(SIGXFSZ, old_handler);
  WriteCarts(3);
  CartList* list = NewList();
  for (int i = 0; i < 2; ++i) NewCart(list, "Too much");
  const Reply failed = Send({SV_CART_WRITE, L(list), 0, {}, "FULL", "Music"});
  EXPECT_LT(failed.status, 0);
  EXPECT_EQ(Send({SV_CART_EXISTS, 0, 0, {}, "FULL"}).secondary, 0);
  EXPECT_EQ(Send({SV_CART_EXISTS, 0, 0, {}, "FULL", "Music"}).secondary, 0);
  EXPECT_EQ(Title("FULL"), "");
  // An existing cart rewritten longer than the file may grow stays as it was.
  EXPECT_LT(Send({SV_CART_WRITE, L(list), 0, {}, "C1", "Music"}).status, 0);
  EXPECT_EQ(Title("C1"), "Title 1");
  ASSERT_EQ(Stop(), 0) << Err();
  Start();
  EXPECT_EQ(Send({SV_CART_EXISTS, 0, 0, {}, "FULL"}).secondary, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Title("C" + std::to_string(i)), "Title " + std::to_string(i));
  // With room again the same write succeeds.
  CartList* again = NewList();
  for (int i = 0; i < 2; ++i) NewCart(again, "Fits now");
  EXPECT_EQ(Send({SV_CART_WRITE, L(again), 0, {}, "FULL", "Music"}).secondary, 2);
  EXPECT_EQ(Send({SV_CART_EXISTS, 0, 0, {}, "FULL"}).secondary, 1);
}

// The per-cart store's file names its cart: the _DB_ block carries the first entry's creation
// stamp, and entries flagged F_ID carry the file's name as their CART value.
TEST_F(CartStoreTest, TextStoreFileNamesItsCart) {
  Start();
  CartList* list = NewList();
  CartEntry* cart = NewCart(list, "Stored as text");
  ASSERT_NE(cart->flags & CART_F_ID, 0u);
  const std::string stamp =
      std::to_string(cart->created[0]) + "_" + std::to_string(cart->created[1]) + " " + std::to_string(cart->created[2]);
  ASSERT_EQ(Send({SV_CART_WRITE, L(list), 0, {}, "T1", "Texts"}).secondary, 1) << Err();
  const std::filesystem::path file = StoreFile();
  ASSERT_FALSE(file.empty()) << Err();
  const std::string text = ReadFile("ci/DataBase/" + file.filename().string());
  EXPECT_NE(text.find("TYPE _DB_\nNAME {T1}\nGRUP {Texts}\nC_ID " + stamp + "\n_END\n"), std::string::npos) << text;
  EXPECT_NE(text.find("USER_CART {CART ID}{" + file.filename().string() + "}\n"), std::string::npos) << text;
}

}  // namespace
