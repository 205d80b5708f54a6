// The pools' first-fit allocator over big blocks and their free sub-blocks.
#pragma once
#include <cstdint>

#include "yaro/list.h"
#include "yaro/memory.h"

namespace yaro {

struct PoolKind {
  YaroList* blocks;      // null: no such pool
  bool small;            // the small-block pool
  bool grows;            // false for the public pool
  uint32_t growth;       // growth size for new big blocks
};

PoolKind PoolForKind(uint32_t kind);

// Takes a sub-block of at least `needed` bytes (a multiple of the pool's grain); null when
// none fits and the pool cannot grow. Called without the pool lock.
void* PoolTake(const PoolKind& pool, uint32_t needed);
// Gives a sub-block back to the pool whose big block holds it; false when none does.
bool PoolReturn(void* block);
bool PoolReturnSmall(void* block);

}  // namespace yaro
