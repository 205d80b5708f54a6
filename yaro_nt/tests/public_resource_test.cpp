/*
 * Tests blocks taken from the public resource sections, and the public pointers, made of a tag and
 * an offset, that stand for addresses in them. Freed neighbouring blocks merge, and a request too
 * large for the existing sections gets a new section with its own tag. Lists here link their nodes
 * through public pointers rather than plain addresses.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "yaro_nt.h"

namespace {

TEST(PublicResource, BlocksAreWholeMultiplesAndMergeBack) {
  auto* a = static_cast<unsigned char*>(PublicResourceCreate(0, 100));
  auto* b = static_cast<unsigned char*>(PublicResourceCreate(0, 300));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The byte five below the user area holds the flags; the four bytes just below it hold the
  // block's size.
  EXPECT_EQ(a[-5], RESF_PUBLIC_RESOURCE);
  uint32_t size;
  std::memcpy(&size, a - 4, 4);
  // A 100-byte request takes a 256-byte block, and b starts right at its end.
  EXPECT_EQ(size, 256u);
  EXPECT_EQ(b - a, 256) << "the second block follows the first";
  _PUBLICPOINTER pair{};
  ASSERT_EQ(PublicPointerFind(&pair, b), 0);
  // The tag of a public resource pointer has its top bit set, and the pair converts back to the
  // same address.
  EXPECT_NE(pair.tag & 0x80000000u, 0u);
  EXPECT_EQ(PublicPointerAddress(pair), b);
  ResourceDelete(a);
  ResourceDelete(b);
  // Everything merged: the same space is handed out again from its start.
  auto* again = static_cast<unsigned char*>(PublicResourceCreate(0, 500));
  // After a and b are both freed and merged, a 500-byte request is served from a's address.
  EXPECT_EQ(again, a);
  ResourceDelete(again);
}

TEST(PublicResource, ASectionIsAddedWhenNoneFits) {
  // 6 MB does not fit in any existing section, so a new section with its own tag is added.
  void* huge = PublicResourceCreate(0, 6u << 20);
  ASSERT_NE(huge, nullptr);
  _PUBLICPOINTER pair{};
  ASSERT_EQ(PublicPointerFind(&pair, huge), 0);
  void* small = PublicResourceCreate(0, 10);
  _PUBLICPOINTER small_pair{};
  PublicPointerFind(&small_pair, small);
  EXPECT_NE(small_pair.tag, pair.tag) << "small blocks still come from the first section";
  ResourceDelete(huge);
  ResourceDelete(small);
  EXPECT_EQ(PublicPointerOpen(pair), 0);
  EXPECT_EQ(PublicPointerClose(pair), 0);
}

TEST(PublicResource, ListsLinkedByPublicPointers) {
  _PUBLIC_MEMORY_BLOCK block{};
  // The 70000-byte request is rounded up to 131072, which is two 64 KB units.
  ASSERT_EQ(PublicMemoryAdd(&block, 70000), 0);
  EXPECT_EQ(block.size, 131072u);
  auto* nodes = static_cast<PublicNode*>(block.address);
  PublicList list;
  PListNew(&list);
  // Adding after null puts the node at the head. Adding nodes[1] after nodes[0] places it between
  // nodes[0] and nodes[2].
  PNodeAddAfter(&list, nullptr, &nodes[0]);
  PNodeAddAfter(&list, &nodes[0], &nodes[2]);
  PNodeAddAfter(&list, &nodes[0], &nodes[1]);
  EXPECT_EQ(list.count, 3u);
  EXPECT_EQ(PNodeNext(&list, nullptr), &nodes[0]);
  EXPECT_EQ(PNodeNext(&list, &nodes[0]), &nodes[1]);
  EXPECT_EQ(PNodeNext(&list, &nodes[1]), &nodes[2]);
  EXPECT_EQ(PNodeNext(&list, &nodes[2]), nullptr);
  PNodeRemove(&list, &nodes[1]);
  EXPECT_EQ(PNodeNext(&list, &nodes[0]), &nodes[2]);
  // list.last is a public pointer, and the pair {0, 0} converts to null.
  EXPECT_EQ(PublicPointerAddress(list.last), &nodes[2]);
  EXPECT_EQ(PublicPointerAddress({0, 0}), nullptr);
}

}  // namespace
