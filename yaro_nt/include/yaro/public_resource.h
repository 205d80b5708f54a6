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

void* PublicResourceCreate(int reserved, size_t size);
int PublicMemoryAdd(_PUBLIC_MEMORY_BLOCK* block, size_t size);
int MemoryLocalPublicHandlesCreate();
int PublicPointerFind(_PUBLICPOINTER* pair, const void* address);
void* PublicPointerAddress(_PUBLICPOINTER pair);
int PublicPointerOpen(_PUBLICPOINTER pair);
int PublicPointerClose(_PUBLICPOINTER pair);

void PListNew(PublicList* list);
PublicNode* PNodeNext(PublicList* list, PublicNode* node);
void PNodeAddAfter(PublicList* list, PublicNode* after, PublicNode* node);
void PNodeRemove(PublicList* list, PublicNode* node);
