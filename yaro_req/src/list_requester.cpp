// The list record: creation, items, pens.
#include <algorithm>
#include <cstring>

#include "yaro/memory.h"
#include "yaro/req.h"

namespace {
// Extra slots beyond the number asked for. For example, number 10 gives capacity 42, while 0 or a
// negative number gives 32.
constexpr int kSpareItems = 32;
constexpr uint32_t kBlack = 0x80000003;

// Copies at most size − 1 characters and always terminates the result, so size must be at least 1.
// A null source is copied as empty text.
void CopyText(char* to, const char* from, size_t size) {
  if (!from) from = "";
  const size_t length = strnlen(from, size - 1);
  std::memcpy(to, from, length);
  to[length] = '\0';
}
}  // namespace

_REQLIST* ReqListCreate(int number) {
  const int capacity = std::clamp(number, 0, kReqListMaxItems) + kSpareItems;
  // One allocation holds the header followed by the item array, sized in long. It is cleared by
  // MEMF_CLEAR, so every slot starts without REQI_IN_USE.
  const long size = static_cast<long>(sizeof(_REQLIST)) + static_cast<long>(capacity) * static_cast<long>(sizeof(ReqListItem));
  auto* list = static_cast<_REQLIST*>(ResourceCreate(OWNER_TASK, 0, size, RES_TAG_FLAGS, MEMF_LOCAL | MEMF_CLEAR));
  if (!list) return nullptr;
  list->capacity = capacity;
  list->row_height = kReqListRowHeight;
  // The items start right after the header in the same block, so ResourceDelete frees them
  // together with the list.
  list->items = reinterpret_cast<ReqListItem*>(list + 1);
  return list;
}

// Always returns 0. The window, if any, is deleted before the record it points to.
int ReqListDelete(_REQLIST* list) {
  if (!list) return 0;
  if (list->window) WindowDelete(list->window);
  ResourceDelete(list);
  return 0;
}

void ReqListAddTitle(_REQLIST* list, const char* title) {
  if (list) CopyText(list->title, title, sizeof list->title);
}

int ReqListAddItem(_REQLIST* list, const char* text, uint32_t flags, uint32_t value) {
  if (!list) return -1;
  // Takes the first slot without REQI_IN_USE. Returns −1 when all capacity slots are taken, and −1
  // for a null list.
  for (int index = 0; index < list->capacity; ++index) {
    ReqListItem& item = list->items[index];
    if (item.flags & REQI_IN_USE) continue;
    item = ReqListItem{};
    CopyText(item.text, text, sizeof item.text);
    item.flags = flags | REQI_IN_USE;
    item.value = value;
    item.pen = kBlack;
    // Of several exclusive groups the highest wins.
    const uint32_t groups[] = {REQI_GROUP1, REQI_GROUP2, REQI_GROUP4, REQI_GROUP8};
    // Later groups overwrite earlier ones. For example, REQI_GROUP1 | REQI_GROUP4 leaves
    // group_bits = group_mask = 1 << 2 = 4.
    for (int bit = 0; bit < 4; ++bit)
      if (flags & groups[bit]) item.group_bits = item.group_mask = static_cast<uint16_t>(1 << bit);
    if (flags & REQI_MULTI) {
      item.group_bits |= 0x10;
      item.group_mask |= 0x10;
    }
    // count is a high-water mark of used slots, not the number in use.
    list->count = std::max(list->count, index + 1);
    return index;
  }
  return -1;
}

int ReqListSetPen(_REQLIST* list, int index, uint32_t colour) {
  // The index is checked against capacity, not count, so a pen can be set on a slot not yet in
  // use.
  if (!list || index < 0 || index >= list->capacity) return -1;
  list->items[index].pen = colour;
  return 0;
}
