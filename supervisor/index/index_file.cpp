// MARVANE3.idx, Type.idx, the packet list, and the check pass that keeps the index equal to
// the cart store.
#include <algorithm>
#include <array>
#include <climits>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <string>

#include "supervisor/asc/asc.h"
#include "supervisor/library/cart_text.h"
#include "supervisor/core/supervisor.h"
#include "supervisor/core/window.h"
#include "supervisor/index/index_file.h"
#include "supervisor/library/cart_entries.h"
#include "tasklib/time_values.h"
#include "yaro/console.h"
#include "yaro/file.h"
#include "yaro/list_range.h"
#include "yaro/memory.h"
#include "yaro/timer.h"
#include "yaro/window.h"

namespace {

constexpr const char* kIndexDir = "CART_INFO:";
constexpr const char* kIndexName = "MARVANE3.idx";
constexpr size_t kLoadPiece = 1 << 20;  // MARVANE3.idx read at start-up a megabyte at a time
// A check slice ends after 256 records or this long, whichever comes first: short enough that
// the requests waiting meanwhile are answered within 100 ms even on a busy machine.
constexpr auto kCheckSliceTime = std::chrono::milliseconds(25);

// Formats into a 256-byte buffer. vsnprintf returns the full length it wanted, so that length is
// clamped to 0..255: a 300-character line is appended cut to 255, and a negative error return
// appends nothing.
void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& out, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  out.append(line, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1)));
}

// Resets the parse state and calls IndexArtistsClear with a budget of -1 before either kind of
// block. Any block name other than CIDX is parsed as an artist block.
void BlockBegin(Supervisor& sv, IndexBlockParse* parse, const char* block) {
  *parse = IndexBlockParse{};
  IndexArtistsClear(&sv.index, -1);
  if (!std::strcmp(block, "CIDX")) {
    // MARVANE3.cfg is read before the index is allocated: a cart block there has nowhere to go.
    parse->kind = sv.index.carts.size() < 2 ? IndexBlockParse::kSkip : IndexBlockParse::kCarts;
    // The existing entries are cleared only when the block will really be read, so a skipped block
    // leaves the index as it was.
    if (parse->kind == IndexBlockParse::kCarts) IndexCartsClear(&sv.index);
  } else {
    parse->kind = IndexBlockParse::kArtists;
  }
}

// Counts '{' as +1 and '}' as -1 over [from, to) and checks only the net balance: "{a}" gives 0
// and passes, "{a" gives 1 and fails.
bool BracesPaired(const char* from, const char* to) {
  int depth = 0;
  for (const char* c = from; c != to; ++c) depth += (*c == '{') - (*c == '}');
  return depth == 0;
}

// A cart's identifier or an artist's name as the file holds it; false when the line is
// damaged: its field is missing or not closed on the line, or (cut to its width) holds unpaired
// braces. Written back, such a name would read as another one.
bool NameRead(const char** cursor, char (&name)[32]) {
  // The opening brace is found before AscTextRead moves the cursor, so the first check covers the
  // raw field text from its brace to where reading stopped.
  const char* open = std::strchr(*cursor, '{');
  if (AscTextRead(cursor, name, sizeof name) < 0) return false;
  // Both spans must balance, because cutting a name to 31 characters can leave a '{' without its
  // '}' even when the raw field was paired.
  return BracesPaired(open, *cursor) && BracesPaired(name, name + std::strlen(name));
}

// Each line starts with a four-character key and its values start right after it. CART opens a new
// entry, and C_GP, C_AT and C_TM fill the current one. Any other key is ignored.
void CartLine(Supervisor& sv, IndexBlockParse* parse, const char* line) {
  CartIndex& index = sv.index;
  IndexEntry*& entry = parse->entry;
  const char* p = line + 4;
  int32_t n = 0;
  if (AscKeyIs(line, "CART")) {
    // Two cart slots are always left unused by the file: with 1000 slots, reading stops at 998
    // entries and the rest of the block is skipped.
    if (index.used >= static_cast<int32_t>(index.carts.size()) - 2) {
      parse->kind = IndexBlockParse::kSkip;  // full: the rest of the block is passed over
      return;
    }
    char id[32];
    AscNumber32Read(&p, &n);
    // A repeated identifier keeps its first entry; the lines after a damaged one are skipped.
    entry = NameRead(&p, id) ? IndexAppendRead(&index, n, id) : nullptr;
    // The history count restarts for each entry, so its C_TM lines fill history from index 0.
    parse->history = 0;
  } else if (!entry) {
    return;
  } else if (AscKeyIs(line, "C_GP")) {
    char group[32];
    AscTextRead(&p, group, sizeof group);
    // The length changes only when a number is present, and a negative length becomes 0.
    if (AscNumber32Read(&p, &n)) entry->length = std::max(n, 0);
    // An empty or unknown group name leaves the entry's group untouched.
    if (GroupRecord* g = group[0] ? GroupFindIn(sv.groups, group) : nullptr) IndexSetGroup(&index, entry, g);
  } else if (AscKeyIs(line, "C_AT")) {
    for (int32_t& artist : entry->artists) {
      if (!AscNumber32Read(&p, &n)) break;
      // Artist numbers in the file are 1-based and are stored 0-based. Zero or any number past the
      // slots becomes -1: with 5 slots, "C_AT 3 0 7" stores 2, -1, -1 and leaves the fourth artist
      // as it was.
      artist = (n >= 1 && n <= static_cast<int32_t>(index.artists.size())) ? n - 1 : -1;
    }
  } else if (AscKeyIs(line, "C_TM")) {
    // Only the first kHistorySize C_TM lines of an entry are kept.
    if (parse->history < kHistorySize && AscNumber32Read(&p, &n)) entry->history[parse->history++] = n;
  }
}

void ArtistLine(CartIndex& index, IndexBlockParse* parse, const char* line) {
  const auto slots = static_cast<int32_t>(index.artists.size());
  const char* p = line + 4;
  int32_t n = 0;
  if (AscKeyIs(line, "ARTS")) {
    AscNumber32Read(&p, &n);
    parse->artist = nullptr;
    // n is 1-based and is accepted only from 1 to slots - 1, so the last slot is never filled from
    // the file. With 500 slots, n 1..499 maps to slots 0..498.
    if (n - 1 < 0 || n - 1 > slots - 2) return;
    ArtistEntry* artist = &index.artists[n - 1];
    *artist = ArtistEntry{};
    if (!NameRead(&p, artist->name)) {
      artist->name[0] = '\0';
      return;
    }
    parse->artist = artist;
    AscNumber32Read(&p, &artist->plays);
    // The highest slot filled is tracked so that BlockEnd can empty the slot right after it.
    parse->last_artist = std::max(parse->last_artist, n - 1);
    parse->history = 0;
  } else if (AscKeyIs(line, "A_TM") && parse->artist) {
    if (parse->history < kHistorySize && AscNumber32Read(&p, &n)) parse->artist->history[parse->history++] = n;
  }
}

// kSkip and kNone blocks consume their lines without effect.
void BlockLine(Supervisor& sv, IndexBlockParse* parse, const char* line) {
  if (parse->kind == IndexBlockParse::kCarts) CartLine(sv, parse, line);
  else if (parse->kind == IndexBlockParse::kArtists) ArtistLine(sv.index, parse, line);
}

void BlockEnd(Supervisor& sv, IndexBlockParse* parse) {
  CartIndex& index = sv.index;
  if (parse->kind == IndexBlockParse::kArtists) {
    // Empties the name of the slot just past the highest one read, then rebuilds the artist
    // look-ups from the slots.
    if (parse->last_artist + 1 < static_cast<int32_t>(index.artists.size()))
      index.artists[static_cast<size_t>(parse->last_artist + 1)].name[0] = '\0';
    IndexArtistLookupsRebuild(&index);
  }
  *parse = IndexBlockParse{};
}

// With db_kind 2, the check pass walks the store's nodes instead of the cart database.
bool IndexUsesStore(const Supervisor& sv) { return sv.station.db_kind == 2; }

// The per-cart work of the check pass: refresh the entry from the cart's first part.
void CheckOne(CartIndex& index, GroupRecord* group, int32_t record, const char* id, const char* title, const char* artist,
              const char* artist_list, const char* packet, const PlayParams* play, int* indexed) {
  // A null entry returns early and the cart is not counted as indexed.
  IndexEntry* entry = IndexAddOrRefresh(&index, group, record, id);
  if (!entry) return;
  std::snprintf(entry->title, sizeof entry->title, "%.31s", title);
  IndexSetArtists(&index, entry, artist, artist_list);
  entry->packet = PacketCode(packet);
  // The length is the position of the last used play point minus the first. points_used is clamped
  // to 1..8, so 3 points give points[2] - points[0], and 0 points read points[0] and give 0.
  const int64_t length = static_cast<int64_t>(play->points[std::clamp<int>(play->points_used, 1, 8) - 1].position_ms) -
                         play->points[0].position_ms;
  // A negative length becomes 0, and one too large for int32 becomes INT32_MAX.
  entry->length = static_cast<int32_t>(std::clamp<int64_t>(length, 0, INT32_MAX));
  ++*indexed;
}

// Zeroes the totals of resident groups kept in the database or the text store. It then hands the
// entries still marked to IndexDropMarked, and sums the totals again from every remaining entry.
void PassComplete(Supervisor& sv) {
  CartIndex& index = sv.index;
  for (GroupRecord* group : ListRange<GroupRecord>(sv.groups)) {
    const uint32_t storage = group->flags & GI_STORAGE_MASK;
    if ((group->flags & GI_TYPE_MASK) == GI_RESIDENT && (storage == GI_DBASE || storage == GI_TEXT_STORE)) {
      group->cart_count = 0;
      group->total_length_ms = 0;
    }
  }
  IndexDropMarked(&index);
  for (int32_t i = 0; i < index.used; ++i) IndexGroupTotalsAdd(index.carts[i].group, index.carts[i].length, 1);
  index.running = false;
  // The next 600 IndexCheck calls only count down before another pass starts.
  index.wait = 600;
}

// Zeroes every group's totals, then sums them from the index as loaded.
void TotalsFromIndex(Supervisor& sv) {
  for (GroupRecord* group : ListRange<GroupRecord>(sv.groups)) {
    group->cart_count = 0;
    group->total_length_ms = 0;
  }
  for (int32_t i = 0; i < sv.index.used; ++i) IndexGroupTotalsAdd(sv.index.carts[i].group, sv.index.carts[i].length, 1);
}

}  // namespace

// Runs the same begin, line and end steps as the sliced load, all the way to the block's end in
// one call.
void IndexBlockRead(Supervisor& sv, AscReader* reader) {
  IndexBlockParse parse;
  BlockBegin(sv, &parse, reader->block);
  while (AscLineNext(reader)) BlockLine(sv, &parse, reader->line);
  BlockEnd(sv, &parse);
}

bool IndexLoading(const Supervisor& sv) {
  const CartIndex& index = sv.index;
  // True while a file read is active or while artist slots are still waiting to be cleared.
  return sv.index_load.active || index.artists_cleared < index.artists.size();
}

void IndexLoadStart(Supervisor& sv) {
  // Waits for any save in progress first, so that its write cannot land during the read.
  IndexSaveCollect(sv, true);
  IndexFileLoad& load = sv.index_load;
  load = IndexFileLoad{};
  Printf("Read  MARVANE3.idx\n");
  IndexFileStamp(&sv.index_stamp);
  // The 1 ms timer is created once and reused by later loads.
  if (!sv.timer_load) sv.timer_load = SetTimer(nullptr, 0, 1);
  // If the file cannot be opened, the load stays inactive and IndexLoadStep finishes once the
  // artists are cleared.
  if (!AscOpenFileInPieces(&load.reader, kIndexDir, kIndexName, kLoadPiece)) return;
  load.active = true;
}

bool IndexLoadStep(Supervisor& sv, int budget_ms) {
  IndexFileLoad& load = sv.index_load;
  // The artist slots of a public index are cleared first.
  if (!IndexArtistsClear(&sv.index, budget_ms)) return false;
  if (!load.active) return true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget_ms);
  for (int lines = 0; load.active; ++lines) {
    // The clock is read only every 512 lines (at 511, 1023, and so on) to keep the loop cheap. A
    // negative budget never stops it.
    if (budget_ms >= 0 && lines % 512 == 511 && std::chrono::steady_clock::now() > until) return false;
    // A block cut off by the deadline keeps its parse state in load, so the next step continues it
    // line by line.
    if (load.in_block) {
      if (AscLineNext(&load.reader)) {
        BlockLine(sv, &load.parse, load.reader.line);
        continue;
      }
      BlockEnd(sv, &load.parse);
      load.in_block = false;
    }
    if (!AscBlockNext(&load.reader)) break;
    // Only the two index blocks go through the sliced parser. Any other block is read whole by
    // ConfigBlockRead.
    if (!std::strcmp(load.reader.block, "CIDX") || !std::strcmp(load.reader.block, "AIDX")) {
      BlockBegin(sv, &load.parse, load.reader.block);
      load.in_block = true;
    } else {
      ConfigBlockRead(sv, &load.reader, nullptr);
    }
  }
  // At end of file the load state is reset, which clears active.
  load = IndexFileLoad{};
  Printf("MARVANE3.idx: %d carts\n", sv.index.used);
  return true;
}

void IndexLoadFinish(Supervisor& sv) {
  // Runs whatever reading remains with no time limit.
  if (IndexLoading(sv)) IndexLoadStep(sv, -1);
}

bool IndexFileStamp(FileStamp* stamp) {
  // The file lock is taken only to read the last-write stamp, and it fails when the file cannot be
  // locked.
  _FILELOCK* lock = FileLock(kIndexDir, kIndexName);
  if (!lock) return false;
  *stamp = lock->file.last_write;
  FileUnLock(lock);
  return true;
}

std::string IndexFileTextOf(std::span<const IndexEntry> carts, std::span<const ArtistEntry> artists,
                            const std::function<const char*(const GroupRecord*)>& group_name) {
  // The text is a header line, then a CIDX block and an AIDX block, each closed by _END. 96 bytes
  // per cart are reserved as an estimate.
  std::string out = "Marvane ASC V2.0 SYSTEM\nTYPE CIDX\n";
  out.reserve(carts.size() * 96);
  for (const IndexEntry& e : carts) {
    Append(out, "CART %d {%.31s}\n", e.record, e.id);
    // C_GP is written only when the entry has a group and that group has a name, with the length
    // beside it.
    if (const char* group = e.group ? group_name(e.group) : nullptr) Append(out, "C_GP {%.31s} %d\n", group, e.length);
    // Artists are written 1-based, so -1 becomes 0, which CartLine reads back as -1.
    Append(out, "C_AT %d %d %d %d\n", e.artists[0] + 1, e.artists[1] + 1, e.artists[2] + 1, e.artists[3] + 1);
    for (int32_t minutes : e.history)
      if (minutes) Append(out, "C_TM %d\n", minutes);
  }
  out += "_END\n\nTYPE AIDX\n";
  for (size_t i = 0; i < artists.size(); ++i) {
    const ArtistEntry& a = artists[i];
    // Slots that are empty or start with a space or control character are skipped. Writing i + 1
    // keeps the gaps, so ArtistLine puts each name back in its own slot.
    if (static_cast<unsigned char>(a.name[0]) <= ' ') continue;
    Append(out, "ARTS %zu {%.31s} %d\n", i + 1, a.name, a.plays);
    for (int32_t minutes : a.history)
      if (minutes) Append(out, "A_TM %d\n", minutes);
  }
  out += "_END\n";
  return out;
}

std::string IndexFileText(const CartIndex& index) {
  // Only the first used entries are written.
  return IndexFileTextOf({index.carts.data(), static_cast<size_t>(index.used)},
                         {index.artists.data(), index.artists.size()},
                         [](const GroupRecord* group) { return group->name; });
}

void IndexFileWritten(Supervisor& sv, int result) {
  if (result < 0) {
    WindowBeep(1400, 330);
    Printf("ERROR writing MARVANE3.idx\n");
    return;
  }
  IndexFileStamp(&sv.index_stamp);
}

int IndexFileWrite(Supervisor& sv) {
  IndexSaveCollect(sv, true);
  Printf("Write  MARVANE3.idx\n");
  IndexRotationsSettle(&sv.index);  // the file lists the entries in rotation order
  const std::string out = IndexFileText(sv.index);
  // dirty is cleared once the text has been taken, before the write's result is known.
  sv.index.dirty = false;
  const int result = FileWriteAtomic(kIndexDir, kIndexName, out);
  IndexFileWritten(sv, result);
  return result < 0 ? result : 1;
}

int TypeListRead(Supervisor& sv) {
  _FILE* file = FileOpen(OWNER_TASK, "CART_INFO:", "Type.idx", FILEF_READ | FILEF_SHARE_ALL);
  if (!file) {
    WindowBeep(1400, 330);
    return static_cast<int>(sv.types.size());
  }
  std::vector<std::string>& types = sv.types;
  types.clear();
  char line[kAscLineMax + 1];
  // Reading stops at end of file, on a read failure, or at 998 types.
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

int PacketListBuild(Supervisor& sv) {
  IndexRotationsSettle(&sv.index);  // codes are listed as the rotation order meets them
  for (int32_t i = 0; i < sv.index.used; ++i) {
    const uint32_t code = sv.index.carts[i].packet;
    // Zero codes are skipped. The list is not cleared first, so codes already there stay and are
    // included in the count.
    if (!code || sv.packets.size() >= 1000) continue;
    if (std::find(sv.packets.begin(), sv.packets.end(), code) == sv.packets.end()) sv.packets.push_back(code);
  }
  return static_cast<int>(sv.packets.size());
}

void IndexCheckRestart(Supervisor& sv) {
  CartIndex& index = sv.index;
  // With wait 0 and no pass running, the next IndexCheck call marks everything and starts again
  // from record 0.
  index.wait = 0;
  index.running = false;
}

void IndexCheck(Supervisor& sv, int reason) {
  CartIndex& index = sv.index;
  // On the first call, marks are cleared and the totals are taken from the loaded index, and the
  // first pass waits 10 calls.
  if (!index.first_call_done) {
    index.first_call_done = true;
    for (int32_t i = 0; i < index.used; ++i) index.carts[i].mark = false;
    for (ArtistEntry& artist : index.artists) artist.mark = false;
    TotalsFromIndex(sv);
    index.wait = 10;
  }
  if (reason == 1 || reason == 2) IndexCheckRestart(sv);
  if (!index.running) {
    if (index.wait > 0) {
      --index.wait;
      return;
    }
    // Every entry and artist is marked when a pass starts, and artist references are zeroed.
    // Whatever is still marked when the pass ends is passed to IndexDropMarked.
    for (int32_t i = 0; i < index.used; ++i) index.carts[i].mark = true;
    for (ArtistEntry& artist : index.artists) {
      artist.mark = true;
      artist.references = 0;
    }
    index.running = true;
    index.next_record = 0;
  }
  const auto started = std::chrono::steady_clock::now();
  // A slice also ends when the day changes while it runs.
  const int32_t day = TimeNow().day;
  int indexed = 0, scanned = 0;
  index.added = 0;
  const bool store = IndexUsesStore(sv);
  const int32_t end = store ? static_cast<int32_t>(sv.store.nodes.size()) : CartDbCount(&sv.db);
  // Every field from DB_INDEX to PACKET lies in one span of the record, read at once, and the
  // play parameters in a second: two reads per record instead of one per field wanted.
  static const auto kFields = [] {
    // The first kDbFieldUser0 + 9 entries are the field numbers 0 through kDbFieldUser0 + 8 in
    // order, and the last entry is kDbFieldPlay. Being static, the array is built once.
    std::array<int, kDbFieldUser0 + 10> fields{};
    for (int i = 0; i <= kDbFieldUser0 + 8; ++i) fields[static_cast<size_t>(i)] = i;
    fields.back() = kDbFieldPlay;
    return fields;
  }();
  bool reached_end = false;
  for (;;) {
    if (index.next_record >= end) {
      reached_end = true;
      break;
    }
    // Reason 2 ignores the slice limits and runs the pass to its end in this one call.
    if (reason != 2 && (scanned >= 256 || TimeNow().day != day ||
                        std::chrono::steady_clock::now() - started > kCheckSliceTime))
      break;
    // When only one cart slot is left free, the pass ends as if it had reached the last record,
    // and PassComplete runs.
    if (index.used >= static_cast<int32_t>(index.carts.size()) - 1) {
      reached_end = true;
      break;
    }
    // next_record moves on before the record is handled, so a record that is skipped is not tried
    // again.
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
      // The first entry in a node's list is the cart's first part.
      auto* first = reinterpret_cast<CartEntry*>(node->entries->first);
      GroupRecord* group = GroupLookup(sv, node->group);
      if (!group) continue;
      const CartUserField* u = first->user_fields;
      CheckOne(sv.index, group, record, node->id, u[kUserFieldTitle].value, u[kUserFieldArtist].value,
               u[kUserFieldArtistList].value, u[kUserFieldPacket].value, first->play, &indexed);
      continue;
    }
    DbRecord r{};
    if (CartDbRead(&sv.db, record, &r, kFields.data(), static_cast<int>(kFields.size())) < 0) continue;
    CartDbHeadSeen(&sv.db, record, r);  // the head table fills on the way
    // The group and identifier are terminated in case they fill their fields.
    r.group[31] = r.user_id[31] = '\0';
    // Only records flagged as both in use and a first part are indexed.
    if ((r.index & (DBI_IN_USE | DBI_FIRST)) != (DBI_IN_USE | DBI_FIRST)) continue;
    GroupRecord* group = GroupLookup(sv, r.group);
    if (!group) continue;
    CheckOne(sv.index, group, record, r.user_id, r.user[kUserFieldTitle], r.user[kUserFieldArtist],
             r.user[kUserFieldArtistList], r.user[kUserFieldPacket], &r.play, &indexed);
  }
  Printf("%d Record === %d Carts %d Added to Index ===\n", scanned, indexed, index.added);
  // The completion work and the title reset happen only when the pass has truly ended, not after
  // each slice.
  if (reached_end) {
    PassComplete(sv);
    SupervisorWindowTitle(nullptr);
  }
}

void IndexCartUpdate(Supervisor& sv, const CartEntry* first, const char* identifier, GroupRecord* group,
                     int32_t record) {
  CartIndex& index = sv.index;
  // The old entry's length is taken off its old group before the refresh, and the new length is
  // added to the new group afterwards.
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

void IndexCartRemove(Supervisor& sv, const char* identifier) { IndexRemove(&sv.index, identifier); }
