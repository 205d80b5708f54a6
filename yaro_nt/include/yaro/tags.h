// Tag lists: the runtime's optional arguments, (tag, value) pairs ended by tag 0.
// Tag 2 continues with the list whose address is the value; tag 3 includes that list and
// returns afterwards. Values are pointer-sized so that a pair can carry an address.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

constexpr uintptr_t TAG_DONE = 0;
constexpr uintptr_t TAG_MORE = 2;     // continue with the list the value points to
constexpr uintptr_t TAG_INCLUDE = 3;  // walk the list the value points to, then go on here

struct TagItem {
  uintptr_t tag;
  uintptr_t value;
};

// Calls visit(tag, value&) for every pair of the list, following TAG_MORE and TAG_INCLUDE.
// Lists nest at most a few levels deep; deeper nesting or loops end the walk.
template <class Visit>
void TagListWalk(TagItem* list, Visit&& visit, int depth = 0) {
  constexpr int kMaxDepth = 16;
  for (int hops = 0; list && hops < 4096; ++hops, ++list) {
    switch (list->tag) {
      case TAG_DONE:
        return;
      case TAG_MORE:
        list = reinterpret_cast<TagItem*>(list->value);
        if (!list) return;
        --list;
        break;
      case TAG_INCLUDE:
        if (depth < kMaxDepth) TagListWalk(reinterpret_cast<TagItem*>(list->value), visit, depth + 1);
        break;
      default:
        visit(list->tag, list->value);
    }
  }
}

namespace yaro_detail {
template <class T>
uintptr_t TagWord(T value) {
  if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>)
    return reinterpret_cast<uintptr_t>(value);
  else
    return static_cast<uintptr_t>(value);
}

// Builds a terminated tag array from variadic (tag, value, ...) arguments.
template <class... Args>
auto TagArray(Args... args) {
  static_assert(sizeof...(Args) % 2 == 0, "tags come in (tag, value) pairs");
  constexpr size_t kItems = sizeof...(Args) / 2 + 1;
  const uintptr_t words[] = {TagWord(args)..., 0, 0};
  std::array<TagItem, kItems> items{};
  for (size_t i = 0; i < kItems; ++i) items[i] = {words[2 * i], words[2 * i + 1]};
  return items;
}
}  // namespace yaro_detail
