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

void* MemAlloc(void* owner, int reserved, long size, uint32_t flags);
int MemFree(void* pointer);
long MemAvail();
int MemStats(MemStatsRecord* record, uint32_t kind);

void* ResourceCreateTags(void* owner, int reserved, long size, TagItem* tags);
template <class... Tags>
void* ResourceCreate(void* owner, int reserved, long size, Tags... tags) {
  auto list = yaro_detail::TagArray(tags...);
  return ResourceCreateTags(owner, reserved, size, list.data());
}
void* __ResourceCreate(void* owner, long size, uint32_t flags, long id);
int ResourceSetTags(void* pointer, TagItem* tags);
template <class... Tags>
int ResourceSet(void* pointer, Tags... tags) {
  auto list = yaro_detail::TagArray(tags...);
  return ResourceSetTags(pointer, list.data());
}
int ResourceDelete(void* pointer);
void ResourceFreeAll();
