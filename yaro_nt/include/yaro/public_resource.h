// Public resources: shared blocks in sections that each process maps wherever it can, reached
// through public pointers (offset, section tag) rather than fixed addresses.
#pragma once
#include <cstddef>
#include <cstdint>

struct _PUBLICPOINTER {
  uint32_t offset;
  uint32_t tag;  // the section's tag; 0 = null pointer
};

struct _PUBLIC_MEMORY_BLOCK {
  _PUBLICPOINTER section;  // offset 0 in the new section
  void* address;           // where this process mapped it
  uint32_t size;
};

// A list linked by public pointers; its nodes come from the shared node pool.
struct PublicList {
  _PUBLICPOINTER first;
  _PUBLICPOINTER last;
  uint32_t count;
};

// One node of the shared node pool (32 bytes).
struct PublicNode {
  _PUBLICPOINTER next;
  _PUBLICPOINTER prev;
  _PUBLICPOINTER data;  // the block the node describes
  uint32_t size;
  uint32_t used;
};
static_assert(sizeof(PublicNode) == 32);

constexpr uint32_t kPublicResourceHeader = 56;
constexpr uint32_t kPublicResourceGrain = 256;

// Allocates a block of at least `size` bytes (not cleared) in a public-resource section, adding
// a section (4 MB or the block's size) when none has room; attaches the process when needed.
// The block lies at a different address in each process: hand it on as a public pointer
// (PublicPointerFind), never as an address. Freed with ResourceDelete (or MemFree), which
// merges it with free neighbours. Null when the size is absurd (over 2 GB), the section table
// or the node pool is full, or the process cannot attach.
void* PublicResourceCreate(int reserved, size_t size);
// Adds a public-resource section of `size` bytes (rounded up to 64 KB) whose whole area is one
// free block; fills `block` (when given) with its public pointer, this process's address and
// the rounded size. 0, or -1 when not attached, the size is 0 or over 2 GB, or the section or
// a node cannot be had.
int PublicMemoryAdd(_PUBLIC_MEMORY_BLOCK* block, size_t size);
// Makes sure this process reaches the section table. 0, or -1 when it cannot (not attached).
int MemoryLocalPublicHandlesCreate();
// The public pointer (offset, tag) of an address inside a section this process has mapped.
// 0, or -1 with a null pair stored when the address lies in none (or `pair` is null).
int PublicPointerFind(_PUBLICPOINTER* pair, const void* address);
// This process's address for the public pointer, mapping its section on first use. Null for
// the null pointer, an unknown section or an offset beyond it.
void* PublicPointerAddress(_PUBLICPOINTER pair);
// Sections stay mapped while the process lives, so these only answer 0.
int PublicPointerOpen(_PUBLICPOINTER pair);
int PublicPointerClose(_PUBLICPOINTER pair);

// Lists linked by public pointers, readable from every process. None of these locks: the
// runtime's public lists are changed under the public lock. The list never owns its nodes.
// Makes the list empty.
void PListNew(PublicList* list);
// The node after `node` (null: the first), or null at the end.
PublicNode* PNodeNext(PublicList* list, PublicNode* node);
// Links the node in behind `after` (null: as the first node) and counts it.
void PNodeAddAfter(PublicList* list, PublicNode* after, PublicNode* node);
// Unlinks the node, clears its links and uncounts it; the node itself is not freed.
void PNodeRemove(PublicList* list, PublicNode* node);
