/*
 * Tests the forward and backward walks over a YaroList, whose records begin with a YaroNode. The
 * Items helper builds a list with records in a given order, and Walked collects the values a walk
 * yields. The cases cover: walking whole lists, const records and raw nodes; starting from a
 * chosen node, an end marker or nullptr; a body that unlinks its own record; and a body that
 * breaks or inserts a neighbour.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "yaro/list.h"
#include "yaro/list_range.h"

namespace {

// The link comes first, so a node and its record share one address; the YaroNode walk in the first
// test checks that each node yielded is &items[i].link.
struct Item {
  YaroNode link;
  int value;
};

// Standard algorithms take the walks too (counting, for one).
static_assert(std::input_iterator<ListRange<Item>::Iterator>);
// Range-for and std::ranges need the walk's end to be std::default_sentinel_t, compared against
// the iterator.
static_assert(std::sentinel_for<std::default_sentinel_t, ListRangeBackward<const Item>::Iterator>);

// A list of items holding the values given, in that order.
struct Items {
  // The vector is sized once before any node is linked; growing it later would move the records
  // and leave the list pointing at freed storage.
  explicit Items(std::vector<int> values) : items(values.size()) {
    ListNew(&list);
    for (size_t i = 0; i < values.size(); ++i) {
      items[i].value = values[i];
      ListAddTail(&list, &items[i].link);
    }
  }
  // The header and the nodes point into this object, so a copy would carry links into the
  // original; copying is therefore disabled.
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;

  YaroList list;
  std::vector<Item> items;
};

template <class Range>
std::vector<int> Walked(const Range& range) {
  std::vector<int> out;
  for (const Item* item : range) out.push_back(item->value);
  return out;
}

TEST(ListRange, WalksEveryRecordInEitherDirection) {
  struct Case {
    std::vector<int> values;
    std::vector<int> backwards;
  };
  // The cases are an empty list, a single record, three records, and four with a duplicated value,
  // each with the order it must come back in reversed.
  const Case cases[] = {{{}, {}}, {{7}, {7}}, {{1, 2, 3}, {3, 2, 1}}, {{5, 5, 9, 0}, {0, 9, 5, 5}}};
  for (const Case& c : cases) {
    Items items(c.values);
    EXPECT_EQ(Walked(ListRange<Item>(&items.list)), c.values);
    EXPECT_EQ(Walked(ListRange<const Item>(&items.list)), c.values);
    EXPECT_EQ(Walked(ListRangeBackward<Item>(&items.list)), c.backwards);
    // The count std::ranges::distance takes through the iterator must match the number of records,
    // for example 4 for {5, 5, 9, 0}.
    EXPECT_EQ(std::ranges::distance(ListRange<const Item>(&items.list)), std::ssize(c.values));
    std::vector<YaroNode*> nodes;
    for (YaroNode* node : ListRange<YaroNode>(&items.list)) nodes.push_back(node);
    ASSERT_EQ(nodes.size(), c.values.size());
    for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes[i], &items.items[i].link);
  }
}

TEST(ListRange, StartsAtTheNodeGiven) {
  Items items({1, 2, 3, 4});
  // Starting from record 1 of {1, 2, 3, 4}, the forward walk yields 2, 3, 4 and stops at the
  // list's end.
  EXPECT_EQ(Walked(ListRange<Item>(&items.items[1].link)), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(Walked(ListRange<Item>(&items.items[3].link)), (std::vector<int>{4}));
  EXPECT_EQ(Walked(ListRangeBackward<Item>(&items.items[2].link)), (std::vector<int>{3, 2, 1}));
  // The end markers and a missing node give nothing.
  EXPECT_TRUE(Walked(ListRange<Item>(items.items[3].link.next)).empty());
  EXPECT_TRUE(Walked(ListRangeBackward<Item>(items.items[0].link.prev)).empty());
  EXPECT_TRUE(Walked(ListRange<Item>(static_cast<YaroNode*>(nullptr))).empty());
  EXPECT_TRUE(Walked(ListRangeBackward<const Item>(static_cast<const YaroNode*>(nullptr))).empty());
  Items none({});
  // An empty list's first and last are its own markers, so neither walk yields a record.
  EXPECT_TRUE(Walked(ListRange<Item>(none.list.first)).empty());
  EXPECT_TRUE(Walked(ListRangeBackward<Item>(none.list.last)).empty());
}

TEST(ListRange, TheBodyMayRemoveTheRecordItIsGiven) {
  struct Case {
    bool backwards;
    int remove_when;  // remainder of the value modulo 2 that is removed; 2 removes all
    std::vector<int> left;
  };
  // For example, remove_when 1 going forward unlinks the odd values 1, 3 and 5 and leaves {2, 4};
  // remove_when 2 unlinks every record.
  const Case cases[] = {{false, 2, {}}, {true, 2, {}}, {false, 1, {2, 4}}, {true, 0, {1, 3, 5}}};
  for (const Case& c : cases) {
    Items items({1, 2, 3, 4, 5});
    std::vector<int> seen;
    auto visit = [&](Item* item) {
      seen.push_back(item->value);
      if (c.remove_when == 2 || item->value % 2 == c.remove_when) {
        NodeRemove(&item->link);
        // With its links nulled, the removed record would crash any walk that read them after the
        // body returned; the seen check below expects every record to be visited anyway.
        item->link = {nullptr, nullptr};  // as a freed record: its links are gone
      }
    };
    if (c.backwards)
      for (Item* item : ListRangeBackward<Item>(&items.list)) visit(item);
    else
      for (Item* item : ListRange<Item>(&items.list)) visit(item);
    EXPECT_EQ(seen, c.backwards ? (std::vector<int>{5, 4, 3, 2, 1}) : (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Walked(ListRange<Item>(&items.list)), c.left);
    EXPECT_EQ(ListIsEmpty(&items.list), c.left.empty());
  }
}

TEST(ListRange, ABreakEndsTheWalkAndAnInsertedNeighbourIsNotMet) {
  Items items({1, 2, 3});
  std::vector<int> seen;
  for (const Item* item : ListRange<Item>(&items.list)) {
    if (item->value == 3) break;
    seen.push_back(item->value);
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));

  // The record starts unlinked and holds 9.
  Item added{{}, 9};
  seen.clear();
  for (Item* item : ListRange<Item>(&items.list)) {
    seen.push_back(item->value);
    // Record 9 lands right after the current record, yet the expected order is 1, 2, 3, so the
    // walk must already have chosen record 2 before the body ran.
    if (item->value == 1) NodeInsertAfter(&item->link, &added.link);
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  // A fresh walk does meet the inserted record, in place: 1, 9, 2, 3.
  EXPECT_EQ(Walked(ListRange<Item>(&items.list)), (std::vector<int>{1, 9, 2, 3}));
}

}  // namespace
