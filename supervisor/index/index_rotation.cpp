// Rotation: moving a scheduled cart (and its packet's other carts) to the end of the rotation
// order. The packed array must hold that order whenever another task may read it, but moving an
// entry to the end shifts every entry behind it, nearly the whole array at a large library. So a
// rotation is first recorded (the entry is taken out of the packed part and queued at its end) and
// the array is rearranged once for all the rotations queued since, in a single pass.
#include <algorithm>
#include <cstring>
#include <utility>

#include "supervisor/index/cart_index.h"

namespace {

bool Queued(const CartIndex& index, int32_t slot) {
  return static_cast<size_t>(slot) < index.queued_flag.size() && index.queued_flag[static_cast<size_t>(slot)];
}

// Takes the slot out of its place in the rotation order: out of the packed part, or out of the
// queue behind it.
void Detach(CartIndex* index, int32_t slot) {
  if (Queued(*index, slot)) {
    auto& queue = index->queued;
    queue.erase(std::find(queue.begin(), queue.end(), slot));
    return;
  }
  if (index->queued_flag.size() < index->carts.size()) index->queued_flag.resize(index->carts.size(), 0);
  index->queued_flag[static_cast<size_t>(slot)] = 1;
  auto& sorted = index->queued_sorted;
  sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), slot), slot);
}

// The slots of every packed entry with a packet, per packet code in slot order. Slots do not
// change while rotations are queued, so one walk serves until the queue is carried out.
const std::vector<int32_t>& PacketSlots(CartIndex* index, uint32_t code) {
  if (!index->packet_slots_built) {
    index->packet_slots.clear();
    for (int32_t i = 0; i < index->used; ++i)
      if (const uint32_t packet = index->carts[static_cast<size_t>(i)].packet)
        index->packet_slots[packet].push_back(i);
    index->packet_slots_built = true;
  }
  static const std::vector<int32_t> kNone;
  const auto found = index->packet_slots.find(code);
  return found == index->packet_slots.end() ? kNone : found->second;
}

}  // namespace

void IndexRotateLater(CartIndex* index, IndexEntry* entry, bool packet_rule) {
  IndexEntry* begin = index->carts.data();
  if (entry < begin || entry >= begin + index->used) return;
  const auto at = static_cast<int32_t>(entry - begin);
  Detach(index, at);
  const uint32_t code = entry->packet;
  if (packet_rule && code) {
    // The packet's other entries, in rotation order: first those of the packed part, then those
    // already queued; they keep that order at the end, just before the rotated entry.
    std::vector<int32_t> members;
    for (const int32_t slot : PacketSlots(index, code))
      if (slot != at && !Queued(*index, slot)) members.push_back(slot);
    for (const int32_t slot : index->queued)
      if (index->carts[static_cast<size_t>(slot)].packet == code) members.push_back(slot);
    for (const int32_t slot : members) Detach(index, slot);
    index->queued.insert(index->queued.end(), members.begin(), members.end());
  }
  index->queued.push_back(at);
}

void IndexRotationsSettle(CartIndex* index) {
  if (index->queued.empty()) return;
  IndexEntry* carts = index->carts.data();
  LookupTable& lookup = index->cart_lookup;
  int32_t* bucket_of = lookup.bucket_of.data();
  std::vector<std::pair<IndexEntry, int32_t>> tail;
  tail.reserve(index->queued.size());
  for (const int32_t slot : index->queued) tail.emplace_back(carts[slot], bucket_of[slot]);
  // The packed runs between the queued slots close up, each with one block move.
  const std::vector<int32_t>& gaps = index->queued_sorted;
  int32_t write = gaps.front();
  for (size_t k = 0; k < gaps.size(); ++k) {
    const int32_t from = gaps[k] + 1;
    const int32_t to = k + 1 < gaps.size() ? gaps[k + 1] : index->used;
    const auto count = static_cast<size_t>(to - from);
    if (!count) continue;
    std::memmove(carts + write, carts + from, count * sizeof(IndexEntry));
    std::memmove(bucket_of + write, bucket_of + from, count * sizeof(int32_t));
    for (int32_t slot = write; slot < write + static_cast<int32_t>(count); ++slot)
      if (bucket_of[slot] >= 0) lookup.buckets[static_cast<size_t>(bucket_of[slot])].slot = slot;
    write += static_cast<int32_t>(count);
  }
  for (const auto& [entry, bucket] : tail) {
    carts[write] = entry;
    bucket_of[write] = bucket;
    if (bucket >= 0) lookup.buckets[static_cast<size_t>(bucket)].slot = write;
    ++write;
  }
  // No entry of a group lay in the packed part before its first slot: the entries there moved
  // down by the queued slots before it, and the queued ones now lie behind all of them.
  for (auto& [group, first] : index->group_first)
    first -= static_cast<int32_t>(std::lower_bound(gaps.begin(), gaps.end(), first) - gaps.begin());
  for (const int32_t slot : gaps) index->queued_flag[static_cast<size_t>(slot)] = 0;
  index->queued.clear();
  index->queued_sorted.clear();
  index->packet_slots.clear();
  index->packet_slots_built = false;
}

void IndexRotate(CartIndex* index, IndexEntry* entry, bool packet_rule) {
  IndexRotateLater(index, entry, packet_rule);
  IndexRotationsSettle(index);
}

int32_t IndexRotationPosition(const CartIndex& index, const IndexEntry* entry) {
  const auto slot = static_cast<int32_t>(entry - index.carts.data());
  if (Queued(index, slot)) {
    const auto at = std::find(index.queued.begin(), index.queued.end(), slot) - index.queued.begin();
    return index.used - static_cast<int32_t>(index.queued.size()) + static_cast<int32_t>(at);
  }
  const auto& gaps = index.queued_sorted;
  return slot - static_cast<int32_t>(std::lower_bound(gaps.begin(), gaps.end(), slot) - gaps.begin());
}

IndexEntry* IndexNextInGroup(CartIndex* index, const GroupRecord* group, int32_t* position) {
  const uint32_t category = (group->flags >> 16) & 0xF;
  const auto queued = static_cast<int32_t>(index->queued.size());
  int32_t from = static_cast<int32_t>(std::clamp<int64_t>(int64_t{*position} + 1, 0, index->used + queued));
  const auto in_group = [&](const IndexEntry& entry) {
    const GroupRecord* g = entry.group;
    if (!g) return false;
    return g == group || ((group->flags & GI_CATEGORY) &&
                          (((g->flags >> 16) & 0xF) == category || ((g->flags >> 20) & 0xF) == category));
  };
  // A category group takes in other groups' entries: its walk has no hint.
  const bool hinted = !(group->flags & GI_CATEGORY);
  int32_t* first = hinted ? &index->group_first.try_emplace(group, 0).first->second : nullptr;
  const bool from_front = first && from <= *first;
  if (from_front) from = *first;
  for (int32_t i = from; i < index->used; ++i) {
    if (!in_group(index->carts[static_cast<size_t>(i)]) || Queued(*index, i)) continue;
    if (from_front) *first = i;
    *position = i;
    return &index->carts[static_cast<size_t>(i)];
  }
  if (from_front) *first = index->used;
  // Behind the packed part, the entries whose rotation is queued, in their new order.
  for (int32_t k = std::max(from - index->used, 0); k < queued; ++k) {
    IndexEntry& entry = index->carts[static_cast<size_t>(index->queued[static_cast<size_t>(k)])];
    if (!in_group(entry)) continue;
    *position = index->used + k;
    return &entry;
  }
  return nullptr;
}
