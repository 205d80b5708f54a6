// Rotation order: rotations carried out at once, and rotations recorded and carried out together
// later, against a plain model that moves entries of a list one by one. The order the scheduler's
// walks see while rotations wait, and the packed array afterwards, must be the model's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "supervisor/index/cart_index.h"

namespace {

struct ModelEntry {
  std::string id;
  uint32_t packet;
  const GroupRecord* group;
};

// The rotation rule on a plain list: the entry to the end; with the packet rule, its packet's
// other entries first, in their order, just before it.
void ModelRotate(std::vector<ModelEntry>* order, const std::string& id, bool packet_rule) {
  const auto at = std::find_if(order->begin(), order->end(), [&](const ModelEntry& e) { return e.id == id; });
  if (at == order->end()) return;
  const ModelEntry moved = *at;
  order->erase(at);
  if (packet_rule && moved.packet)
    std::stable_partition(order->begin(), order->end(), [&](const ModelEntry& e) { return e.packet != moved.packet; });
  order->push_back(moved);
}

std::string Ids(const std::vector<ModelEntry>& order) {
  std::string ids;
  for (const ModelEntry& e : order) ids += e.id + " ";
  return ids;
}

std::string PackedIds(const CartIndex& index) {
  std::string ids;
  for (int32_t i = 0; i < index.used; ++i) ids += std::string(index.carts[i].id) + " ";
  return ids;
}

// The rotation order as a walk sees it: every group's entries, merged by position.
std::string WalkedIds(CartIndex* index, const std::vector<GroupRecord*>& groups) {
  std::vector<std::pair<int32_t, std::string>> seen;
  for (GroupRecord* group : groups) {
    int32_t position = -1;
    while (const IndexEntry* e = IndexNextInGroup(index, group, &position))
      seen.emplace_back(IndexRotationPosition(*index, e), e->id);
  }
  std::sort(seen.begin(), seen.end());
  std::string ids;
  for (const auto& [position, id] : seen) ids += id + " ";
  return ids;
}

class RotationOrderTest : public ::testing::Test {
 protected:
  void SetUp() override { IndexInit(&index_, kCartIndexMin, kArtistIndexMin); }

  void Add(const std::string& id, const char* packet, GroupRecord* group) {
    IndexEntry* e = IndexAddOrRefresh(&index_, group, 0, id.c_str());
    ASSERT_NE(e, nullptr);
    e->packet = PacketCode(packet);
    model_.push_back({id, e->packet, group});
  }

  CartIndex index_;
  GroupRecord groups_[3]{};
  std::vector<ModelEntry> model_;
};

struct RotationCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> entries;  // identifier, packet
  std::vector<std::pair<const char*, bool>> rotations;        // identifier, packet rule
  const char* order_after;
};

TEST_F(RotationOrderTest, BeforeAndAfterAsTheRuleSays) {
  const RotationCase cases[] = {
      {"one entry to the end", {{"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}}, {{"A", true}}, "B C D A "},
      {"the last entry stays", {{"A", ""}, {"B", ""}, {"C", ""}}, {{"C", true}}, "A B C "},
      {"twice in a row", {{"A", ""}, {"B", ""}, {"C", ""}}, {{"A", true}, {"A", true}}, "B C A "},
      {"the packet follows",
       {{"A", "PK01"}, {"B", ""}, {"C", "PK01"}, {"D", ""}},
       {{"A", true}, {"B", true}},
       "D C A B "},
      {"a packet of one", {{"A", "PK01"}, {"B", ""}}, {{"A", true}}, "B A "},
      {"without the packet rule", {{"A", "PK01"}, {"B", ""}, {"C", "PK01"}}, {{"A", false}}, "B C A "},
      {"a packet member already moved",
       {{"A", "PK01"}, {"B", ""}, {"C", "PK01"}, {"D", ""}},
       {{"C", false}, {"A", true}},
       "B D C A "},
      {"two packets interleaved",
       {{"A", "PK01"}, {"B", "PK02"}, {"C", "PK01"}, {"D", "PK02"}, {"E", ""}},
       {{"A", true}, {"D", true}},
       "E C A B D "},
      {"packet codes differ in case",
       {{"A", "pk01"}, {"B", "PK01"}, {"C", "pk01"}},
       {{"C", true}},
       "B A C "},
      {"an unknown cart changes nothing", {{"A", ""}, {"B", ""}}, {{"Z", true}}, "A B "},
  };
  for (const RotationCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool later : {false, true}) {
      SCOPED_TRACE(later ? "recorded, then carried out" : "carried out at once");
      SetUp();
      model_.clear();
      for (const auto& [id, packet] : c.entries) Add(id, packet, &groups_[0]);
      for (const auto& [id, rule] : c.rotations) {
        ModelRotate(&model_, id, rule);
        IndexEntry* e = IndexFind(&index_, id);
        if (!e) continue;
        if (later) {
          IndexRotateLater(&index_, e, rule);
          EXPECT_EQ(WalkedIds(&index_, {&groups_[0]}), Ids(model_));
        } else {
          IndexRotate(&index_, e, rule);
        }
      }
      IndexRotationsSettle(&index_);
      EXPECT_EQ(PackedIds(index_), c.order_after);
      EXPECT_EQ(Ids(model_), c.order_after);
    }
  }
}

TEST_F(RotationOrderTest, RecordedRotationsAgreeWithTheModel) {
  std::mt19937 random(20261215);
  const char* packets[] = {"", "", "", "", "PK01", "PK02", "pk03", "PK04"};
  for (int i = 0; i < 3000; ++i)
    Add("C" + std::to_string(i), packets[random() % std::size(packets)], &groups_[random() % 3]);
  std::vector<GroupRecord*> groups = {&groups_[0], &groups_[1], &groups_[2]};
  for (int batch = 0; batch < 60; ++batch) {
    const int count = 1 + static_cast<int>(random() % 20);
    for (int n = 0; n < count; ++n) {
      // Mostly the oldest entries of a group, as the scheduler picks them; now and then any entry.
      std::string id;
      if (random() % 4) {
        int32_t position = -1;
        GroupRecord* group = groups[random() % 3];
        for (int skip = static_cast<int>(random() % 5); skip >= 0; --skip)
          if (const IndexEntry* e = IndexNextInGroup(&index_, group, &position)) id = e->id;
      } else {
        id = model_[random() % model_.size()].id;
      }
      const bool rule = random() % 3 != 0;
      ModelRotate(&model_, id, rule);
      if (IndexEntry* e = IndexFind(&index_, id.c_str())) IndexRotateLater(&index_, e, rule);
    }
    ASSERT_EQ(WalkedIds(&index_, groups), Ids(model_)) << "batch " << batch;
    // The packed array is untouched until the rotations are carried out.
    IndexRotationsSettle(&index_);
    ASSERT_EQ(PackedIds(index_), Ids(model_)) << "batch " << batch;
    for (int32_t i = 0; i < index_.used; i += 97) ASSERT_EQ(IndexFind(&index_, index_.carts[i].id), &index_.carts[i]);
    ASSERT_EQ(index_.carts[index_.used].id[0], '\0');
    // Each group's walk from the front still starts at its first entry.
    for (GroupRecord* group : groups) {
      int32_t linear = -1;
      for (int32_t i = 0; i < index_.used && linear < 0; ++i)
        if (index_.carts[i].group == group) linear = i;
      int32_t position = -1;
      ASSERT_NE(IndexNextInGroup(&index_, group, &position), nullptr);
      ASSERT_EQ(position, linear);
    }
  }
}

}  // namespace
