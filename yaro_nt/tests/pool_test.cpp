/*
 * Exercises the memory pools through MemAlloc, MemFree and MemStats, reading block sizes from the
 * header that sits just before each user area. A block's size is its request plus one header,
 * rounded up to 64 bytes, or to 16 in the small pool. Most tests compare a pool's statistics
 * before and after, so each one frees what it took and leaves the pool as it found it. Growth is
 * checked for the local and global pools, and so is the public pool's refusal to grow.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "pool_stats.h"
#include "yaro_nt.h"

namespace {

constexpr uint32_t kHeader = sizeof(ResourceHeader);

// Steps back one header from a user pointer, so it is meaningful only for pointers that MemAlloc
// returned.
ResourceHeader* HeaderOf(void* user) { return reinterpret_cast<ResourceHeader*>(static_cast<char*>(user) - kHeader); }

MemStatsRecord Stats(uint32_t kind) { return PoolStats(kind); }

TEST(Pool, SizesRoundToTheGrainAndZeroBytesGetADistinctBlock) {
  void* a = MemAlloc(OWNER_NONE, 0, 0, MEMF_PUBLIC);
  void* b = MemAlloc(OWNER_NONE, 0, 0, MEMF_PUBLIC);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // Even a zero-byte request gets a full 64-byte block, because the header alone still has to fit.
  EXPECT_EQ(HeaderOf(a)->size, 64u);
  // This is one byte more than a 64-byte block can hold next to its header: request plus kHeader
  // comes to 65, which rounds up to 128.
  void* c = MemAlloc(OWNER_NONE, 0, 64 - kHeader + 1, MEMF_LOCAL);
  EXPECT_EQ(HeaderOf(c)->size, 128u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 16, 0u) << "user areas are 16-byte aligned";
  for (void* p : {a, b, c}) MemFree(p);
}

TEST(Pool, ClearFlagZeroesAndPublicBlocksLieInThePublicRange) {
  auto* block = static_cast<unsigned char*>(MemAlloc(OWNER_NONE, 0, 500, MEMF_PUBLIC | MEMF_CLEAR));
  ASSERT_NE(block, nullptr);
  // The block must lie at or above kFirstPublicBase and below 4 GiB.
  EXPECT_GE(reinterpret_cast<uintptr_t>(block), kFirstPublicBase);
  EXPECT_LT(reinterpret_cast<uintptr_t>(block), uintptr_t{1} << 32);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(block[i], 0) << i;
  MemFree(block);
}

TEST(Pool, UnknownKindFails) {
  // Kinds 2 and 0x1234 are refused. MemStats returns -1 for an unknown kind and -2 for a null
  // record.
  EXPECT_EQ(MemAlloc(OWNER_NONE, 0, 16, 2), nullptr);
  EXPECT_EQ(MemAlloc(OWNER_NONE, 0, 16, 0x1234), nullptr);
  MemStatsRecord stats;
  EXPECT_EQ(MemStats(&stats, 3), -1);
  EXPECT_EQ(MemStats(nullptr, MEMF_PUBLIC), -2);
}

// Frees three neighbours in the order middle, lower, upper: they end as one free block.
TEST(Pool, NeighboursMergeWhateverTheOrder) {
  for (uint32_t kind : {MEMF_LOCAL, MEMF_PUBLIC, MEMF_GLOBAL}) {
    SCOPED_TRACE(kind);
    // 1000 plus the header rounds up to 1088, which is 17 grains of 64, as the ASSERT below
    // confirms.
    constexpr long kSize = 1000;  // 1088-byte sub-blocks
    void* a = MemAlloc(OWNER_NONE, 0, kSize, kind);
    void* b = MemAlloc(OWNER_NONE, 0, kSize, kind);
    void* c = MemAlloc(OWNER_NONE, 0, kSize, kind);
    // guard keeps c's upper neighbour allocated, so the merged run cannot join free space above it
    // and the free-block count moves by exactly one.
    void* guard = MemAlloc(OWNER_NONE, 0, kSize, kind);
    const uint32_t block = HeaderOf(a)->size;
    ASSERT_EQ(block, 1088u);
    ASSERT_EQ(static_cast<char*>(b), static_cast<char*>(a) + block);
    ASSERT_EQ(static_cast<char*>(c), static_cast<char*>(b) + block);
    const uint32_t free_blocks = Stats(kind).free_blocks;
    // b on its own becomes one new free block. a then merges up into it, and c merges down into
    // the run, so the count stays at +1 while a's header grows to 2 and then 3 blocks.
    MemFree(b);
    EXPECT_EQ(Stats(kind).free_blocks, free_blocks + 1);
    MemFree(a);
    EXPECT_EQ(Stats(kind).free_blocks, free_blocks + 1);
    EXPECT_EQ(HeaderOf(a)->size, 2 * block);
    MemFree(c);
    EXPECT_EQ(Stats(kind).free_blocks, free_blocks + 1);
    EXPECT_EQ(HeaderOf(a)->size, 3 * block);
    // The freed run is taken again, split from its start.
    void* again = MemAlloc(OWNER_NONE, 0, kSize, kind);
    EXPECT_EQ(again, a);
    MemFree(again);
    MemFree(guard);
  }
}

// The largest request that fits takes the whole largest free block (a rest below 64 bytes is
// never split off); one byte more fails and leaves the pool as it was.
TEST(Pool, LargestFreeBlockFitsExactlyAndOneByteMoreFails) {
  const MemStatsRecord before = Stats(MEMF_PUBLIC);
  ASSERT_GT(before.largest_free, kHeader);
  // Rounds the largest free block down to a grain and takes off one header. For example, a
  // largest_free of 1000 gives 960 - kHeader; one byte more needs a further grain and no longer
  // fits.
  const long fitting = (before.largest_free & ~63u) - kHeader;
  EXPECT_EQ(MemAlloc(OWNER_NONE, 0, fitting + 1, MEMF_PUBLIC), nullptr);
  const MemStatsRecord unchanged = Stats(MEMF_PUBLIC);
  EXPECT_EQ(unchanged.free, before.free);
  EXPECT_EQ(unchanged.free_blocks, before.free_blocks);
  void* all = MemAlloc(OWNER_NONE, 0, fitting, MEMF_PUBLIC);
  ASSERT_NE(all, nullptr);
  // free drops by all of largest_free, not by the rounded size, because the leftover below 64
  // bytes stays inside the block that was taken.
  EXPECT_EQ(Stats(MEMF_PUBLIC).free, before.free - before.largest_free);
  MemFree(all);
  EXPECT_EQ(Stats(MEMF_PUBLIC).free, before.free);
}

TEST(Pool, PublicPoolNeverGrowsLocalPoolDoes) {
  const MemStatsRecord public_before = Stats(MEMF_PUBLIC);
  EXPECT_EQ(MemAlloc(OWNER_NONE, 0, 64L << 20, MEMF_PUBLIC), nullptr);
  // big_blocks is unchanged, so the failed 64 MB request added no memory to the public pool.
  EXPECT_EQ(Stats(MEMF_PUBLIC).big_blocks, public_before.big_blocks);

  const MemStatsRecord local_before = Stats(MEMF_LOCAL);
  void* big = MemAlloc(OWNER_NONE, 0, 200000, MEMF_LOCAL);
  ASSERT_NE(big, nullptr);
  const MemStatsRecord local_after = Stats(MEMF_LOCAL);
  EXPECT_EQ(local_after.big_blocks, local_before.big_blocks + 1);
  // (N + header + growth) rounded down to 64 KB.
  const uint32_t n = HeaderOf(big)->size;
  // For instance, if n + kHeader were 200096, adding 65536 gives 265632, and rounding down to 64
  // KB gives 262144.
  const uint32_t grown = (n + kHeader + 65536) / 65536 * 65536;
  EXPECT_EQ(local_after.total - local_before.total, grown - kHeader);
  MemFree(big);
}

TEST(Pool, GrowthSizeIsARuntimeVariable) {
  // SystemVarableGet returns a pointer to the live variable, so the value read through it changes
  // after SystemVarableSet. Its default is 65536.
  auto* growth = reinterpret_cast<uint32_t*>(SystemVarableGet(SYSVAR_GLOBAL_GROWTH));
  ASSERT_NE(growth, nullptr);
  EXPECT_EQ(*growth, 65536u);
  ASSERT_EQ(SystemVarableSet(SYSVAR_GLOBAL_GROWTH, 1 << 20), 0);
  EXPECT_EQ(*growth, 1u << 20);
  const MemStatsRecord before = Stats(MEMF_GLOBAL);
  void* block = MemAlloc(OWNER_NONE, 0, 100, MEMF_GLOBAL);
  // The 2 MB request is larger than the 1 MB growth step, so the pool must grow by at least that
  // step.
  void* spill = MemAlloc(OWNER_NONE, 0, 2 << 20, MEMF_GLOBAL);
  ASSERT_NE(block, nullptr);
  ASSERT_NE(spill, nullptr);
  EXPECT_GE(Stats(MEMF_GLOBAL).total - before.total, 1u << 20);
  MemFree(block);
  MemFree(spill);
  // An unknown variable number is refused with -1.
  EXPECT_EQ(SystemVarableSet(959, 5), -1);
  // Puts the default back so that later tests see 65536 growth again.
  SystemVarableSet(SYSVAR_GLOBAL_GROWTH, 65536);
}

TEST(Pool, SmallBlocksUseTheirOwnPoolAndGrain) {
  // Taking and freeing one block forces the small pool to create its first big block, so the
  // figures in before already include that growth.
  MemFree(MemAlloc(OWNER_NONE, 0, 1, MEMF_SMALL));  // the pool's first big block
  const MemStatsRecord before = Stats(MEMF_SMALL);
  void* a = MemAlloc(OWNER_NONE, 0, 1, MEMF_SMALL | MEMF_CLEAR);
  void* b = MemAlloc(OWNER_NONE, 0, 1, MEMF_SMALL);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The byte five below the user area holds the block's flags, and RESF_SMALL marks a block from
  // the small pool.
  EXPECT_EQ(static_cast<unsigned char*>(a)[-5] & RESF_SMALL, RESF_SMALL);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 48) << "1 byte + 32-byte header, in 16s";
  MemFree(a);
  MemFree(b);
  EXPECT_EQ(Stats(MEMF_SMALL).free, before.free);
  EXPECT_EQ(Stats(MEMF_SMALL).free_blocks, before.free_blocks);
}

// MemAvail reports the same constant whatever the pools hold.
TEST(Pool, MemAvailIsFixed) { EXPECT_EQ(MemAvail(), 2000000); }

}  // namespace
