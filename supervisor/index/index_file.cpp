// MARVANE3.idx, Type.idx, the packet list, and the check pass that keeps the index equal to
// the cart store.
#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "asc/asc.h"
#include "library/cart_text.h"
#include "core/supervisor.h"
#include "tasklib/time_values.h"
#include "yaro/console.h"
#include "yaro/file.h"
#include "yaro/memory.h"

namespace {

constexpr const char* kIndexDir = "CART_INFO:";
constexpr const char* kIndexName = "MARVANE3.idx";

void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& out, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  out.append(line, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1)));
}

void ReadCartBlock(Supervisor& sv, AscReader* reader) {
  CartIndex& index = sv.index;
  const auto limit = static_cast<int32_t>(index.carts.size()) - 2;
  // MARVANE3.cfg is read before the index is allocated: a cart block there has nowhere to go.
  if (limit < 0) {
    while (AscLineNext(reader)) {
    }
    return;
  }
  index.used = 0;
  IndexEntry* entry = nullptr;
  int history = 0;
  while (AscLineNext(reader)) {
    const char* line = reader->line;
    const char* p = line + 4;
    int32_t n = 0;
    if (AscKeyIs(line, "CART")) {
      if (index.used >= limit) break;
      entry = &index.carts[index.used++];
      *entry = IndexEntry{};
      AscNumber32Read(&p, &n);
      entry->record = n;
      AscTextRead(&p, entry->id, sizeof entry->id);
      std::fill(std::begin(entry->artists), std::end(entry->artists), -1);
      history = 0;
    } else if (!entry) {
      continue;
    } else if (AscKeyIs(line, "C_GP")) {
      char group[32];
      AscTextRead(&p, group, sizeof group);
      if (AscNumber32Read(&p, &n)) entry->length = std::max(n, 0);
      if (GroupRecord* g = group[0] ? GroupFindIn(sv.groups, group) : nullptr) entry->group = g;
    } else if (AscKeyIs(line, "C_AT")) {
      for (int32_t& artist : entry->artists) {
        if (!AscNumber32Read(&p, &n)) break;
        artist = (n >= 1 && n <= static_cast<int32_t>(index.artists.size())) ? n - 1 : -1;
      }
    } else if (AscKeyIs(line, "C_TM")) {
      if (history < kHistorySize && AscNumber32Read(&p, &n)) entry->history[history++] = n;
    }
  }
  index.carts[index.used] = IndexEntry{};
}

void ReadArtistBlock(CartIndex& index, AscReader* reader) {
  const auto slots = static_cast<int32_t>(index.artists.size());
  ArtistEntry* artist = nullptr;
  int32_t last = -1;
  int history = 0;
  while (AscLineNext(reader)) {
    const char* line = reader->line;
    const char* p = line + 4;
    int32_t n = 0;
    if (AscKeyIs(line, "ARTS")) {
      AscNumber32Read(&p, &n);
      artist = nullptr;
      if (n - 1 < 0 || n - 1 > slots - 2) continue;
      artist = &index.artists[n - 1];
      *artist = ArtistEntry{};
      AscTextRead(&p, artist->name, sizeof artist->name);
      AscNumber32Read(&p, &artist->plays);
      last = std::max(last, n - 1);
      history = 0;
    } else if (AscKeyIs(line, "A_TM") && artist) {
      if (history < kHistorySize && AscNumber32Read(&p, &n)) artist->history[history++] = n;
    }
  }
  if (last + 1 < slots) index.artists[last + 1].name[0] = '\0';
}

bool IndexUsesStore() { return Sv().station.db_kind == 2; }

// The per-cart work of the check pass: refresh the entry from the cart's first part.
void CheckOne(GroupRecord* group, int32_t record, const char* id, const char* title, const char* artist,
              const char* artist_list, const char* packet, const PlayParams* play, int* indexed) {
  CartIndex& index = Sv().index;
  IndexEntry* entry = IndexAddOrRefresh(&index, group, record, id);
  if (!entry) return;
  std::snprintf(entry->title, sizeof entry->title, "%.31s", title);
  IndexSetArtists(&index, entry, artist, artist_list);
  entry->packet = PacketCode(packet);
  const int64_t length = static_cast<int64_t>(play->points[std::clamp<int>(play->points_used, 1, 8) - 1].position_ms) -
                         play->points[0].position_ms;
  entry->length = static_cast<int32_t>(std::clamp<int64_t>(length, 0, INT32_MAX));
  ++*indexed;
}

void PassComplete() {
  Supervisor& sv = Sv();
  CartIndex& index = sv.index;
  for (YaroNode* node = sv.groups->first; node && !NodeIsEnd(node); node = node->next) {
    auto* group = reinterpret_cast<GroupRecord*>(node);
    const uint32_t storage = group->flags & GI_STORAGE_MASK;
    if ((group->flags & GI_TYPE_MASK) == GI_RESIDENT && (storage == GI_DBASE || storage == GI_TEXT_STORE)) {
      group->cart_count = 0;
      group->total_length_ms = 0;
    }
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < index.used; ++i) {
    if (index.carts[i].mark) continue;
    if (kept != i) index.carts[kept] = index.carts[i];
    ++kept;
  }
  for (int32_t i = kept; i < index.used; ++i) index.carts[i] = IndexEntry{};
  index.used = kept;
  for (int32_t i = 0; i < index.used; ++i) IndexGroupTotalsAdd(index.carts[i].group, index.carts[i].length, 1);
  for (ArtistEntry& artist : index.artists)
    if (artist.mark) artist = ArtistEntry{};
  IndexLookupsRebuild(&index);
  index.running = false;
  index.wait = 600;
}

void TotalsFromIndex() {
  Supervisor& sv = Sv();
  for (YaroNode* node = sv.groups->first; node && !NodeIsEnd(node); node = node->next) {
    auto* group = reinterpret_cast<GroupRecord*>(node);
    group->cart_count = 0;
    group->total_length_ms = 0;
  }
  for (int32_t i = 0; i < sv.index.used; ++i) IndexGroupTotalsAdd(sv.index.carts[i].group, sv.index.carts[i].length, 1);
}

}  // namespace

void IndexBlockRead(Supervisor& sv, AscReader* reader) {
  if (!std::strcmp(reader->block, "CIDX"))
    ReadCartBlock(sv, reader);
  else
    ReadArtistBlock(sv.index, reader);
  IndexLookupsRebuild(&sv.index);
}

bool IndexFileStamp(FileStamp* stamp) {
  _FILELOCK* lock = FileLock(kIndexDir, kIndexName);
  if (!lock) return false;
  *stamp = lock->file.last_write;
  FileUnLock(lock);
  return true;
}

std::string IndexFileText(const CartIndex& index) {
  std::string out = "Marvane ASC V2.0 SYSTEM\nTYPE CIDX\n";
  out.reserve(static_cast<size_t>(index.used) * 96);
  for (int32_t i = 0; i < index.used; ++i) {
    const IndexEntry& e = index.carts[i];
    Append(out, "CART %d {%.31s}\n", e.record, e.id);
    if (e.group) Append(out, "C_GP {%.31s} %d\n", e.group->name, e.length);
    Append(out, "C_AT %d %d %d %d\n", e.artists[0] + 1, e.artists[1] + 1, e.artists[2] + 1, e.artists[3] + 1);
    for (int32_t minutes : e.history)
      if (minutes) Append(out, "C_TM %d\n", minutes);
  }
  out += "_END\n\nTYPE AIDX\n";
  for (size_t i = 0; i < index.artists.size(); ++i) {
    const ArtistEntry& a = index.artists[i];
    if (static_cast<unsigned char>(a.name[0]) <= ' ') continue;
    Append(out, "ARTS %zu {%.31s} %d\n", i + 1, a.name, a.plays);
    for (int32_t minutes : a.history)
      if (minutes) Append(out, "A_TM %d\n", minutes);
  }
  out += "_END\n";
  return out;
}

int IndexFileWrite() {
  Supervisor& sv = Sv();
  Printf("Write  MARVANE3.idx\n");
  const std::string out = IndexFileText(sv.index);
  sv.index.dirty = false;
  const int result = FileWriteAtomic(kIndexDir, kIndexName, out);
  if (result < 0) {
    Beep();
    Printf("ERROR writing MARVANE3.idx\n");
    return result;
  }
  IndexFileStamp(&sv.index_stamp);
  return 1;
}

int TypeListRead() {
  _FILE* file = FileOpen(OWNER_TASK, "CART_INFO:", "Type.idx", FILEF_READ | FILEF_SHARE_ALL);
  if (!file) {
    Beep();
    return static_cast<int>(Sv().types.size());
  }
  std::vector<std::string>& types = Sv().types;
  types.clear();
  char line[kAscLineMax + 1];
  while (FileReadLine(file, line, sizeof line) > 0 && types.size() < 998) {
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    size_t n = 0;
    while (p[n] && static_cast<unsigned char>(p[n]) >= ' ') ++n;
    if (n) types.emplace_back(p, std::min<size_t>(n, 31));
  }
  FileClose(file);
  return static_cast<int>(types.size());
}

int PacketListBuild() {
  Supervisor& sv = Sv();
  for (int32_t i = 0; i < sv.index.used; ++i) {
    const uint32_t code = sv.index.carts[i].packet;
    if (!code || sv.packets.size() >= 1000) continue;
    if (std::find(sv.packets.begin(), sv.packets.end(), code) == sv.packets.end()) sv.packets.push_back(code);
  }
  return static_cast<int>(sv.packets.size());
}

void IndexCheck(int reason) {
  Supervisor& sv = Sv();
  CartIndex& index = sv.index;
  if (!index.first_call_done) {
    index.first_call_done = true;
    for (int32_t i = 0; i < index.used; ++i) index.carts[i].mark = false;
    for (ArtistEntry& artist : index.artists) artist.mark = false;
    TotalsFromIndex();
    index.wait = 10;
  }
  if (reason == 1 || reason == 2) {
    index.wait = 0;
    index.running = false;
  }
  if (!index.running) {
    if (index.wait > 0) {
      --index.wait;
      return;
    }
    for (int32_t i = 0; i < index.used; ++i) index.carts[i].mark = true;
    for (ArtistEntry& artist : index.artists) {
      artist.mark = true;
      artist.references = 0;
    }
    index.running = true;
    index.next_record = 0;
  }
  const auto started = std::chrono::steady_clock::now();
  const int32_t day = TimeNow().day;
  int indexed = 0, scanned = 0;
  index.added = 0;
  const bool store = IndexUsesStore();
  const int32_t end = store ? static_cast<int32_t>(sv.store.nodes.size()) : CartDbCount(&sv.db);
  static const int kFields[] = {kDbFieldIndex, kDbFieldUserId, kDbFieldGroup, kDbFieldUser0 + 1, kDbFieldUser0 + 2,
                                kDbFieldUser0 + 3, kDbFieldUser0 + 8, kDbFieldPlay};
  bool reached_end = false;
  for (;;) {
    if (index.next_record >= end) {
      reached_end = true;
      break;
    }
    if (reason != 2 && (scanned >= 256 || TimeNow().day != day ||
                        std::chrono::steady_clock::now() - started > std::chrono::milliseconds(500)))
      break;
    if (index.used >= static_cast<int32_t>(index.carts.size()) - 1) {
      reached_end = true;
      break;
    }
    const int32_t record = index.next_record++;
    ++scanned;
    if (record % 32 == 0) {
      char title[40];
      std::snprintf(title, sizeof title, "Checking Index %d", record);
      SupervisorWindowTitle(title);
    }
    if (store) {
      StoreNode* node = sv.store.nodes[record].get();
      if (!node->entries || ListIsEmpty(node->entries)) continue;
      auto* first = reinterpret_cast<CartEntry*>(node->entries->first);
      GroupRecord* group = GroupLookup(node->group);
      if (!group) continue;
      CheckOne(group, record, node->id, first->user_fields[1].value, first->user_fields[2].value,
               first->user_fields[3].value, first->user_fields[8].value, first->play, &indexed);
      continue;
    }
    DbRecord r{};
    if (CartDbRead(&sv.db, record, &r, kFields, static_cast<int>(std::size(kFields))) < 0) continue;
    if ((r.index & (DBI_IN_USE | DBI_FIRST)) != (DBI_IN_USE | DBI_FIRST)) continue;
    r.group[31] = r.user_id[31] = '\0';
    GroupRecord* group = GroupLookup(r.group);
    if (!group) continue;
    CheckOne(group, record, r.user_id, r.user[1], r.user[2], r.user[3], r.user[8], &r.play, &indexed);
  }
  Printf("%d Record === %d Carts %d Added to Index ===\n", scanned, indexed, index.added);
  if (reached_end) {
    PassComplete();
    SupervisorWindowTitle(nullptr);
  }
}

void IndexCartUpdate(const CartEntry* first, const char* identifier, GroupRecord* group, int32_t record) {
  CartIndex& index = Sv().index;
  if (IndexEntry* old = IndexFind(&index, identifier)) IndexGroupTotalsAdd(old->group, old->length, -1);
  IndexEntry* entry = IndexAddOrRefresh(&index, group, record, identifier);
  if (!entry) return;
  const CartUserField* u = first->user_fields;
  std::snprintf(entry->title, sizeof entry->title, "%.31s", u[1].value);
  IndexSetArtists(&index, entry, u[2].value, u[3].value);
  entry->packet = PacketCode(u[8].value);
  entry->length = CartLength(first);
  IndexGroupTotalsAdd(group, entry->length, 1);
}

void IndexCartRemove(const char* identifier) { IndexRemove(&Sv().index, identifier); }
