// The public-resource scheme: sections that each process maps at an address of its own,
// blocks in them described by nodes of a shared node pool, and public pointers
// (offset, section tag) that every process resolves through its local handle table.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "anchor.h"
#include "os/process.h"
#include "os/shm.h"
#include "public_resource_internal.h"
#include "yaro/memory.h"
#include "yaro/public_resource.h"

namespace yaro {
namespace {

// The sections table and each process's local handle table both have this many entries, so one
// process can map at most this many sections, the table's own section included.
constexpr int kSections = 1024;
constexpr uint32_t kNodePoolRecords = 65536;
constexpr uint32_t kNodePoolSize = kNodePoolRecords * sizeof(PublicNode);
constexpr uint32_t kFirstSectionSize = 4u << 20;
constexpr uint32_t kSectionGrain = 65536;
// Set in every tag, so a section's tag is never 0 even though a zero public pointer means null;
// the table entry keeps the handle without it.
constexpr uint32_t kTagBit = 0x80000000u;
// Only sections with this flag are carved into blocks by TakeBlock; the node pool's section is
// added with flags 0 so it is never handed out.
constexpr uint32_t kHoldsPublicResources = 0x1;

// One shared record per section: blocks lists its pieces as nodes in address order, each free or
// used.
struct SectionEntry {
  PublicList blocks;
  uint32_t handle;
  int32_t creator_pid;
  uint32_t tag;  // 0 = entry free
  uint32_t size;
  uint32_t flags;
};

struct SectionTable {
  uint32_t reserved[3];
  uint32_t count;
  SectionEntry entries[kSections];
};

// This process's own view of a section: the same tag maps at a different base in each process,
// which is why shared links are stored as (offset, tag) pairs.
struct LocalHandle {
  uint32_t tag;
  int fd;
  uint8_t* base;
  uint32_t size;
};

std::mutex g_local_lock;
std::array<LocalHandle, kSections> g_local{};

void SectionObjectName(uint32_t tag, char (&name)[32]) { std::snprintf(name, sizeof name, "S%08X", tag); }

// Maps the section with this tag into this process (once) and returns its local entry.
LocalHandle* LocalFor(uint32_t tag) {
  // Tag 0 is the empty pair, so null pointers and list ends resolve to null here.
  if (tag == 0) return nullptr;
  std::lock_guard guard(g_local_lock);
  LocalHandle* free_entry = nullptr;
  for (LocalHandle& entry : g_local) {
    if (entry.tag == tag) return &entry;
    if (!free_entry && entry.tag == 0) free_entry = &entry;
  }
  // Every local entry is taken, so the section cannot be mapped in this process.
  if (!free_entry) return nullptr;
  char name[32];
  SectionObjectName(tag, name);
  const int fd = os::ShmOpen(name);
  if (fd < 0) return nullptr;
  const size_t size = os::ShmSize(fd);
  void* base = size ? os::MapAnywhere(fd, size) : nullptr;
  if (!base) {
    close(fd);
    return nullptr;
  }
  *free_entry = {tag, fd, static_cast<uint8_t*>(base), static_cast<uint32_t>(size)};
  return free_entry;
}

// Creates a new section object and returns its tag, 0 on failure.
uint32_t SectionCreate(uint32_t size) {
  // The counter lives in the shared anchor, so two processes never derive the same tag.
  const uint32_t handle = TheAnchor()->next_section_handle.fetch_add(1);
  const uint32_t tag = handle | kTagBit;
  char name[32];
  SectionObjectName(tag, name);
  bool existed = false;
  const int fd = os::ShmCreate(name, size, &existed);
  if (fd < 0) return 0;
  close(fd);
  // An object already under this name is refused rather than reused, so a new section never starts
  // with another's contents.
  if (existed) return 0;
  // The descriptor from creation is closed and the section is opened again through LocalFor, so
  // the creator maps it the same way as every other process.
  return LocalFor(tag) ? tag : 0;
}

template <class T>
T* Resolve(_PUBLICPOINTER pair) {
  return static_cast<T*>(PublicPointerAddress(pair));
}

// The table sits at offset 0 of its own section, which is recorded in the anchor and not in the
// table.
SectionTable* Table() { return Resolve<SectionTable>({0, TheAnchor()->section_table.tag}); }

PublicNode* NodeAt(_PUBLICPOINTER pair) { return Resolve<PublicNode>(pair); }

_PUBLICPOINTER PointerTo(const void* address) {
  _PUBLICPOINTER pair{};
  PublicPointerFind(&pair, address);
  return pair;
}

// List 0 of the anchor's public pointer lists holds the unused nodes; this takes its head, and
// null means the node pool is used up.
PublicNode* NodeTake() {
  PublicList* pool = &TheAnchor()->public_pointer_lists[0];
  PublicNode* node = PNodeNext(pool, nullptr);
  if (node) PNodeRemove(pool, node);
  return node;
}

void NodeGiveBack(PublicNode* node) {
  std::memset(node, 0, sizeof *node);
  PNodeAddAfter(&TheAnchor()->public_pointer_lists[0], nullptr, node);
}

// The first free entry is used; when creating its section fails, no other entry is tried.
SectionEntry* SectionAdd(uint32_t size, uint32_t flags) {
  SectionTable* table = Table();
  if (!table) return nullptr;
  for (SectionEntry& entry : table->entries) {
    if (entry.tag != 0) continue;
    const uint32_t tag = SectionCreate(size);
    if (!tag) return nullptr;
    entry = {{}, tag & ~kTagBit, os::CurrentPid(), tag, size, flags};
    PListNew(&entry.blocks);
    return &entry;
  }
  return nullptr;
}

SectionEntry* SectionOf(uint32_t tag) {
  SectionTable* table = Table();
  if (!table) return nullptr;
  for (SectionEntry& entry : table->entries)
    if (entry.tag == tag) return &entry;
  return nullptr;
}

// First fit over the flagged sections in table order and, within each, in address order; the
// caller holds the pool guard.
void* TakeBlock(uint32_t needed) {
  SectionTable* table = Table();
  if (!table) return nullptr;
  for (SectionEntry& section : table->entries) {
    if (section.tag == 0 || !(section.flags & kHoldsPublicResources)) continue;
    for (PublicNode* node = PNodeNext(&section.blocks, nullptr); node; node = PNodeNext(&section.blocks, node)) {
      if (node->used || node->size < needed) continue;
      // A remainder of at least one grain gets its own free node after this one; without a spare
      // node the whole take fails and the block stays free.
      if (node->size >= needed + kPublicResourceGrain) {
        PublicNode* rest = NodeTake();
        if (!rest) return nullptr;
        rest->data = {node->data.offset + needed, node->data.tag};
        rest->size = node->size - needed;
        rest->used = 0;
        PNodeAddAfter(&section.blocks, node, rest);
        node->size = needed;
      }
      node->used = 1;
      auto* block = Resolve<uint8_t>(node->data);
      std::memset(block, 0, kPublicResourceHeader);
      // Byte 51 is the mark that PublicResourceRelease clears again; the rounded size, header
      // included, follows at byte 52.
      block[51] = RESF_PUBLIC_RESOURCE;
      std::memcpy(block + 52, &needed, sizeof needed);
      return block + kPublicResourceHeader;
    }
  }
  return nullptr;
}

}  // namespace

bool PublicResourcesCreate(Anchor* anchor) {
  anchor->next_section_handle.store(1);
  for (PublicList& list : anchor->public_pointer_lists) PListNew(&list);
  // The table's section is created before any entry exists, so it is named only by the anchor and
  // must be unlinked separately.
  const uint32_t table_tag = SectionCreate(sizeof(SectionTable));
  if (!table_tag) return false;
  anchor->section_table = {table_tag & ~kTagBit, os::CurrentPid(), table_tag, sizeof(SectionTable)};
  SectionTable* table = Table();
  table->count = kSections;
  SectionEntry* nodes = SectionAdd(kNodePoolSize, 0);
  if (!nodes) return false;
  auto* records = Resolve<PublicNode>({0, nodes->tag});
  // Records are pushed onto the head from last to first, so the free node list runs from record 0
  // upward.
  for (uint32_t i = kNodePoolRecords; i-- > 0;) NodeGiveBack(&records[i]);
  return PublicMemoryAdd(nullptr, kFirstSectionSize) == 0;
}

void PublicResourcesUnlinkAll(Anchor* anchor) {
  char name[32];
  if (SectionTable* table = Table()) {
    for (SectionEntry& entry : table->entries) {
      if (entry.tag == 0) continue;
      SectionObjectName(entry.tag, name);
      os::ShmUnlink(name);
    }
  }
  // The table's own section never appears among its entries.
  if (anchor->section_table.tag) {
    SectionObjectName(anchor->section_table.tag, name);
    os::ShmUnlink(name);
  }
}

void PublicResourceRelease(void* user) {
  // The public pointer is taken from the header, not from the user address, since node offsets
  // mark block starts.
  auto* block = static_cast<uint8_t*>(user) - kPublicResourceHeader;
  const _PUBLICPOINTER pair = PointerTo(block);
  PoolGuard guard;
  SectionEntry* section = SectionOf(pair.tag);
  PublicNode* node = section ? PNodeNext(&section->blocks, nullptr) : nullptr;
  for (; node; node = PNodeNext(&section->blocks, node)) {
    if (node->data.offset != pair.offset || !node->used) continue;
    node->used = 0;
    block[51] = 0;
    PublicNode* next = PNodeNext(&section->blocks, node);
    // The following neighbour is merged first, so a merge into prev takes in both: prev [0,64),
    // node [64,128) and next [128,256) become one free node [0,256), and two nodes go back to the
    // pool.
    if (next && !next->used && next->data.offset == node->data.offset + node->size) {
      node->size += next->size;
      PNodeRemove(&section->blocks, next);
      NodeGiveBack(next);
    }
    PublicNode* prev = NodeAt(node->prev);
    if (prev && !prev->used && prev->data.offset + prev->size == node->data.offset) {
      prev->size += node->size;
      PNodeRemove(&section->blocks, node);
      NodeGiveBack(node);
    }
    break;
  }
}

}  // namespace yaro

using namespace yaro;

void* PublicResourceCreate(int, size_t size) {
  if (!EnsureAttached() || size > 0x7FFF0000u) return nullptr;
  // The header is counted in the size, which is then rounded up to whole grains.
  const uint32_t needed = static_cast<uint32_t>((size + kPublicResourceHeader + kPublicResourceGrain - 1) /
                                                kPublicResourceGrain * kPublicResourceGrain);
  PoolGuard guard;
  void* user = TakeBlock(needed);
  // On a miss, one new section of at least 4 MiB, or of the needed size when larger, is added and
  // the search runs once more.
  if (!user && PublicMemoryAdd(nullptr, std::max(needed, kFirstSectionSize)) == 0) user = TakeBlock(needed);
  return user;
}

int PublicMemoryAdd(_PUBLIC_MEMORY_BLOCK* block, size_t size) {
  if (!Attached() || size == 0 || size > 0x7FFF0000u) return -1;
  // Rounded up to 64 KiB: a request of 100000 bytes gives a 131072-byte section.
  const uint32_t rounded = static_cast<uint32_t>((size + kSectionGrain - 1) / kSectionGrain * kSectionGrain);
  PublicNode* node = nullptr;
  SectionEntry* section = nullptr;
  {
  PoolGuard guard;
  section = SectionAdd(rounded, kHoldsPublicResources);
  node = section ? NodeTake() : nullptr;
  // A new section starts as one free node covering it from offset 0.
  if (node) {
    node->data = {0, section->tag};
    node->size = rounded;
    node->used = 0;
    PNodeAddAfter(&section->blocks, nullptr, node);
  }
  }
  if (!node) return -1;
  if (block) *block = {{0, section->tag}, PublicPointerAddress({0, section->tag}), rounded};
  return 0;
}

int MemoryLocalPublicHandlesCreate() {
  return Attached() && Table() ? 0 : -1;
}

int PublicPointerFind(_PUBLICPOINTER* pair, const void* address) {
  if (!pair) return -1;
  const auto* at = static_cast<const uint8_t*>(address);
  std::lock_guard guard(g_local_lock);
  for (const LocalHandle& entry : g_local) {
    // Only sections already mapped in this process can match; otherwise the pair is cleared and -1
    // returned.
    if (entry.tag && at >= entry.base && at < entry.base + entry.size) {
      *pair = {static_cast<uint32_t>(at - entry.base), entry.tag};
      return 0;
    }
  }
  *pair = {};
  return -1;
}

void* PublicPointerAddress(_PUBLICPOINTER pair) {
  LocalHandle* local = LocalFor(pair.tag);
  // An offset past the mapped size resolves to null, just like an unknown tag.
  if (!local || pair.offset >= local->size) return nullptr;
  return local->base + pair.offset;
}

int PublicPointerOpen(_PUBLICPOINTER) { return 0; }
int PublicPointerClose(_PUBLICPOINTER) { return 0; }

void PListNew(PublicList* list) { *list = {}; }

// A null node starts the walk at the list's head; the end is reached when the next pair resolves
// to null.
PublicNode* PNodeNext(PublicList* list, PublicNode* node) {
  return NodeAt(node ? node->next : list->first);
}

// A null after inserts at the head; list and nodes hold public pointers, so the node must lie in a
// section this process has mapped.
void PNodeAddAfter(PublicList* list, PublicNode* after, PublicNode* node) {
  const _PUBLICPOINTER self = PointerTo(node);
  const _PUBLICPOINTER next = after ? after->next : list->first;
  node->prev = after ? PointerTo(after) : _PUBLICPOINTER{};
  node->next = next;
  if (PublicNode* following = NodeAt(next))
    following->prev = self;
  else
    list->last = self;
  if (after)
    after->next = self;
  else
    list->first = self;
  ++list->count;
}

void PNodeRemove(PublicList* list, PublicNode* node) {
  if (PublicNode* prev = NodeAt(node->prev))
    prev->next = node->next;
  else
    list->first = node->next;
  if (PublicNode* next = NodeAt(node->next))
    next->prev = node->prev;
  else
    list->last = node->prev;
  // The removed node keeps no links, so it can be inserted again or given back as it is.
  node->next = node->prev = {};
  --list->count;
}
