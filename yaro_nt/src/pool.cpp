#include "pool.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <type_traits>

#include "anchor.h"
#include "os/shm.h"
#include "yaro/list_range.h"

namespace yaro {
namespace {

constexpr uint32_t kBigHeader = sizeof(ResourceHeader);

// Freed sub-blocks of the private pools are poisoned, so that a use after free there is
// caught. Headers stay readable: the free list lives in them. The public pool is not
// poisoned: the sanitizer's shadow is per process, and a block freed by one task and taken
// by another would stay poisoned in the first.
template <class Header>
void PoisonFree(Header* block, bool poison) {
  if (poison) ASAN_POISON_MEMORY_REGION(reinterpret_cast<uint8_t*>(block) + sizeof(Header), block->size - sizeof(Header));
}

template <class Header>
void Unpoison(Header* block, uint32_t size) {
  ASAN_UNPOISON_MEMORY_REGION(block, size);
}

template <class Header>
uint8_t* Start(Header* block) { return reinterpret_cast<uint8_t*>(block); }
template <class Header>
uint8_t* End(Header* block) { return reinterpret_cast<uint8_t*>(block) + block->size; }

// Takes `block` out of its free list. When it exceeds `needed` by one grain or more, the
// upper part stays free, in the block's place in the list.
template <class Header>
void TakeFromFreeList(Header* block, uint32_t needed, uint32_t grain) {
  if (block->size >= needed + grain) {
    auto* rest = reinterpret_cast<Header*>(Start(block) + needed);
    Unpoison(rest, sizeof(Header));
    *rest = Header{};
    rest->size = block->size - needed;
    NodeInsertAfter(&block->link, &rest->link);
    block->size = needed;
  }
  NodeRemove(&block->link);
  Unpoison(block, block->size);
}

template <class Header>
Header* FirstFit(YaroList* blocks, uint32_t needed, uint32_t grain) {
  for (ResourceHeader* big : ListRange<ResourceHeader>(blocks)) {
    if (big->size - kBigHeader < needed) continue;
    for (Header* block : ListRange<Header>(&big->children)) {
      if (block->size >= needed) {
        TakeFromFreeList(block, needed, grain);
        return block;
      }
    }
  }
  return nullptr;
}

// The first sub-block lies right behind the big block's header; in the small-block pool on
// the next 16-byte boundary, so that its user areas stay 16-byte aligned.
template <class Header>
constexpr uint32_t FirstOffset() {
  return std::is_same_v<Header, SmallBlockHeader> ? 64 : kBigHeader;
}

template <class Header>
void InitBigBlock(YaroList* pool, void* area, uint32_t size, bool poison) {
  auto* big = static_cast<ResourceHeader*>(area);
  *big = ResourceHeader{};
  ListNew(&big->children);
  big->id = kBigBlockId;
  big->size = size;
  auto* first = reinterpret_cast<Header*>(static_cast<uint8_t*>(area) + FirstOffset<Header>());
  *first = Header{};
  first->size = size - FirstOffset<Header>();
  ListAddTail(&big->children, &first->link);
  PoisonFree(first, poison);
  ListAddTail(pool, &big->link);
}

template <class Header>
void* Take(const PoolKind& pool, uint32_t needed, uint32_t grain) {
  PoolGuard guard;
  Header* block = FirstFit<Header>(pool.blocks, needed, grain);
  if (!block && pool.grows) {
    const uint64_t wanted = uint64_t{needed} + kBigHeader + std::max<uint32_t>(pool.growth, 65536);
    const uint64_t size = wanted - wanted % 65536;
    void* area = size <= UINT32_MAX ? os::PrivatePages(size) : nullptr;
    if (area) {
      InitBigBlock<Header>(pool.blocks, area, static_cast<uint32_t>(size), true);
      block = FirstFit<Header>(pool.blocks, needed, grain);
    }
  }
  return block;
}

ResourceHeader* BigBlockHolding(YaroList* blocks, const void* address) {
  const auto* at = static_cast<const uint8_t*>(address);
  for (ResourceHeader* big : ListRange<ResourceHeader>(blocks))
    if (at >= Start(big) + kBigHeader && at < End(big)) return big;
  return nullptr;
}

// Puts the block back into its big block's address-ordered free list, merging it with the
// free neighbours it touches.
template <class Header>
void GiveBack(ResourceHeader* big, Header* block, bool poison) {
  YaroList* free_list = &big->children;
  YaroNode* node = free_list->last;
  // Free blocks above the returned one: the one that starts where it ends is absorbed.
  while (!NodeIsHead(node) && Start(node) > Start(block)) {
    YaroNode* below = node->prev;
    if (Start(node) == End(block)) {
      block->size += reinterpret_cast<Header*>(node)->size;
      NodeRemove(node);
    }
    node = below;
  }
  if (NodeIsHead(node)) {
    ListAddHead(free_list, &block->link);
    PoisonFree(block, poison);
    return;
  }
  auto* lower = reinterpret_cast<Header*>(node);
  if (End(lower) == Start(block)) {
    lower->size += block->size;
    PoisonFree(lower, poison);
  } else {
    NodeInsertAfter(node, &block->link);
    PoisonFree(block, poison);
  }
}

struct ReturnTarget {
  YaroList* blocks;
  bool poison;
};

template <class Header>
bool Return(std::initializer_list<ReturnTarget> pools, void* block) {
  PoolGuard guard;
  for (const ReturnTarget& pool : pools) {
    if (!pool.blocks) continue;
    if (ResourceHeader* big = BigBlockHolding(pool.blocks, block)) {
      GiveBack(big, static_cast<Header*>(block), pool.poison);
      return true;
    }
  }
  return false;
}

}  // namespace

PoolKind PoolForKind(uint32_t kind) {
  ProcessState& process = Process();
  switch (kind & 0xFFFF) {
    case MEMF_LOCAL:
    case MEMF_LOCAL_ALT:
      return {&process.local_pool, false, true, process.local_growth};
    case MEMF_PUBLIC:
      if (!EnsureAttached()) return {};
      return {&TheAnchor()->public_pool, false, false, 0};
    case MEMF_GLOBAL:
    case MEMF_GLOBAL_MOVABLE:
    case MEMF_GLOBAL_SHARE:
      return {&process.global_pool, false, true, process.global_growth};
    case MEMF_SMALL:
      return {&process.small_pool, true, true, process.small_growth};
    default:
      return {};
  }
}

void* PoolTake(const PoolKind& pool, uint32_t needed) {
  if (!pool.blocks) return nullptr;
  return pool.small ? Take<SmallBlockHeader>(pool, needed, kSmallBlockGrain)
                    : Take<ResourceHeader>(pool, needed, kSubBlockGrain);
}

bool PoolReturn(void* block) {
  ProcessState& process = Process();
  YaroList* public_pool = Attached() ? &TheAnchor()->public_pool : nullptr;
  return Return<ResourceHeader>(
      {{&process.local_pool, true}, {public_pool, false}, {&process.global_pool, true}}, block);
}

bool PoolReturnSmall(void* block) {
  return Return<SmallBlockHeader>({{&Process().small_pool, true}}, block);
}

void PoolAddBigBlock(YaroList* pool, void* area, uint32_t size) {
  InitBigBlock<ResourceHeader>(pool, area, size, false);
}

}  // namespace yaro
