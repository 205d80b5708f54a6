// Look-up tables kept beside the packed cart array and the artist slots, in the supervisor's own
// memory. Open addressing over names folded to lower case (ASCII letters only, as identifiers and
// artist names compare), each bucket holding the slot of its entry; a second array gives each slot
// its bucket, so an entry that moves within the packed array costs two stores, never a new hash.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct LookupBucket {
  int32_t slot = -1;  // -1 = free bucket
  uint32_t hash = 0;
};

struct LookupTable {
  std::vector<LookupBucket> buckets;  // a power of two, at least twice the slots in the table
  std::vector<int32_t> bucket_of;     // slot -> its bucket, -1 = not in the table
  size_t count = 0;                   // slots in the table
};

// The compared part of a name: at most 31 characters, up to its end.
size_t LookupKeyLength(const char* name);
uint32_t LookupHash(const char* name, size_t length);
// True when the stored name (at most 31 characters) equals the key without regard to case.
bool LookupSameName(const char* stored, const char* name, size_t length);

// Empties the table for slots 0 to slots - 1. The buckets start few and double as slots come
// in, so that a large index costs nothing until it fills.
void LookupReset(LookupTable* table, int32_t slots);
void LookupInsert(LookupTable* table, int32_t slot, uint32_t hash);
// Takes the slot out of the table; the buckets behind it move up so that no probe chain breaks.
void LookupErase(LookupTable* table, int32_t slot);
// The entry that lived at slot from now lives at slot to.
inline void LookupMove(LookupTable* table, int32_t from, int32_t to) {
  const int32_t bucket = table->bucket_of[static_cast<size_t>(from)];
  table->bucket_of[static_cast<size_t>(to)] = bucket;
  if (bucket >= 0) table->buckets[static_cast<size_t>(bucket)].slot = to;
}

// The slot whose name (given by name_of) equals the key, or -1.
template <class NameOf>
int32_t LookupFind(const LookupTable& table, const char* name, size_t length, uint32_t hash, NameOf name_of) {
  if (table.buckets.empty()) return -1;
  const size_t mask = table.buckets.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const LookupBucket& bucket = table.buckets[at];
    if (bucket.slot < 0) return -1;
    if (bucket.hash == hash && LookupSameName(name_of(bucket.slot), name, length)) return bucket.slot;
  }
}
