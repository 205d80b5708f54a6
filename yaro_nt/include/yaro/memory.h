// Public memory, the four allocation pools and resources (allocations with owners).
#pragma once
#include <cstddef>
#include <cstdint>

#include "yaro/list.h"
#include "yaro/tags.h"

// Memory kinds: the low 16 bits of an allocation's flags choose the pool.
constexpr uint32_t MEMF_LOCAL = 0;
constexpr uint32_t MEMF_LOCAL_ALT = 8;
constexpr uint32_t MEMF_PUBLIC = 1;
constexpr uint32_t MEMF_GLOBAL = 4;
constexpr uint32_t MEMF_GLOBAL_MOVABLE = 0x8000;
constexpr uint32_t MEMF_GLOBAL_SHARE = 0x8004;
constexpr uint32_t MEMF_SMALL = 0x4008;
constexpr uint32_t MEMF_CLEAR = 0x10000;

// Owners of a new resource, besides the user pointer of another resource.
inline void* const OWNER_NONE = nullptr;
inline void* const OWNER_TASK = reinterpret_cast<void*>(1);  // the task resource list

// Resource tags (ResourceCreate, ResourceSet).
constexpr uintptr_t RES_TAG_FLAGS = 11;
constexpr uintptr_t RES_TAG_ID = 12;
constexpr uintptr_t RES_TAG_FREE_CALLBACK = 13;

using ResourceFreeCallback = void (*)(void* user);

// The header in front of every allocation of the local, public and global pools. Big blocks
// carry the same header: their free sub-blocks hang on the child list.
struct ResourceHeader {
  YaroNode link;  // in a free list, an owner's child list, or (big blocks) the pool list
  YaroList children;
  ResourceFreeCallback free_callback;
  uint16_t id;
  uint8_t reserved;
  uint8_t flags;
  uint32_t size;  // of the sub-block including this header
};
static_assert(sizeof(ResourceHeader) == 56);

// The smaller header of the small-block pool. Its flags byte also lies 5 bytes before the
// user pointer, which is how a deletion tells the kinds apart.
struct SmallBlockHeader {
  YaroNode link;  // in the free list while free
  ResourceFreeCallback free_callback;
  uint8_t id[3];
  uint8_t flags;
  uint32_t size;
};
static_assert(sizeof(SmallBlockHeader) == 32);

constexpr uint8_t RESF_LINKED = 0x01;
constexpr uint8_t RESF_PUBLIC_RESOURCE = 0x20;
constexpr uint8_t RESF_SMALL = 0x40;
constexpr uint8_t RESF_NEGATIVE_ID = 0x80;

constexpr uint32_t kSubBlockGrain = 64;
constexpr uint32_t kSmallBlockGrain = 16;
constexpr uint16_t kBigBlockId = 12;

// Filled by MemStats; words 0 to 2 are left untouched.
struct MemStatsRecord {
  uint32_t word0, word1, word2;
  uint32_t largest_free;
  uint32_t total;
  uint32_t free;
  uint32_t in_use;
  uint32_t big_blocks;
  uint32_t free_blocks;
};

// Allocates `size` bytes (negative counts as 0) from the pool the low 16 bits of `flags` choose
// (MEMF_LOCAL, MEMF_PUBLIC, MEMF_GLOBAL..., MEMF_SMALL), cleared with MEMF_CLEAR. The block is a
// resource of id 1 owned by `owner`: OWNER_NONE (nobody: the caller frees it), OWNER_TASK (freed
// by ResourceFreeAll at close-down) or another resource's user pointer (freed with it; a small
// block or a public resource cannot own others, so the block then has no owner). A small block
// (MEMF_SMALL) never joins an owner: the caller always frees it. Public blocks
// lie at the same address in every attached process; asking for one attaches the process.
// Null when the pool is unknown, exhausted (the public pool does not grow) or the process
// cannot attach.
void* MemAlloc(void* owner, int reserved, long size, uint32_t flags);
// ResourceDelete: frees the block with everything it owns. 0.
int MemFree(void* pointer);
// A fixed 2,000,000: the pools grow on demand, so there is no figure to give.
long MemAvail();
// Fills the record's figures for the pool of `kind` (as MemAlloc's flags): bytes in its big
// blocks, free, in use, the largest free sub-block, and the counts of big and free blocks. 0, -1
// for an unknown pool (or a public one without attaching), -2 for a null record.
int MemStats(MemStatsRecord* record, uint32_t kind);

// MemAlloc with tags: RES_TAG_FLAGS (default MEMF_CLEAR), RES_TAG_ID (the resource id; a
// negative id makes the resource freed after its owner's free callback instead of before) and
// RES_TAG_FREE_CALLBACK (called with the user pointer just before the resource is freed).
void* ResourceCreateTags(void* owner, int reserved, long size, TagItem* tags);
template <class... Tags>
void* ResourceCreate(void* owner, int reserved, long size, Tags... tags) {
  auto list = yaro_detail::TagArray(tags...);
  return ResourceCreateTags(owner, reserved, size, list.data());
}
// MemAlloc with the resource id given; flag 0x4000 takes the block from the small pool.
void* __ResourceCreate(void* owner, long size, uint32_t flags, long id);
// Sets the free callback (RES_TAG_FREE_CALLBACK; other tags are ignored) of a resource; a
// public resource keeps none. 0, or 1 for null.
int ResourceSetTags(void* pointer, TagItem* tags);
template <class... Tags>
int ResourceSet(void* pointer, Tags... tags) {
  auto list = yaro_detail::TagArray(tags...);
  return ResourceSetTags(pointer, list.data());
}
// Frees a resource: first the resources it owns with non-negative ids, then its free callback
// runs, then the owned ones with negative ids go, then the block itself returns to its pool.
// The pointer must be one the runtime handed out and not freed yet; null is ignored. 0.
int ResourceDelete(void* pointer);
// Frees every resource owned by OWNER_TASK in this process (the runtime's close-down does this).
void ResourceFreeAll();
