// A database store in a temporary directory of the supervisor's own state, and random changes to
// it: carts of one to three parts written, deleted, renamed and moved through the store, and
// records written straight into the file in the layouts a crash or an older program leaves
// (stray parts, a cart announcing parts it lacks, records freed whole or by their DB_INDEX word
// alone, identifiers differing only in case), the index pointing at any record, and the file
// opened again. Tests of the store's tables beside the file compare them with the file after
// such changes.
#pragma once
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "supervisor/config/config.h"
#include "supervisor/core/supervisor.h"
#include "supervisor/library/cart_entries.h"
#include "supervisor/library/stores.h"
#include "yaro_nt.h"

class RandomStoreTest : public ::testing::Test {
 protected:
  // Opens an empty database of the given groups and names `carts` identifiers "Cart0"....
  void Prepare(std::vector<std::string> groups, int carts, uint32_t seed) {
    const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = (base / "random-store-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    yaro_dir_ = "C::" + dir_.string().substr(1) + "/";
    groups_ = std::move(groups);
    random_.seed(seed);
    GroupListsCreate(sv_);
    for (const std::string& name : groups_) GroupFindOrCreate(sv_, name.c_str())->flags = GI_RESIDENT | GI_DBASE;
    IndexInit(&sv_.index, kCartIndexMin, kArtistIndexMin);
    ASSERT_TRUE(CartDbOpen(&sv_.db, yaro_dir_.c_str(), "MARVANE3.db"));
    for (int i = 0; i < carts; ++i) ids_.push_back("Cart" + std::to_string(i));
  }
  void TearDown() override {
    CartDbClose(&sv_.db);
    GroupListsFree(sv_);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // One of the identifiers, its letters in any case.
  std::string AnyId() {
    std::string id = ids_[random_() % ids_.size()];
    for (char& c : id)
      if (random_() % 3 == 0) c = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
    return id;
  }
  const char* AnyGroup() { return groups_[random_() % groups_.size()].c_str(); }

  // A record written straight into the file; its title names the record, so that a read shows
  // which records it took, and its creation stamp too.
  void WriteRaw(int32_t record, uint32_t index, const std::string& id, const char* group) {
    DbRecord r{};
    r.index = index;
    r.cart_id[0] = record + 1;
    r.cart_id[1] = static_cast<int32_t>(random_());
    std::snprintf(r.user_id, sizeof r.user_id, "%s", id.c_str());
    std::snprintf(r.group, sizeof r.group, "%s", group);
    std::snprintf(r.user[kUserFieldTitle], kUserValueSize, "R%d", record);
    r.play.points_used = 4;
    ASSERT_GE(CartDbWriteAll(&sv_.db, record, &r), 0);
  }

  // A cart of 1-3 parts through the store (it finds room and frees an older version's parts),
  // with a title and an artist that tell its versions and parts apart.
  void WriteCart(const std::string& id, const char* group) {
    YaroList list;
    ListNew(&list);
    const int parts = 1 + static_cast<int>(random_() % 3);
    for (int i = 0; i < parts; ++i) {
      CartEntry* entry = CartEntryCreate(sv_.station, kEntryNewCart, kCartEntryBaseMin);
      std::snprintf(entry->user_fields[kUserFieldTitle].value, 80, "%s v%u p%d", id.c_str(), static_cast<unsigned>(random_()), i);
      std::snprintf(entry->user_fields[kUserFieldArtist].value, 80, "Artist %u", static_cast<unsigned>(random_() % 200));
      entry->play->points[3].position_ms = static_cast<int32_t>(random_() % 400000);
      ListAddTail(&list, &entry->link);
    }
    DbWriteCart(sv_, reinterpret_cast<CartEntry*>(list.first), 0, id.c_str(), group);
    FreeAll(&list);
  }

  static void FreeAll(YaroList* list) {
    while (!ListIsEmpty(list)) {
      YaroNode* node = list->first;
      NodeRemove(node);
      CartEntryFree(reinterpret_cast<CartEntry*>(node));
    }
  }

  // One random change of the kinds above, to the given identifier.
  void RandomChange(const std::string& id) {
    const int32_t count = CartDbCount(&sv_.db);
    const auto any_record = [&](int32_t beyond) {
      return static_cast<int32_t>(random_() % static_cast<uint32_t>(count + beyond));
    };
    switch (random_() % 11) {
      case 0:
      case 1:
      case 2:
        WriteCart(id, AnyGroup());
        break;
      case 3:
        DbDeleteCart(sv_, id.c_str());
        break;
      case 4:
        DbRenameCart(sv_, id.c_str(), AnyId().c_str());
        break;
      case 5:
        DbMoveCart(sv_, id.c_str(), AnyGroup());
        break;
      case 6:  // a stray or misplaced part: in use, maybe first, announcing 0-3 more
        WriteRaw(any_record(1), DBI_IN_USE | (random_() % 2 ? DBI_FIRST : 0) | (random_() % 4), id, AnyGroup());
        break;
      case 7:  // a record freed behind the store's back
        if (count) WriteRaw(any_record(0), 0, "", "");
        break;
      case 8:  // a record freed by its DB_INDEX word alone: the rest of its head stays in the file
        if (count) {
          DbRecord cleared{};
          static const int kIndexOnly[] = {kDbFieldIndex};
          ASSERT_GE(CartDbWrite(&sv_.db, any_record(0), &cleared, kIndexOnly, 1), 0);
        }
        break;
      case 9:  // the index points at a record that may no longer be the cart's first
        IndexAddOrRefresh(&sv_.index, nullptr, any_record(1), id.c_str());
        break;
      case 10:  // the heads are read again, from the file at once or as they are needed
        if (random_() % 4 == 0) {
          CartDbClose(&sv_.db);
          ASSERT_TRUE(CartDbOpen(&sv_.db, yaro_dir_.c_str(), "MARVANE3.db"));
          if (random_() % 2) CartDbHeadsFill(&sv_.db, 0);
        }
        break;
    }
  }

  Supervisor sv_;  // the state under test, this test's own
  std::filesystem::path dir_;
  std::string yaro_dir_;
  std::vector<std::string> ids_;
  std::vector<std::string> groups_;
  std::mt19937 random_;
};
