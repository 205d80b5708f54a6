// A station of a quarter of a million carts: the index sized into public memory (and refused
// when it cannot fit), and the play histories of the generated library surviving a restart.
#include "testsupport/station_test.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tasklib/time_values.h"
#include "supervisor/testing/generated_library.h"
#include "yaro_nt.h"

namespace {

constexpr int32_t kLargeLibrary = 250000;
constexpr uint32_t kSeed = 14;

class LargeStationTest : public StationTest {
 protected:
  std::string Tail() {
    const std::string err = Err();
    return err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
  }
  std::string Status() { return Send({CMD_STATUS_TEXT, 0, 0, {}, nullptr, nullptr, 256}).out; }

  // The play history of a cart as (day, ms) pairs, newest first.
  std::vector<std::pair<int32_t, int32_t>> History(const std::string& id) {
    const Reply r = Send({SV_PLAY_HISTORY, 0, 0, {64}, id.c_str(), nullptr, 20 + 8 * 64});
    std::vector<std::pair<int32_t, int32_t>> pairs;
    if (r.status != REQ_OK || r.out_bytes.size() < 20) return pairs;
    int32_t count = 0;
    std::memcpy(&count, r.out_bytes.data() + 16, 4);
    for (int32_t i = 0; i < count && 20 + 8 * (i + 1) <= static_cast<int32_t>(r.out_bytes.size()); ++i) {
      int32_t pair[2];
      std::memcpy(pair, r.out_bytes.data() + 20 + 8 * i, 8);
      pairs.emplace_back(pair[0], pair[1]);
    }
    return pairs;
  }
  static std::vector<std::pair<int32_t, int32_t>> Pairs(const std::vector<int32_t>& minutes) {
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (const int32_t m : minutes) pairs.emplace_back(m / 1440, (m % 1440) * 60000);
    return pairs;
  }
};

TEST_F(LargeStationTest, PublicMemoryIsSizedForTheIndexAndAnIndexThatCannotFitIsRefused) {
  struct Case {
    const char* script;       // the start-up script's commands
    const char* console;      // what the supervisor says about the index
    const char* status;       // the index sizes it runs with
  };
  const Case cases[] = {
      // The default segments cannot hold 250,001 entries: a segment of their size is added.
      {"indexsize_cart 250001\nindexsize_artist 30000\n",
       "Index of 250001 carts and 30000 artists: 95 MB of public memory (96 MB added)",
       "CartIndex 250001 Used 0\nArtistIndex 30000 Used 0"},
      // Segments added by the script leave no block, and no room in the public range, for an
      // index of 173 MB: it is refused for the smallest sizes, which still fit, and the station
      // runs.
      {"memadd 150\nmemadd 150\nmemadd 150\nmemadd 150\nindexsize_cart 500000\n",
       "ERROR an index of 500000 carts and 4000 artists does not fit in public memory, using 16000 and 4000",
       "CartIndex 16000 Used 0\nArtistIndex 4000 Used 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    WriteFile("MARVANE3.cfg", std::string("Marvane ASC V1.0\nTYPE CLI:\n") + c.script + "_END\n");
    Start();
    EXPECT_NE(Err().find(c.console), std::string::npos) << Err();
    EXPECT_NE(Status().find(c.status), std::string::npos) << Status();
    // The index works at its size: a cart written is indexed and found.
    CartList* list = NewList();
    ASSERT_NE(NewCart(list, "Sized"), nullptr);
    EXPECT_EQ(Send({SV_CART_WRITE, reinterpret_cast<intptr_t>(list), 0, {}, "SIZED1", "Music"}).status, REQ_OK);
    EXPECT_EQ(Send({SV_CART_EXISTS, 0, 0, {}, "sized1"}).secondary, 1);
    EXPECT_EQ(Stop(), 0) << Err();
    SetUp();  // a station of its own for the next case
  }
}

TEST_F(LargeStationTest, HistoriesSurviveARestartAtAQuarterOfAMillionCarts) {
  // The library (some 700 MB of database) is written in memory, not on the disk.
  station_ = std::make_unique<testsupport::Station>("/dev/shm");
  dir_ = station_->dir().path();
  WriteFile("ci/station.cfg", GeneratedStationConfig());
  WriteFile("MARVANE3.cfg", GeneratedIndexScript(kLargeLibrary));
  const int32_t today = TimeNow().day;
  GeneratedLibrary library;
  ASSERT_TRUE(LibraryGenerate(kLargeLibrary, kSeed, today, true, &library));

  // Carts from every part of the library and the rotation: played often, rarely and never.
  std::mt19937 random(5);
  std::vector<int32_t> sample = {0, 1, kLargeLibrary / 2, kLargeLibrary - 1};
  while (sample.size() < 60) sample.push_back(static_cast<int32_t>(random() % kLargeLibrary));
  const std::vector<int32_t> played = {sample[0], sample[5], sample[10]};

  Start();
  for (const int32_t cart : sample) {
    const GeneratedCart expected = GeneratedCartOf(cart, kLargeLibrary, kSeed, today);
    ASSERT_EQ(History(expected.id), Pairs(expected.history)) << expected.id << Tail();
    }
  const std::string used =
      "CartIndex " + std::to_string(std::max(kLargeLibrary + 1000, 16000)) + " Used " + std::to_string(kLargeLibrary);
  EXPECT_NE(Status().find(used), std::string::npos) << Status();
  // Plays recorded now are kept in front of the older ones through the restart.
  const TimeStamp now = TimeNow();
  for (const int32_t cart : played)
    ASSERT_EQ(Send({SV_PLAY_RECORD, 0, 0, {}, GeneratedCartOf(cart, kLargeLibrary, kSeed, today).id.c_str()}).status,
              REQ_OK);
  EXPECT_EQ(Stop(), 0) << Err();
  Start();
  for (const int32_t cart : sample) {
    const GeneratedCart expected = GeneratedCartOf(cart, kLargeLibrary, kSeed, today);
    std::vector<int32_t> minutes = expected.history;
    if (std::find(played.begin(), played.end(), cart) != played.end()) {
      minutes.insert(minutes.begin(), now.day * 1440 + now.ms / 60000);
      if (minutes.size() > 64) minutes.resize(64);
    }
    const auto history = History(expected.id);
    ASSERT_FALSE(history.empty() && !minutes.empty()) << expected.id;
    // A play recorded in the minute after the one taken above is as good.
    if (!history.empty() && !minutes.empty() && history.front().first * 1440 + history.front().second / 60000 ==
                                                     minutes.front() + 1)
      ++minutes.front();
    EXPECT_EQ(history, Pairs(minutes)) << expected.id;
  }
  EXPECT_NE(Status().find(used), std::string::npos) << Status();
  EXPECT_EQ(Stop(), 0) << Tail();
}

}  // namespace
