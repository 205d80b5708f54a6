// The index algorithms: look-up, append, removal, artists, packets, histories.
#include "supervisor/library/text_copy.h"
#include "supervisor/index/cart_index.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace {

void HistoryPush(int32_t* history, int32_t minutes) {
  std::memmove(history + 1, history, sizeof(int32_t) * (kHistorySize - 1));
  history[0] = minutes;
}

int32_t CartSlot(const CartIndex& index, const char* id) {
  const size_t length = LookupKeyLength(id);
  if (!length) return -1;
  return LookupFind(index.cart_lookup, id, length, LookupHash(id, length),
                    [&](int32_t slot) { return index.carts[static_cast<size_t>(slot)].id; });
}

void CartLookupInsert(CartIndex* index, int32_t slot) {
  const char* id = index->carts[static_cast<size_t>(slot)].id;
  LookupInsert(&index->cart_lookup, slot, LookupHash(id, LookupKeyLength(id)));
}

// The entries behind a slot moved one slot down: a group's first entry may now lie one earlier.
void GroupFirstShift(CartIndex* index, int32_t slot) {
  for (auto& [group, first] : index->group_first)
    if (first > slot) --first;
}

// Moves the entries [from, used) one slot down over the entry at from - 1, the table following:
// the entries and their buckets move as blocks, each moved entry's bucket learns its new slot.
void CloseGapBefore(CartIndex* index, int32_t from) {
  GroupFirstShift(index, from - 1);
  const int32_t count = index->used - from;
  if (count <= 0) return;
  IndexEntry* carts = index->carts.data();
  std::memmove(carts + from - 1, carts + from, static_cast<size_t>(count) * sizeof(IndexEntry));
  int32_t* bucket_of = index->cart_lookup.bucket_of.data();
  std::memmove(bucket_of + from - 1, bucket_of + from, static_cast<size_t>(count) * sizeof(int32_t));
  LookupBucket* buckets = index->cart_lookup.buckets.data();
  for (int32_t slot = from - 1; slot < from - 1 + count; ++slot)
    if (bucket_of[slot] >= 0) buckets[bucket_of[slot]].slot = slot;
}

}  // namespace

namespace {

bool IndexAllocate(CartIndex* index, int32_t carts, int32_t artists, bool in_public) {
  index->used = 0;
  index->group_first.clear();
  index->artist_free_hint = 0;
  // Public artist slots are cleared later, between requests (IndexArtistsClear).
  if (!index->carts.Allocate(static_cast<size_t>(std::max(carts, kCartIndexMin)), in_public, false) ||
      !index->artists.Allocate(static_cast<size_t>(std::max(artists, kArtistIndexMin)), in_public, !in_public)) {
    index->carts.Release();
    index->artists.Release();
    LookupReset(&index->cart_lookup, 0);
    LookupReset(&index->artist_lookup, 0);
    return false;
  }
  index->carts[0] = IndexEntry{};  // the terminator of the empty packed part
  index->artists_cleared = in_public ? 0 : index->artists.size();
  LookupReset(&index->cart_lookup, static_cast<int32_t>(index->carts.size()));
  LookupReset(&index->artist_lookup, static_cast<int32_t>(index->artists.size()));
  return true;
}

}  // namespace

void IndexInit(CartIndex* index, int32_t carts, int32_t artists) {
  if (!IndexAllocate(index, carts, artists, false)) throw std::bad_alloc();
}

bool IndexInitPublic(CartIndex* index, int32_t carts, int32_t artists) {
  return IndexAllocate(index, carts, artists, true);
}

bool IndexArtistsClear(CartIndex* index, int budget_ms) {
  constexpr size_t kPiece = 1024;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget_ms);
  const size_t slots = index->artists.size();
  while (index->artists_cleared < slots) {
    if (budget_ms >= 0 && std::chrono::steady_clock::now() > until) return false;
    const size_t end = std::min(index->artists_cleared + kPiece, slots);
    std::fill(index->artists.begin() + index->artists_cleared, index->artists.begin() + end, ArtistEntry{});
    index->artists_cleared = end;
  }
  return true;
}

size_t IndexPublicBytes(int32_t carts, int32_t artists) {
  return static_cast<size_t>(std::max(carts, kCartIndexMin)) * sizeof(IndexEntry) +
         static_cast<size_t>(std::max(artists, kArtistIndexMin)) * sizeof(ArtistEntry);
}

void IndexLookupsRebuild(CartIndex* index) {
  IndexRotationsSettle(index);
  index->group_first.clear();
  LookupReset(&index->cart_lookup, static_cast<int32_t>(index->carts.size()));
  int32_t kept = 0;
  for (int32_t i = 0; i < index->used; ++i) {
    if (CartSlot(*index, index->carts[static_cast<size_t>(i)].id) >= 0) continue;
    if (kept != i) index->carts[static_cast<size_t>(kept)] = index->carts[static_cast<size_t>(i)];
    CartLookupInsert(index, kept++);
  }
  for (int32_t i = kept; i < index->used; ++i) index->carts[static_cast<size_t>(i)] = IndexEntry{};
  index->used = kept;
  IndexArtistLookupsRebuild(index);
}

void IndexArtistLookupsRebuild(CartIndex* index) {
  LookupReset(&index->artist_lookup, static_cast<int32_t>(index->artists.size()));
  index->artist_free_hint = static_cast<int32_t>(index->artists.size());
  for (size_t i = 0; i < index->artists.size(); ++i) {
    const char* name = index->artists[i].name;
    const size_t length = LookupKeyLength(name);
    if (!name[0]) {
      index->artist_free_hint = std::min(index->artist_free_hint, static_cast<int32_t>(i));
      continue;
    }
    const uint32_t hash = LookupHash(name, length);
    const auto name_of = [&](int32_t slot) { return index->artists[static_cast<size_t>(slot)].name; };
    if (LookupFind(index->artist_lookup, name, length, hash, name_of) < 0)
      LookupInsert(&index->artist_lookup, static_cast<int32_t>(i), hash);
  }
}

void IndexCartsClear(CartIndex* index) {
  IndexRotationsSettle(index);
  // Only the buckets in use are cleared: an index read at start-up finds the table empty.
  for (int32_t i = 0; i < index->used; ++i) LookupErase(&index->cart_lookup, i);
  index->used = 0;
  index->group_first.clear();
  if (!index->carts.size()) return;
  index->carts[0] = IndexEntry{};
}

IndexEntry* IndexAppendRead(CartIndex* index, int32_t record, const char* id) {
  IndexRotationsSettle(index);
  if (index->used >= static_cast<int32_t>(index->carts.size()) - 2) return nullptr;
  char name[32] = {};
  SetText(name, sizeof name, id);
  if (name[0] && CartSlot(*index, name) >= 0) return nullptr;
  const int32_t slot = index->used++;
  IndexEntry* entry = &index->carts[static_cast<size_t>(slot)];
  *entry = IndexEntry{};
  entry->record = record;
  std::memcpy(entry->id, name, sizeof entry->id);
  std::fill(std::begin(entry->artists), std::end(entry->artists), -1);
  CartLookupInsert(index, slot);
  index->carts[static_cast<size_t>(index->used)] = IndexEntry{};
  return entry;
}

void IndexDropMarked(CartIndex* index) {
  IndexRotationsSettle(index);
  index->group_first.clear();
  int32_t kept = 0;
  for (int32_t i = 0; i < index->used; ++i) {
    if (index->carts[static_cast<size_t>(i)].mark) {
      LookupErase(&index->cart_lookup, i);
      continue;
    }
    if (kept != i) {
      index->carts[static_cast<size_t>(kept)] = index->carts[static_cast<size_t>(i)];
      LookupMove(&index->cart_lookup, i, kept);
    }
    ++kept;
  }
  for (int32_t i = kept; i < index->used; ++i) {
    index->carts[static_cast<size_t>(i)] = IndexEntry{};
    index->cart_lookup.bucket_of[static_cast<size_t>(i)] = -1;
  }
  index->used = kept;
  for (size_t i = 0; i < index->artists.size(); ++i) {
    ArtistEntry& artist = index->artists[i];
    if (!artist.mark) continue;
    if (artist.name[0]) LookupErase(&index->artist_lookup, static_cast<int32_t>(i));
    artist = ArtistEntry{};
    index->artist_free_hint = std::min(index->artist_free_hint, static_cast<int32_t>(i));
  }
}

IndexEntry* IndexFind(CartIndex* index, const char* id) {
  if (!id) return nullptr;
  const int32_t slot = CartSlot(*index, id);
  return slot < 0 ? nullptr : &index->carts[static_cast<size_t>(slot)];
}

void IndexFindMany(CartIndex* index, std::span<const std::string> ids, std::span<IndexEntry*> found) {
  const LookupTable& table = index->cart_lookup;
  const size_t count = std::min(ids.size(), found.size());
  if (table.buckets.empty()) {
    std::fill(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count), nullptr);
    return;
  }
  // First every identifier's home bucket is asked for, then the entry each names, then the
  // look-ups run over what has come in meanwhile.
  const size_t mask = table.buckets.size() - 1;
  std::vector<uint32_t> hashes(count);
  for (size_t i = 0; i < count; ++i) {
    hashes[i] = LookupHash(ids[i].c_str(), LookupKeyLength(ids[i].c_str()));
    __builtin_prefetch(&table.buckets[hashes[i] & mask]);
  }
  for (size_t i = 0; i < count; ++i) {
    const int32_t slot = table.buckets[hashes[i] & mask].slot;
    if (slot >= 0) __builtin_prefetch(index->carts[static_cast<size_t>(slot)].id);
  }
  for (size_t i = 0; i < count; ++i) found[i] = IndexFind(index, ids[i].c_str());
}

IndexEntry* IndexAddOrRefresh(CartIndex* index, GroupRecord* group, int32_t record, const char* id) {
  IndexRotationsSettle(index);
  IndexEntry* entry = IndexFind(index, id);
  if (!entry) {
    if (!id || !*id || index->used >= static_cast<int32_t>(index->carts.size()) - 1) return nullptr;
    const int32_t slot = index->used++;
    entry = &index->carts[static_cast<size_t>(slot)];
    *entry = IndexEntry{};
    SetText(entry->id, sizeof entry->id, id);
    std::fill(std::begin(entry->artists), std::end(entry->artists), -1);
    CartLookupInsert(index, slot);
    ++index->added;
    index->carts[index->used] = IndexEntry{};  // the terminator
  }
  entry->mark = false;
  entry->record = record;
  IndexSetGroup(index, entry, group);
  return entry;
}

void IndexSetGroup(CartIndex* index, IndexEntry* entry, GroupRecord* group) {
  entry->group = group;
  const auto found = index->group_first.find(group);
  const auto slot = static_cast<int32_t>(entry - index->carts.data());
  if (found != index->group_first.end()) found->second = std::min(found->second, slot);
}

void IndexGroupTotalsAdd(GroupRecord* group, int32_t length, int sign) {
  if (!group) return;
  const int64_t count = static_cast<int64_t>(group->cart_count) + sign;
  const int64_t total = static_cast<int64_t>(group->total_length_ms) + static_cast<int64_t>(sign) * std::max(length, 0);
  group->cart_count = static_cast<uint32_t>(std::clamp<int64_t>(count, 0, UINT32_MAX));
  group->total_length_ms = static_cast<uint32_t>(std::clamp<int64_t>(total, 0, UINT32_MAX));
}

void IndexRemove(CartIndex* index, const char* id) {
  IndexRotationsSettle(index);
  IndexEntry* entry = IndexFind(index, id);
  if (!entry) return;
  IndexGroupTotalsAdd(entry->group, entry->length, -1);
  const auto at = static_cast<int32_t>(entry - index->carts.data());
  LookupErase(&index->cart_lookup, at);
  CloseGapBefore(index, at + 1);
  --index->used;
  index->carts[static_cast<size_t>(index->used)] = IndexEntry{};
  index->cart_lookup.bucket_of[static_cast<size_t>(index->used)] = -1;
}

void IndexRename(CartIndex* index, const char* old_id, const char* new_id) {
  IndexRotationsSettle(index);
  IndexEntry* entry = IndexFind(index, old_id);
  if (!entry || !new_id || !*new_id) return;
  const IndexEntry* holder = IndexFind(index, new_id);
  if (holder && holder != entry) return IndexRemove(index, old_id);
  const auto slot = static_cast<int32_t>(entry - index->carts.data());
  LookupErase(&index->cart_lookup, slot);
  SetText(entry->id, sizeof entry->id, new_id);
  CartLookupInsert(index, slot);
}

int32_t ArtistFindOrAdd(CartIndex* index, const char* name) {
  while (*name == ' ') ++name;
  size_t length = std::strlen(name);
  while (length && name[length - 1] == ' ') --length;
  length = std::min<size_t>(length, 31);
  if (!length) return -1;
  const uint32_t hash = LookupHash(name, length);
  const int32_t known = LookupFind(index->artist_lookup, name, length, hash,
                                   [&](int32_t slot) { return index->artists[static_cast<size_t>(slot)].name; });
  if (known >= 0) {
    ArtistEntry& artist = index->artists[static_cast<size_t>(known)];
    artist.mark = false;
    ++artist.references;
    return known;
  }
  // Slots are freed only where the tables are rebuilt, so the hint only moves forward between.
  const auto slots = static_cast<int32_t>(index->artists.size());
  int32_t& free_slot = index->artist_free_hint;
  while (free_slot < slots && index->artists[static_cast<size_t>(free_slot)].name[0]) ++free_slot;
  if (free_slot >= slots) return -1;
  ArtistEntry& artist = index->artists[static_cast<size_t>(free_slot)];
  artist = ArtistEntry{};
  std::memcpy(artist.name, name, length);
  artist.references = 1;
  LookupInsert(&index->artist_lookup, free_slot, hash);
  return free_slot++;
}

void IndexSetArtists(CartIndex* index, IndexEntry* entry, const char* artist, const char* artist_list) {
  std::fill(std::begin(entry->artists), std::end(entry->artists), -1);
  entry->artists[0] = ArtistFindOrAdd(index, artist ? artist : "");
  if (!artist_list || artist_list[0] != '=') return;
  const char* p = std::strchr(artist_list, ',');
  int slot = 1;
  while (p && slot < kCartArtists) {
    ++p;
    const char* end = std::strchr(p, ',');
    const std::string name(p, end ? static_cast<size_t>(end - p) : std::strlen(p));
    const int32_t number = ArtistFindOrAdd(index, name.c_str());
    if (number >= 0 || name.find_first_not_of(' ') != std::string::npos) entry->artists[slot++] = number;
    p = end;
  }
}

uint32_t PacketCode(const char* packet) {
  char code[4] = {' ', ' ', ' ', ' '};
  for (int i = 0; i < 4 && packet[i]; ++i) code[i] = static_cast<unsigned char>(packet[i]) < 0x20 ? ' ' : packet[i];
  uint32_t value = 0;
  std::memcpy(&value, code, 4);
  return std::memcmp(code, "    ", 4) == 0 ? 0 : value;
}

bool IndexRecordPlay(CartIndex* index, const char* id, int32_t minutes) {
  IndexEntry* entry = IndexFind(index, id);
  if (!entry) return false;
  HistoryPush(entry->history, minutes);
  for (int32_t artist : entry->artists) {
    if (artist < 0 || artist >= static_cast<int32_t>(index->artists.size())) continue;
    HistoryPush(index->artists[artist].history, minutes);
    ++index->artists[artist].plays;
  }
  index->dirty = true;
  return true;
}

int IndexHistory(CartIndex* index, const char* id, int max, int32_t* pairs) {
  IndexEntry* entry = IndexFind(index, id);
  if (!entry) return -1;
  int count = 0;
  for (int i = 0; i < kHistorySize && count < max; ++i) {
    const int32_t minutes = entry->history[i];
    if (!minutes) continue;
    pairs[2 * count] = minutes / 1440;
    pairs[2 * count + 1] = (minutes % 1440) * 60000;
    ++count;
  }
  return count;
}
