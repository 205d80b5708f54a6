// Shuffling the rotation order: as many times as there are used entries, the entry at a random
// place of the rotation order (as it stands at that moment) goes to the end when it belongs to the
// group. Moving entries one at a time would shift most of the packed array at every pick, hours
// at a large library; instead the picks are replayed on places counted in a Fenwick tree, and
// the array is rearranged once at the end, giving the same order in O(N log N).
#include <bit>
#include <random>
#include <vector>

#include "supervisor/index/cart_index.h"

namespace {

// Which of 0..size-1 places are taken, with the k-th taken place found by descending the tree.
class TakenPlaces {
 public:
  explicit TakenPlaces(size_t size) : tree_(size + 1, 0), top_(std::bit_floor(size + 1)) {}
  void Add(size_t place, int32_t delta) {
    for (size_t i = place + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
  }
  // The k-th taken place, counting from 0; k must be below the number taken.
  size_t Nth(int32_t k) const {
    size_t at = 0;
    for (size_t step = top_; step; step >>= 1)
      if (at + step < tree_.size() && tree_[at + step] <= k) {
        at += step;
        k -= tree_[at];
      }
    return at;
  }

 private:
  std::vector<int32_t> tree_;
  size_t top_;
};

// Puts the entry of slot order[i] into slot i for every used slot, following each cycle of the
// permutation with one entry in hand, and points the look-up table at the new slots.
void Rearrange(CartIndex* index, const std::vector<int32_t>& order) {
  IndexEntry* carts = index->carts.data();
  LookupTable& lookup = index->cart_lookup;
  std::vector<int32_t>& bucket_of = lookup.bucket_of;
  std::vector<bool> placed(order.size(), false);
  for (size_t start = 0; start < order.size(); ++start) {
    if (placed[start]) continue;
    const IndexEntry held = carts[start];
    const int32_t held_bucket = bucket_of[start];
    size_t to = start;
    for (;;) {
      placed[to] = true;
      const auto from = static_cast<size_t>(order[to]);
      if (from == start) break;
      carts[to] = carts[from];
      bucket_of[to] = bucket_of[from];
      to = from;
    }
    carts[to] = held;
    bucket_of[to] = held_bucket;
  }
  for (size_t slot = 0; slot < order.size(); ++slot)
    if (bucket_of[slot] >= 0) lookup.buckets[static_cast<size_t>(bucket_of[slot])].slot = static_cast<int32_t>(slot);
}

}  // namespace

void IndexShuffle(CartIndex* index, const GroupRecord* group, uint32_t seed) {
  IndexRotationsSettle(index);
  const int32_t used = index->used;
  if (used <= 0) return;
  // Places 0..used-1 hold the entries as they are; the n-th entry moved to the end takes place
  // used + n, so that the rotation order is the taken places in ascending order.
  const auto places = static_cast<size_t>(used) * 2;
  TakenPlaces taken(places);
  std::vector<int32_t> slot_at(places, -1);
  for (int32_t slot = 0; slot < used; ++slot) {
    taken.Add(static_cast<size_t>(slot), 1);
    slot_at[static_cast<size_t>(slot)] = slot;
  }
  std::minstd_rand random(seed);
  size_t next = static_cast<size_t>(used);
  for (int32_t n = 0; n < used; ++n) {
    const auto pick = static_cast<int32_t>(random() % static_cast<uint32_t>(used));
    const size_t place = taken.Nth(pick);
    const int32_t slot = slot_at[place];
    if (group && index->carts[static_cast<size_t>(slot)].group != group) continue;
    taken.Add(place, -1);
    slot_at[place] = -1;
    taken.Add(next, 1);
    slot_at[next++] = slot;
  }
  std::vector<int32_t> order;
  order.reserve(static_cast<size_t>(used));
  for (size_t place = 0; place < next; ++place)
    if (slot_at[place] >= 0) order.push_back(slot_at[place]);
  Rearrange(index, order);
  // Entries of every group may now lie anywhere: the walks' hints start again from the front.
  index->group_first.clear();
}
