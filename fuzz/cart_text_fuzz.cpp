// Reads arbitrary bytes as a cart text file into a list of entries, writes the entries back as
// text and reads that again: the second reading must give as many entries as the first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "supervisor/library/cart_text.h"
#include "yaro_nt.h"

namespace {

CartEntry* Make(int, size_t) {
  const size_t size = kCartEntryBaseMin + kCartUserFields * sizeof(CartUserField);
  auto* base = static_cast<uint8_t*>(MemAlloc(OWNER_NONE, 0, static_cast<long>(size), MEMF_LOCAL | MEMF_CLEAR));
  if (!base) return nullptr;
  auto* entry = reinterpret_cast<CartEntry*>(base);
  entry->user_field_count = kCartUserFields;
  entry->user_fields = reinterpret_cast<CartUserField*>(base + kCartEntryBaseMin);
  entry->audio = &entry->audio_block;
  entry->play = &entry->play_block;
  return entry;
}

int ReadAll(std::string_view text, YaroList* list) {
  CartTextInfo info;
  return CartTextRead(text, reinterpret_cast<YaroNode*>(&list->first), 0, 0, CTO_ALL_FLAGS, "file.ctd", &info, Make);
}

void FreeAll(YaroList* list) {
  while (!ListIsEmpty(list)) {
    YaroNode* node = list->first;
    NodeRemove(node);
    MemFree(node);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  YaroList first, second;
  ListNew(&first);
  ListNew(&second);
  const int count = ReadAll(std::string_view(reinterpret_cast<const char*>(data), size), &first);
  if (count > 0) {
    const std::string text = CartTextWrite(reinterpret_cast<CartEntry*>(first.first), 0, CTO_ALL_FLAGS, false,
                                           nullptr, "file.ctd", nullptr);
    if (ReadAll(text, &second) != count) std::abort();
  }
  FreeAll(&first);
  FreeAll(&second);
  return 0;
}
