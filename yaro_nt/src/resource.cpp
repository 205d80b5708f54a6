// Resources: allocations with an owner, a child list and a free callback.
#include <cstring>

#include "anchor.h"
#include "pool.h"
#include "public_resource_internal.h"
#include "yaro/list_range.h"
#include "yaro/memory.h"

using namespace yaro;

namespace {

constexpr uint32_t kHeader = sizeof(ResourceHeader);
constexpr uint32_t kSmallHeader = sizeof(SmallBlockHeader);
// Rounded sizes above this are refused before the cast to uint32_t, so the cast can never
// truncate.
constexpr uint64_t kLargestBlock = 0xFFFF0000u;

ResourceHeader* HeaderOf(void* user) {
  return reinterpret_cast<ResourceHeader*>(static_cast<uint8_t*>(user) - kHeader);
}
void* UserOf(YaroNode* node) { return reinterpret_cast<uint8_t*>(node) + kHeader; }
// Reads the byte five bytes before the user pointer and treats it as the flags of a small block, a
// full header or a public resource alike; ResourceDelete and ResourceSetTags pick the block kind
// from it.
uint8_t FlagsByte(const void* user) { return static_cast<const uint8_t*>(user)[-5]; }

bool IsPublic(const void* address) {
  const auto word = reinterpret_cast<uintptr_t>(address);
  return word >= kFirstPublicBase && word < kPublicRangeEnd;
}

// Owner values 2 to 16 are tokens that are never dereferenced, and a resource given one stays
// unlinked.
bool IsReservedOwner(void* owner) {
  const auto word = reinterpret_cast<uintptr_t>(owner);
  return word >= 2 && word <= 16;
}

// Joins the task list for OWNER_TASK or the owner's child list otherwise, and sets RESF_LINKED so
// ResourceDelete knows to unlink it later.
void LinkToOwner(void* owner, ResourceHeader* header) {
  if (owner == OWNER_NONE || IsReservedOwner(owner)) return;
  YaroList* list;
  if (owner == OWNER_TASK) {
    list = &Process().task_resources;
  } else {
    // Small blocks and public resources have no child list to join.
    if (FlagsByte(owner) & (RESF_SMALL | RESF_PUBLIC_RESOURCE)) return;
    list = &HeaderOf(owner)->children;
  }
  ListAddHead(list, &header->link);
  header->flags |= RESF_LINKED;
}

void* CreateSmall(long size, uint32_t flags, long id) {
  // Adds the small header and rounds up to a multiple of 16, so a request that comes to 17 bytes
  // with its header takes 32; a negative size gets the header alone.
  const uint64_t wanted = size < 0 ? kSmallHeader : (uint64_t(size) + kSmallHeader + 15) / 16 * 16;
  if (wanted > kLargestBlock) return nullptr;
  auto* block = static_cast<SmallBlockHeader*>(PoolTake(PoolForKind(MEMF_SMALL), static_cast<uint32_t>(wanted)));
  if (!block) return nullptr;
  block->free_callback = nullptr;
  // Only the low 24 bits of id are kept, in three bytes; its sign survives only as
  // RESF_NEGATIVE_ID.
  const auto id_word = static_cast<uint32_t>(id);
  block->id[0] = static_cast<uint8_t>(id_word);
  block->id[1] = static_cast<uint8_t>(id_word >> 8);
  block->id[2] = static_cast<uint8_t>(id_word >> 16);
  block->flags = RESF_SMALL | (id < 0 ? RESF_NEGATIVE_ID : 0);
  void* user = block + 1;
  if (flags & MEMF_CLEAR) std::memset(user, 0, block->size - kSmallHeader);
  return user;
}

// Deletes only the children whose negative-id flag matches negative_ones, so ResourceDelete can
// free the two groups on either side of the free callback.
void DeleteChildren(ResourceHeader* header, bool negative_ones) {
  for (ResourceHeader* child : ListRange<ResourceHeader>(&header->children))
    if (((child->flags & RESF_NEGATIVE_ID) != 0) == negative_ones) ResourceDelete(UserOf(&child->link));
}

}  // namespace

namespace yaro {

void* ProcessRecordCreate(long size) {
  YaroList* records = ProcessRecords();
  // With a records list, the record is made unowned and put on that list by hand; without one, it
  // becomes a task resource.
  void* user = __ResourceCreate(records ? OWNER_NONE : OWNER_TASK, size, MEMF_PUBLIC | MEMF_CLEAR, 1);
  if (user && records) {
    ResourceHeader* header = HeaderOf(user);
    ListAddHead(records, &header->link);
    header->flags |= RESF_LINKED;
  }
  return user;
}

void DeadProcessRecordsFree(YaroList* records) {
  // A process killed while it changed the list may have left it damaged: the walk stays in
  // public memory and is bounded.
  int budget = 1 << 16;
  // At most 65535 nodes are freed, since --budget reaches 0 on the 65536th test; blocks go
  // straight back to the pool with no callbacks or child deletion, and the list is emptied
  // afterwards whatever remained on it.
  for (YaroNode* node = records->first; IsPublic(node) && !NodeIsEnd(node) && --budget > 0;) {
    YaroNode* next = node->next;
    auto* header = reinterpret_cast<ResourceHeader*>(node);
    header->flags = 0;
    PoolReturn(header);
    node = next;
  }
  ListNew(records);
}

}  // namespace yaro

void* __ResourceCreate(void* owner, long size, uint32_t flags, long id) {
  // A negative size counts as 0, and flag 0x4000 takes the small-block path, which never links to
  // the owner.
  if (size < 0) size = 0;
  if (flags & 0x4000) return CreateSmall(size, flags, id);
  const uint64_t needed = (uint64_t(size) + kHeader + kSubBlockGrain - 1) / kSubBlockGrain * kSubBlockGrain;
  if (needed > kLargestBlock) return nullptr;
  PoolKind pool = PoolForKind(flags);
  auto* header = static_cast<ResourceHeader*>(PoolTake(pool, static_cast<uint32_t>(needed)));
  if (!header) return nullptr;
  header->free_callback = nullptr;
  // Only the low 16 bits of id are stored; the sign is kept in RESF_NEGATIVE_ID.
  header->id = static_cast<uint16_t>(id);
  header->reserved = 0;
  header->flags = id < 0 ? RESF_NEGATIVE_ID : 0;
  ListNew(&header->children);
  void* user = UserOf(&header->link);
  if (flags & MEMF_CLEAR) std::memset(user, 0, header->size - kHeader);
  LinkToOwner(owner, header);
  return user;
}

void* MemAlloc(void* owner, int, long size, uint32_t flags) { return __ResourceCreate(owner, size, flags, 1); }

int MemFree(void* pointer) { return ResourceDelete(pointer); }

long MemAvail() { return 2000000; }

void* ResourceCreateTags(void* owner, int, long size, TagItem* tags) {
  // The defaults are cleared memory and id 0; RES_TAG_FLAGS replaces the flags whole, so clearing
  // stays only if they include MEMF_CLEAR, and a repeated tag's last value wins.
  uint32_t flags = MEMF_CLEAR;
  long id = 0;
  ResourceFreeCallback callback = nullptr;
  TagListWalk(tags, [&](uintptr_t tag, uintptr_t& value) {
    if (tag == RES_TAG_FLAGS) flags = static_cast<uint32_t>(value);
    if (tag == RES_TAG_ID) id = static_cast<long>(static_cast<intptr_t>(value));
    if (tag == RES_TAG_FREE_CALLBACK) callback = reinterpret_cast<ResourceFreeCallback>(value);
  });
  void* user = __ResourceCreate(owner, size, flags, id);
  if (user && callback) ResourceSet(user, RES_TAG_FREE_CALLBACK, callback);
  return user;
}

// Returns 1 for a null pointer and 0 otherwise; only RES_TAG_FREE_CALLBACK is heeded, and public
// resources ignore it.
int ResourceSetTags(void* pointer, TagItem* tags) {
  if (!pointer) return 1;
  TagListWalk(tags, [&](uintptr_t tag, uintptr_t& value) {
    if (tag != RES_TAG_FREE_CALLBACK) return;
    auto callback = reinterpret_cast<ResourceFreeCallback>(value);
    const uint8_t flags = FlagsByte(pointer);
    if (flags & RESF_SMALL)
      (static_cast<SmallBlockHeader*>(pointer) - 1)->free_callback = callback;
    else if (!(flags & RESF_PUBLIC_RESOURCE))
      HeaderOf(pointer)->free_callback = callback;
  });
  return 0;
}

// Null gives 0. A full resource frees its non-negative children, runs its callback, frees its
// negative-id children, unlinks itself if linked and clears its flags, so the callback still sees
// the negative-id children.
int ResourceDelete(void* pointer) {
  if (!pointer) return 0;
  const uint8_t flags = FlagsByte(pointer);
  if (flags & RESF_SMALL) {
    auto* block = static_cast<SmallBlockHeader*>(pointer) - 1;
    if (block->free_callback) block->free_callback(pointer);
    PoolReturnSmall(block);
    return 0;
  }
  if (flags & RESF_PUBLIC_RESOURCE) {
    PublicResourceRelease(pointer);
    return 0;
  }
  ResourceHeader* header = HeaderOf(pointer);
  DeleteChildren(header, false);
  if (header->free_callback) header->free_callback(pointer);
  DeleteChildren(header, true);
  if (header->flags & RESF_LINKED) NodeRemove(&header->link);
  header->flags = 0;
  PoolReturn(header);
  return 0;
}

// Each delete unlinks the first entry, so every list shrinks until it is empty; a null records
// list is skipped.
void ResourceFreeAll() {
  // The process's own records go with its task resources, as they would without a slot.
  for (YaroList* list : {&Process().task_resources, ProcessRecords()})
    while (list && !ListIsEmpty(list)) ResourceDelete(UserOf(list->first));
}

// Returns -2 without a record and -1 when the pool has no block list; under the guard each big
// block's payload adds to total, each entry on its children list counts as a free piece, and
// in_use is total minus free.
int MemStats(MemStatsRecord* record, uint32_t kind) {
  if (!record) return -2;
  PoolKind pool = PoolForKind(kind);
  if (!pool.blocks) return -1;
  uint32_t largest = 0, total = 0, free = 0, big_blocks = 0, free_blocks = 0;
  {
  PoolGuard guard;
  for (ResourceHeader* big : ListRange<ResourceHeader>(pool.blocks)) {
    ++big_blocks;
    total += big->size - kHeader;
    for (YaroNode* f : ListRange<YaroNode>(&big->children)) {
      // A free piece's size is read from a small or a full header, to match the pool's kind.
      const uint32_t size = pool.small ? reinterpret_cast<SmallBlockHeader*>(f)->size
                                       : reinterpret_cast<ResourceHeader*>(f)->size;
      ++free_blocks;
      free += size;
      if (size > largest) largest = size;
    }
  }
  }
  record->largest_free = largest;
  record->total = total;
  record->free = free;
  record->in_use = total - free;
  record->big_blocks = big_blocks;
  record->free_blocks = free_blocks;
  return 0;
}
