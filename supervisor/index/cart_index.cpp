// The index algorithms: look-up, append, removal, artists, packets, rotation, histories.
#include "library/text_copy.h"
#include "index/cart_index.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace {


void HistoryPush(int32_t* history, int32_t minutes) {
  std::memmove(history + 1, history, sizeof(int32_t) * (kHistorySize - 1));
  history[0] = minutes;
}

}  // namespace

void IndexInit(CartIndex* index, int32_t carts, int32_t artists) {
  index->carts.assign(static_cast<size_t>(std::max(carts, kCartIndexMin)), IndexEntry{});
  index->artists.assign(static_cast<size_t>(std::max(artists, kArtistIndexMin)), ArtistEntry{});
  index->used = 0;
}

IndexEntry* IndexFind(CartIndex* index, const char* id) {
  if (!id || !*id) return nullptr;
  for (int32_t i = 0; i < index->used; ++i)
    if (strncasecmp(index->carts[i].id, id, 31) == 0) return &index->carts[i];
  return nullptr;
}

IndexEntry* IndexAddOrRefresh(CartIndex* index, GroupRecord* group, int32_t record, const char* id) {
  IndexEntry* entry = IndexFind(index, id);
  if (!entry) {
    if (!id || !*id || index->used >= static_cast<int32_t>(index->carts.size()) - 1) return nullptr;
    entry = &index->carts[index->used++];
    *entry = IndexEntry{};
    SetText(entry->id, sizeof entry->id, id);
    std::fill(std::begin(entry->artists), std::end(entry->artists), -1);
    ++index->added;
    index->carts[index->used] = IndexEntry{};  // the terminator
  }
  entry->mark = false;
  entry->record = record;
  entry->group = group;
  return entry;
}

void IndexGroupTotalsAdd(GroupRecord* group, int32_t length, int sign) {
  if (!group) return;
  const int64_t count = static_cast<int64_t>(group->cart_count) + sign;
  const int64_t total = static_cast<int64_t>(group->total_length_ms) + static_cast<int64_t>(sign) * std::max(length, 0);
  group->cart_count = static_cast<uint32_t>(std::clamp<int64_t>(count, 0, UINT32_MAX));
  group->total_length_ms = static_cast<uint32_t>(std::clamp<int64_t>(total, 0, UINT32_MAX));
}

void IndexRemove(CartIndex* index, const char* id) {
  IndexEntry* entry = IndexFind(index, id);
  if (!entry) return;
  IndexGroupTotalsAdd(entry->group, entry->length, -1);
  const auto at = entry - index->carts.data();
  std::copy(index->carts.begin() + at + 1, index->carts.begin() + index->used, index->carts.begin() + at);
  --index->used;
  index->carts[index->used] = IndexEntry{};
}

int32_t ArtistFindOrAdd(CartIndex* index, const char* name) {
  while (*name == ' ') ++name;
  size_t length = std::strlen(name);
  while (length && name[length - 1] == ' ') --length;
  length = std::min<size_t>(length, 31);
  if (!length) return -1;
  int32_t free_slot = -1;
  const auto slots = static_cast<int32_t>(index->artists.size());
  for (int32_t i = 0; i < slots; ++i) {
    ArtistEntry& artist = index->artists[i];
    if (!artist.name[0]) {
      if (free_slot < 0) free_slot = i;
      continue;
    }
    if (std::strlen(artist.name) == length && strncasecmp(artist.name, name, length) == 0) {
      artist.mark = false;
      ++artist.references;
      return i;
    }
  }
  if (free_slot < 0) return -1;
  ArtistEntry& artist = index->artists[free_slot];
  artist = ArtistEntry{};
  std::memcpy(artist.name, name, length);
  artist.references = 1;
  return free_slot;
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

void IndexRotate(CartIndex* index, IndexEntry* entry, bool packet_rule) {
  auto* begin = index->carts.data();
  auto* end = begin + index->used;
  if (entry < begin || entry >= end) return;
  const IndexEntry moved = *entry;
  std::copy(entry + 1, end, entry);
  end[-1] = moved;
  if (!packet_rule || !moved.packet) return;
  // The packet's other entries keep their order and end up just before the rotated one.
  std::stable_partition(begin, end - 1, [&](const IndexEntry& e) { return e.packet != moved.packet; });
}

IndexEntry* IndexNextInGroup(CartIndex* index, const GroupRecord* group, int32_t* position) {
  const uint32_t category = (group->flags >> 16) & 0xF;
  for (int32_t i = static_cast<int32_t>(std::clamp<int64_t>(int64_t{*position} + 1, 0, index->used)); i < index->used; ++i) {
    const GroupRecord* g = index->carts[i].group;
    if (!g) continue;
    const bool same = g == group || ((group->flags & GI_CATEGORY) && (((g->flags >> 16) & 0xF) == category ||
                                                                      ((g->flags >> 20) & 0xF) == category));
    if (same) {
      *position = i;
      return &index->carts[i];
    }
  }
  return nullptr;
}

void IndexShuffle(CartIndex* index, const GroupRecord* group, uint32_t seed) {
  std::minstd_rand random(seed);
  const int32_t used = index->used;
  for (int32_t n = 0; n < used && index->used > 0; ++n) {
    IndexEntry* pick = &index->carts[random() % static_cast<uint32_t>(index->used)];
    if (!group || pick->group == group) IndexRotate(index, pick, false);
  }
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
