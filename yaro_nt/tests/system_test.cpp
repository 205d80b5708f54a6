/*
 * Checks the system queries and the layout of shared memory. SystemInfoGet walks a tag list and
 * writes each known tag's answer into its value: TAG_MORE continues in another list, while
 * TAG_INCLUDE visits a list and then comes back. System variables expose the anchor segment and
 * the public pool. DosAllocSharedMem and PublicSegmentAdd map named segments at fixed bases, and
 * these segments are chained through SegmentHeader records. The addresses are compared exactly, so
 * the tests depend on every segment being mapped at its recorded base.
 */
#include <gtest/gtest.h>

#include "yaro_nt.h"

namespace {

TEST(System, InfoFollowsContinuedListsAndSkipsUnknownTags) {
  TagItem second[] = {{SYSINFO_ATTACHED, 12345}, {TAG_DONE, 0}};
  // Tag 4242 is not known, so its value 5 must come back untouched; TAG_MORE carries the address
  // of the next list, and the walk stops at that list's TAG_DONE.
  TagItem first[] = {{SYSINFO_ARCHITECTURE, 777}, {4242, 5}, {TAG_MORE, reinterpret_cast<uintptr_t>(second)}};
  EXPECT_EQ(SystemInfoGet(first), 0);
  EXPECT_EQ(first[0].value, 9u) << "x86-64";
  EXPECT_EQ(first[1].value, 5u);
  EXPECT_EQ(second[0].value, SystemVarableGet(SYSVAR_ATTACH_COUNT));
  EXPECT_GE(second[0].value, 1u);
}

TEST(System, IncludedListsReturnAndMemoryFiguresAreSane) {
  TagItem included[] = {{SYSINFO_PHYS_TOTAL, 0}, {SYSINFO_PHYS_AVAIL, 0}, {TAG_DONE, 0}};
  // After the included list the walk returns to this list, so SYSINFO_MEMORY_LOAD's 1000 is
  // overwritten with a load of at most 100, and SYSINFO_BUILD is filled in too.
  TagItem list[] = {{SYSINFO_PLATFORM, 0},
                    {TAG_INCLUDE, reinterpret_cast<uintptr_t>(included)},
                    {SYSINFO_MEMORY_LOAD, 1000},
                    {SYSINFO_BUILD, 0},
                    {TAG_DONE, 0}};
  SystemInfoGet(list);
  EXPECT_EQ(list[0].value, 2u);
  EXPECT_GT(included[0].value, 0u);
  EXPECT_LE(included[1].value, included[0].value);
  EXPECT_LE(list[2].value, 100u);
  EXPECT_GT(list[3].value, 0u);
}

TEST(System, VariablesPointAtTheAnchor) {
  // The anchor variable points just past the anchor segment's header, and the pool's first block
  // sits just past the first public segment's header and spans the rest of that segment.
  EXPECT_EQ(SystemVarableGet(SYSVAR_ANCHOR), kAnchorBase + kSegmentHeaderSize);
  EXPECT_EQ(SystemVarableGet(SYSVAR_CREATOR_VERSION), 0x600u);
  EXPECT_EQ(SystemVarableGet(SYSVAR_OLDEST_VERSION), 0x600u);
  auto* pool = reinterpret_cast<YaroList*>(SystemVarableGet(SYSVAR_PUBLIC_POOL));
  ASSERT_NE(pool, nullptr);
  EXPECT_FALSE(ListIsEmpty(pool));
  auto* first_block = reinterpret_cast<ResourceHeader*>(pool->first);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first_block), kFirstPublicBase + kSegmentHeaderSize);
  EXPECT_EQ(first_block->size, kFirstPublicSize - kSegmentHeaderSize);
  EXPECT_EQ(first_block->id, kBigBlockId);
  // A variable number that names nothing reads as 0.
  EXPECT_EQ(SystemVarableGet(949), 0u);
  // The anchor segment starts with a header that names both itself and the next segment in the
  // chain.
  const auto* chain = reinterpret_cast<const SegmentHeader*>(kAnchorBase);
  EXPECT_EQ(chain->own_base, kAnchorBase);
  EXPECT_STREQ(chain->own_name, "YARO_ANCHOR_DATA");
  EXPECT_EQ(chain->next_base, kFirstPublicBase);
  EXPECT_STREQ(chain->next_name, "YARO_PUBLIC_MEMORY");
}

TEST(System, WinInstanceIsKept) {
  int marker;
  EXPECT_EQ(TaskSaveWinInstance(&marker), 0);
  EXPECT_EQ(TaskGetWinInstance(), &marker);
}

TEST(System, SharedSegmentsRefuseAnAddressThatIsNotFree) {
  void* address = reinterpret_cast<void*>(kFirstPublicBase + kSegmentHeaderSize);
  // The first public segment's address is taken: a new object cannot be mapped there.
  EXPECT_EQ(DosAllocSharedMem(&address, "Someone else", 65536, 15), 1 - 2);
  // A failed mapping also writes nullptr back through the address argument.
  EXPECT_EQ(address, nullptr);
  // Opening an existing segment maps it at its recorded base, which this process already uses.
  void* existing = nullptr;
  EXPECT_EQ(DosAllocSharedMem(&existing, "YARO_PUBLIC_MEMORY", 0, 15), -1);
  EXPECT_EQ(existing, nullptr);
  void* missing = nullptr;
  // A name no segment has also gives -1.
  EXPECT_EQ(DosAllocSharedMem(&missing, "No such segment", 0, 15), -1);
}

TEST(System, PublicSegmentsChainAndFeedThePublicPool) {
  MemStatsRecord before{}, after{};
  MemStats(&before, MEMF_PUBLIC);
  // A 1 MiB segment is placed right after the first public segment and chained from its header.
  // Its space, less its own header and one ResourceHeader, joins the pool as one more big block,
  // so total grows by 1048576 - kSegmentHeaderSize - sizeof(ResourceHeader).
  void* area = PublicSegmentAdd(1 << 20);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(area), kFirstPublicBase + kFirstPublicSize + kSegmentHeaderSize);
  MemStats(&after, MEMF_PUBLIC);
  EXPECT_EQ(after.big_blocks, before.big_blocks + 1);
  EXPECT_EQ(after.total - before.total, (1u << 20) - kSegmentHeaderSize - sizeof(ResourceHeader));
  // A 900000-byte public allocation is expected to succeed once the new segment has joined the
  // pool.
  void* big = MemAlloc(OWNER_NONE, 0, 900000, MEMF_PUBLIC);
  EXPECT_NE(big, nullptr);
  const auto* first = reinterpret_cast<const SegmentHeader*>(kFirstPublicBase);
  EXPECT_EQ(first->next_base, kFirstPublicBase + kFirstPublicSize);
  EXPECT_STREQ(first->next_name, "YARO_PUBLICMEM_21200000");
  MemFree(big);
}

}  // namespace
