// The open-addressing table behind the index look-ups (linear probing, deletion by moving the
// following buckets back, so the table never fills with tombstones).
#include "supervisor/index/index_lookup.h"

#include <algorithm>
#include <bit>

namespace {

// Only ASCII A to Z are lowered; bytes above 127 pass unchanged.
unsigned char Fold(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

}  // namespace

size_t LookupKeyLength(const char* name) {
  size_t length = 0;
  while (length < 31 && name[length]) ++length;
  return length;
}

uint32_t LookupHash(const char* name, size_t length) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < length; ++i) hash = (hash ^ Fold(name[i])) * 16777619u;
  // The final shift folds high bits into the low ones, because a bucket is chosen from the low
  // bits by hash & mask.
  return hash ^ (hash >> 15);
}

bool LookupSameName(const char* stored, const char* name, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (!stored[i] || Fold(stored[i]) != Fold(name[i])) return false;
  // The stored name must end where the key ends, unless the key is 31 long, where a stored name
  // may run on. Stored "Abc" against key "abcd" fails at stored[3].
  return length == 31 || !stored[length];
}

void LookupReset(LookupTable* table, int32_t slots) {
  // Always starts at 16 buckets, whatever the slot count. A negative slot count gives an empty
  // slot map.
  table->buckets.assign(16, LookupBucket{});
  table->bucket_of.assign(static_cast<size_t>(std::max(slots, 0)), -1);
  table->count = 0;
}

namespace {

void Place(LookupTable* table, int32_t slot, uint32_t hash) {
  const size_t mask = table->buckets.size() - 1;
  size_t at = hash & mask;
  while (table->buckets[at].slot >= 0) at = (at + 1) & mask;
  table->buckets[at] = LookupBucket{slot, hash};
  table->bucket_of[static_cast<size_t>(slot)] = static_cast<int32_t>(at);
}

// Twice the buckets, every slot placed again by its kept hash.
void Grow(LookupTable* table) {
  std::vector<LookupBucket> old(table->buckets.size() * 2);
  old.swap(table->buckets);
  for (const LookupBucket& bucket : old)
    if (bucket.slot >= 0) Place(table, bucket.slot, bucket.hash);
}

}  // namespace

void LookupInsert(LookupTable* table, int32_t slot, uint32_t hash) {
  // The table doubles when the next count would pass half the buckets: with 16 buckets the 8th
  // insert fits, and the 9th grows it to 32.
  if (2 * (table->count + 1) > table->buckets.size()) Grow(table);
  Place(table, slot, hash);
  ++table->count;
}

void LookupErase(LookupTable* table, int32_t slot) {
  const int32_t found = table->bucket_of[static_cast<size_t>(slot)];
  if (found < 0) return;
  --table->count;
  table->bucket_of[static_cast<size_t>(slot)] = -1;
  const size_t mask = table->buckets.size() - 1;
  auto hole = static_cast<size_t>(found);
  table->buckets[hole] = LookupBucket{};
  for (size_t at = (hole + 1) & mask; table->buckets[at].slot >= 0; at = (at + 1) & mask) {
    // A bucket may fill the hole unless its home lies cyclically in (hole, at].
    const size_t home = table->buckets[at].hash & mask;
    // With mask 15, hole 14 and at 1 (wrapped), a home of 15 lies in (14, 1] and stays, while a
    // home of 14 moves into the hole.
    const bool stays = hole <= at ? (home > hole && home <= at) : (home > hole || home <= at);
    if (stays) continue;
    table->buckets[hole] = table->buckets[at];
    table->bucket_of[static_cast<size_t>(table->buckets[hole].slot)] = static_cast<int32_t>(hole);
    table->buckets[at] = LookupBucket{};
    // The moved bucket leaves a new hole, and the scan goes on until a free bucket ends the chain.
    hole = at;
  }
}
