// Shuffling the rotation order gives the order that moving one entry at a time gives with the
// same random sequence: a plain list replays the picks, and the packed array, the look-ups and
// the walks in rotation order must agree with it afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "supervisor/index/cart_index.h"

namespace {

struct ShuffleCase {
  const char* name;
  int carts;
  int group_of_every;  // entry i belongs to group i % this (groups 0-2)
  int shuffled_group;  // -1: every entry
  uint32_t seed;
};

class IndexShuffleTest : public ::testing::Test {
 protected:
  void SetUp() override { IndexInit(&index_, kCartIndexMin, kArtistIndexMin); }

  CartIndex index_;
  GroupRecord groups_[3]{};
};

// The picks one at a time on a plain list: the entry at the random place to the end when it
// belongs to the group.
std::vector<std::string> Replayed(std::vector<std::pair<std::string, const GroupRecord*>> order,
                                  const GroupRecord* group, uint32_t seed) {
  std::minstd_rand random(seed);
  const auto used = static_cast<uint32_t>(order.size());
  for (uint32_t n = 0; n < used; ++n) {
    const auto at = order.begin() + static_cast<ptrdiff_t>(random() % used);
    if (group && at->second != group) continue;
    const auto moved = *at;
    order.erase(at);
    order.push_back(moved);
  }
  std::vector<std::string> ids;
  for (const auto& [id, in_group] : order) ids.push_back(id);
  return ids;
}

TEST_F(IndexShuffleTest, SameOrderAsMovingOneEntryAtATime) {
  const ShuffleCase cases[] = {
      {"one entry", 1, 1, -1, 7},
      {"two entries", 2, 1, -1, 3},
      {"every entry", 50, 1, -1, 11},
      {"every entry of many", 3000, 3, -1, 12345},
      {"one group of three", 400, 3, 1, 99},
      {"a group of every other entry", 1001, 2, 0, 2026},
      {"a group with no entries", 30, 2, 2, 5},
      {"seed zero", 64, 1, -1, 0},
  };
  for (const ShuffleCase& c : cases) {
    SCOPED_TRACE(c.name);
    IndexCartsClear(&index_);
    index_.group_first.clear();
    std::vector<std::pair<std::string, const GroupRecord*>> model;
    for (int i = 0; i < c.carts; ++i) {
      const std::string id = "C" + std::to_string(i);
      GroupRecord* group = &groups_[i % c.group_of_every];
      IndexEntry* e = IndexAddOrRefresh(&index_, group, i, id.c_str());
      ASSERT_NE(e, nullptr);
      e->packet = i % 5 == 0 ? PacketCode("PK01") : 0;  // the packet rule plays no part
      model.emplace_back(id, group);
    }
    // A rotation still waiting is carried out first, as the model does it.
    IndexRotateLater(&index_, &index_.carts[0], false);
    std::rotate(model.begin(), model.begin() + 1, model.end());
    const GroupRecord* group = c.shuffled_group < 0 ? nullptr : &groups_[c.shuffled_group];
    // A walk that starts the group's hint somewhere in the array before the shuffle.
    int32_t position = -1;
    for (int k = 0; k < 3; ++k) IndexNextInGroup(&index_, &groups_[0], &position);

    IndexShuffle(&index_, group, c.seed);

    const std::vector<std::string> expected = Replayed(model, group, c.seed);
    ASSERT_EQ(index_.used, c.carts);
    std::vector<std::string> packed;
    for (int32_t i = 0; i < index_.used; ++i) packed.emplace_back(index_.carts[static_cast<size_t>(i)].id);
    EXPECT_EQ(packed, expected);
    for (int32_t i = 0; i < index_.used; ++i) {
      const std::string& id = expected[static_cast<size_t>(i)];
      EXPECT_EQ(IndexFind(&index_, id.c_str()), &index_.carts[static_cast<size_t>(i)]) << id;
    }
    // Each group's walk meets its entries in the new order.
    for (GroupRecord& g : groups_) {
      std::vector<std::string> walked, wanted;
      int32_t at = -1;
      while (const IndexEntry* e = IndexNextInGroup(&index_, &g, &at)) walked.emplace_back(e->id);
      for (const std::string& id : expected)
        if (IndexFind(&index_, id.c_str())->group == &g) wanted.push_back(id);
      EXPECT_EQ(walked, wanted);
    }
  }
}

}  // namespace
