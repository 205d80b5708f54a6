// The test fixture of a station: each test gets a station of its own (see station.h) with the
// standard station.cfg written, and starts the supervisor when it wants it. The test target
// defines SUPERVISOR_PROGRAM, the path of st_supervisor.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "tasklib/cart_entry.h"
#include "tasklib/request.h"
#include "testsupport/station.h"
#include "yaro/list_range.h"

using testsupport::Call;
using testsupport::Reply;

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    station_ = std::make_unique<testsupport::Station>();
    dir_ = station_->dir().path();
    WriteFile("ci/station.cfg", testsupport::StandardStationConfig(station_->dir()));
  }
  void TearDown() override { station_.reset(); }

  static std::string Yaro(const std::filesystem::path& path) { return testsupport::YaroPath(path); }
  void WriteFile(const std::string& relative, const std::string& text) { station_->dir().Write(relative, text); }
  std::string ReadFile(const std::string& relative) { return station_->dir().Read(relative); }
  std::string Err() { return station_->Err(); }

  void Start() {
    ASSERT_TRUE(station_->Start(SUPERVISOR_PROGRAM)) << Err();
    port_ = station_->port();
  }
  // Asks the supervisor to stop and waits for its end: its exit code.
  int Stop() {
    port_ = nullptr;
    return station_->Stop();
  }
  int Wait() {
    port_ = nullptr;
    return station_->Wait();
  }
  void Kill() {
    port_ = nullptr;
    station_->Kill();
  }

  static _MESSAGE* Make(const Call& c) { return testsupport::Station::Make(c); }
  Reply Send(const Call& c) { return station_->Send(c); }

  // A new cart list and a new cart in it with a title.
  CartList* NewList() {
    const Reply r = Send({SV_CART_LIST_OPEN, 0, 0, {0, 0x1}});
    EXPECT_EQ(r.status, 0);
    return reinterpret_cast<CartList*>(r.secondary);
  }
  CartEntry* NewCart(CartList* list, const char* title) {
    const Reply r = Send({SV_CART_ENTRY_NEW, reinterpret_cast<intptr_t>(list), 0, {kEntryNewCart, 0}});
    EXPECT_EQ(r.status, 0);
    auto* entry = reinterpret_cast<CartEntry*>(r.secondary);
    if (entry) std::snprintf(entry->user_fields[kUserFieldTitle].value, sizeof entry->user_fields[kUserFieldTitle].value, "%s", title);
    return entry;
  }
  static int Count(CartList* list) {
    return static_cast<int>(std::ranges::distance(ListRange<const CartEntry>(&list->entries)));
  }
  static CartEntry* First(CartList* list) { return reinterpret_cast<CartEntry*>(list->entries.first); }
  // The first file of the per-cart store, waited for as the store writes it within about a
  // second; empty when none comes.
  std::filesystem::path StoreFile() {
    for (int i = 0; i < 300; ++i) {
      if (std::filesystem::exists(dir_ / "ci" / "DataBase"))
        for (const auto& e : std::filesystem::directory_iterator(dir_ / "ci" / "DataBase"))
          if (e.path().extension() == ".ctd") return e.path();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

  std::unique_ptr<testsupport::Station> station_;
  std::filesystem::path dir_;
  _PORT* port_ = nullptr;
};
