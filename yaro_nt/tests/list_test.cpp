/*
 * Tests the YaroList header's empty layout and that the add, insert and remove calls keep the
 * forward and backward links in step. Values walks first-to-end or last-to-head and reads each
 * node as the Item that starts with it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "yaro/list.h"

namespace {

struct Item {
  YaroNode node;
  int value;
};

// The forward walk stops at the node NodeIsEnd reports, and the backward walk at the node
// NodeIsHead reports. The cast is valid only because the node is Item's first member.
std::vector<int> Values(YaroList* list, bool backwards = false) {
  std::vector<int> out;
  if (!backwards)
    for (YaroNode* n = list->first; !NodeIsEnd(n); n = n->next) out.push_back(reinterpret_cast<Item*>(n)->value);
  else
    for (YaroNode* n = list->last; !NodeIsHead(n); n = n->prev) out.push_back(reinterpret_cast<Item*>(n)->value);
  return out;
}

TEST(YaroList, EmptyHeaderPointsAtItself) {
  YaroList list;
  ListNew(&list);
  EXPECT_EQ(list.zero, nullptr);
  // In an empty list, first points at the header's zero field and last at the header itself, so
  // the header serves as both the end marker and the head marker.
  EXPECT_EQ(reinterpret_cast<void*>(list.first), reinterpret_cast<void*>(&list.zero));
  EXPECT_EQ(reinterpret_cast<void*>(list.last), reinterpret_cast<void*>(&list));
  EXPECT_TRUE(ListIsEmpty(&list));
  EXPECT_TRUE(Values(&list).empty());
}

TEST(YaroList, AddInsertRemoveKeepBothDirections) {
  YaroList list;
  ListNew(&list);
  Item a{{}, 1}, b{{}, 2}, c{{}, 3}, d{{}, 4}, e{{}, 5};
  // The steps build 5, 1, 2, 3, 4: b alone, a before it, d at the tail, c after b, and e before a,
  // which makes e the new first record.
  ListAddTail(&list, &b.node);
  ListAddHead(&list, &a.node);
  ListAddTail(&list, &d.node);
  NodeInsertAfter(&b.node, &c.node);
  NodeInsertBefore(&a.node, &e.node);
  EXPECT_EQ(Values(&list), (std::vector<int>{5, 1, 2, 3, 4}));
  EXPECT_EQ(Values(&list, true), (std::vector<int>{4, 3, 2, 1, 5}));
  // Removing the first record, the last and a middle one leaves 1, 3, checked in both directions.
  NodeRemove(&e.node);
  NodeRemove(&d.node);
  NodeRemove(&b.node);
  EXPECT_EQ(Values(&list), (std::vector<int>{1, 3}));
  EXPECT_EQ(Values(&list, true), (std::vector<int>{3, 1}));
  NodeRemove(&a.node);
  NodeRemove(&c.node);
  EXPECT_TRUE(ListIsEmpty(&list));
}

}  // namespace
