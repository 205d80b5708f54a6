// Reading and writing the cart text format.
#include "supervisor/library/cart_text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <span>

#include "supervisor/asc/asc.h"
#include "yaro/console.h"
#include "yaro/file.h"
#include "yaro/list_range.h"
#include "yaro/memory.h"

namespace {

// Each index is a slot of the entry's user_fields; the null slots 13 to 22 are custom fields
// reached only through USER_CUST. Reading compares four characters, so the written names TITLE and
// ARTIST find the TITL and ARTI slots again.
constexpr const char* kUserKeys[24] = {"CART", "TITL", "ARTI", "ALST", "IN__", "OUT_", "TYPE", "ENRG",
                                       "PKET", "COMP", "ALBM", "LABL", "APRA", nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "DAYP"};
constexpr const char* kUserWriteKeys[24] = {"CART", "TITLE", "ARTIST", "ALST", "IN__", "OUT_", "TYPE", "ENRG",
                                            "PKET", "COMP", "ALBM", "LABL", "APRA", nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "DAYP"};
struct FlagWord {
  const char* word;
  uint32_t bit;
};
// The words of a FLAG line and their bits. The writer emits them in this order and puts the event
// kind word just before MAST.
constexpr FlagWord kFlagWords[] = {{"CHLD", CART_CHLD}, {"LINK", CART_LINK}, {"BLNK", CART_BLNK}, {"F_ID", CART_F_ID},
                                   {"PDUK", CART_PDUK}, {"NDUK", CART_NDUK}, {"PFDS", CART_PFDS}, {"PFDE", CART_PFDE},
                                   {"TEON", CART_TEON}, {"MAST", CART_MAST}};
// The index k of each word is the event kind kept in the flags from bit 12 up, as k << 12, so only
// 0 to 5 are named.
constexpr const char* kEventKinds[] = {"TESD", "TESH", "TEED", "TEEH", "TEAD", "TEAH"};

int32_t Number(const char** p) {
  int32_t value = 0;
  AscNumber32Read(p, &value);
  return value;
}

// "d_t": a pair of numbers joined by an underscore.
void Pair(const char** p, int32_t* a, int32_t* b) {
  *a = Number(p);
  // The underscore is skipped only when present, so the second number can also follow the first
  // directly.
  if (**p == '_') ++*p;
  *b = Number(p);
}

// Reads a decibel value with a fraction and keeps it in steps of 1/256 dB: "-6.5" gives -1664.
// Results are clamped to the int16_t range and non-finite ones become 0.
int16_t Level(const char** p) {
  while (**p == ' ' || **p == '\t') ++*p;
  char* end = nullptr;
  const double db = std::strtod(*p, &end);
  // With no number, *p is left where it was, which is how VolumeRead tells that a second level is
  // absent.
  if (end == *p) return 0;
  *p = end;
  const double scaled = std::nearbyint(db * 256.0);
  return static_cast<int16_t>(std::isfinite(scaled) ? std::fmax(-32768.0, std::fmin(32767.0, scaled)) : 0);
}

void Text(const char** p, char* to, size_t size) { AscTextRead(p, to, size); }

// Callers pass indexes such as points_used - 1, which are -1 when no point is used; those fall
// outside 0..7 and change nothing. The sum is taken in 64 bits and clamped, so INT32_MAX - 10
// moved by 100 stays at INT32_MAX.
void ShiftPoint(PlayParams* play, int point, int32_t by) {
  // Saturating: positions come from outside and may be anything.
  if (point < 0 || point >= 8) return;
  const int64_t moved = static_cast<int64_t>(play->points[point].position_ms) + by;
  play->points[point].position_ms = static_cast<int32_t>(std::clamp<int64_t>(moved, INT32_MIN, INT32_MAX));
}

// What a block has met so far, as its lines are read.
struct BlockProgress {
  bool parm_seen = false;  // a PARM_ line: the keys of older files are passed over from then on
  int next_point = 0;      // the next play point a PARM_PONT line fills
};

// One line of a cart block as its key's reader sees it: the entry being filled, the block's
// progress, and the line's value after the key, consumed as it is read.
struct KeyedLine {
  CartEntry* entry;
  const char* value;
  BlockProgress* block;

  // Both accessors dereference the entry's pointers, so every entry handed to the readers needs
  // its audio and play parts.
  AudioData& audio() { return *entry->audio; }
  PlayParams& play() { return *entry->play; }
  int32_t Number() { return ::Number(&value); }
  int16_t Level() { return ::Level(&value); }
  void Pair(int32_t* a, int32_t* b) { ::Pair(&value, a, b); }
  // N is the destination array's own size, so each text field is read with its exact capacity.
  template <size_t N>
  void Text(char (&to)[N]) {
    ::Text(&value, to, N);
  }
};

// A key of four characters and what its line does to the entry.
struct LineKey {
  const char* key;
  void (*read)(KeyedLine& line);
};

// The line's reader among the table's keys, given the four characters at `key`: false when the
// table has no such key.
bool KeyRead(std::span<const LineKey> table, const char* key, KeyedLine line) {
  // The KeyedLine comes by value, so how far a reader consumes `value` is not seen by the caller.
  for (const LineKey& row : table)
    if (std::strncmp(key, row.key, 4) == 0) {
      row.read(line);
      return true;
    }
  return false;
}

// AH__xxxx: the audio block.
constexpr LineKey kAudioKeys[] = {
    {"NAME", [](KeyedLine& l) { l.Text(l.audio().handler); }},
    {"MRES", [](KeyedLine& l) { l.Text(l.audio().resident_media); }},
    {"MARC", [](KeyedLine& l) { l.Text(l.audio().archive_media); }},
    {"SOUR", [](KeyedLine& l) { l.Text(l.audio().source); }},
    {"FORM", [](KeyedLine& l) { l.Text(l.audio().format); }},
    {"RATE", [](KeyedLine& l) { l.audio().rate = static_cast<uint16_t>(l.Number()); }},
    {"CHAN", [](KeyedLine& l) { l.audio().channels = static_cast<uint8_t>(l.Number()); }},
    {"QTIM", [](KeyedLine& l) { l.audio().cue_ahead_ms = l.Number(); }},
    {"PBUS", [](KeyedLine& l) { l.entry->play_bus = static_cast<uint32_t>(l.Number()); }},
    {"RBUS", [](KeyedLine& l) { l.entry->record_bus = static_cast<uint32_t>(l.Number()); }},
    {"COMP", [](KeyedLine& l) { std::snprintf(l.audio().format, sizeof l.audio().format, "%d:1", l.Number()); }},
};

// "VOLU -3.0" sets only the left level, to -768. "VOLU -3.0 -6.0" sets both, -768 and -1536; the
// right level changes only when a second number is actually read.
void VolumeRead(KeyedLine& l) {
  l.play().volume[0] = l.Level();
  const char* before = l.value;
  const int16_t second = l.Level();
  if (l.value != before) l.play().volume[1] = second;
}

// The line holds the band's frequency, then its gain in dB.
void EqualiserRead(KeyedLine& l, int band) {
  l.play().eq_frequency[band] = static_cast<uint16_t>(l.Number());
  l.play().eq_gain[band] = l.Level();
}

void PointRead(KeyedLine& l) {
  l.Number();  // the written index: points are stored in the order read
  int32_t day = 0, ms = 0;
  l.Pair(&day, &ms);
  // next_point belongs to the block, so each entry's points start again at 0. Points past the
  // eighth are still parsed, then dropped.
  int& next = l.block->next_point;
  if (next >= 8) return;
  PlayParams& play = l.play();
  PlayPoint& point = play.points[next++];
  // Day and milliseconds are combined into one offset: day 1, ms 500 gives 86400500.
  point.position_ms = static_cast<int32_t>(static_cast<int64_t>(ms) + static_cast<int64_t>(day) * 86400000LL);
  point.level[0] = l.Level();
  point.level[1] = l.Level();
  // points_used only grows here, so an earlier ENDP with a larger count is kept, while an ENDP
  // after the PONT lines sets the count outright.
  if (play.points_used < next) play.points_used = static_cast<uint8_t>(next);
}

// PARM_xxxx: the play parameters.
constexpr LineKey kPlayKeys[] = {
    {"ENDP", [](KeyedLine& l) { l.play().points_used = static_cast<uint8_t>(std::min(std::max(l.Number(), 0), 8)); }},
    {"FLAG", [](KeyedLine& l) { l.play().play_flags = static_cast<uint32_t>(l.Number()); }},
    {"BUSS", [](KeyedLine& l) { l.play().bus = static_cast<uint32_t>(l.Number()); }},
    {"EVNT", [](KeyedLine& l) { l.Pair(&l.play().event.day, &l.play().event.ms); }},
    {"PREV", [](KeyedLine& l) { l.Pair(&l.play().previous_link[0], &l.play().previous_link[1]); }},
    {"NEXT", [](KeyedLine& l) { l.Pair(&l.play().next_link[0], &l.play().next_link[1]); }},
    {"SPED", [](KeyedLine& l) { l.play().speed = static_cast<int16_t>(l.Number()); }},
    {"DUCK", [](KeyedLine& l) { l.play().duck = l.Level(); }},
    {"VOLU", VolumeRead},
    {"EQLO", [](KeyedLine& l) { EqualiserRead(l, 0); }},
    {"EQMI", [](KeyedLine& l) { EqualiserRead(l, 1); }},
    {"EQHI", [](KeyedLine& l) { EqualiserRead(l, 2); }},
    {"PONT", PointRead},
};

// The line names every flag the entry has: one that is missing (an unlinked cart, say) is
// cleared, whatever the new entry started with.
void FlagsRead(KeyedLine& l) {
  CartEntry* e = l.entry;
  const char* p = l.value;
  // Only the bits named in kFlagWords are cleared; the type, kind and event kind bits keep what
  // they had.
  for (const FlagWord& f : kFlagWords) e->flags &= ~f.bit;
  char word[8];
  while (std::sscanf(p, " %7s", word) == 1) {
    for (const FlagWord& f : kFlagWords)
      if (!std::strcmp(word, f.word)) e->flags |= f.bit;
    // An event kind word replaces the kind bits: TEAD, k = 4, gives 4 << 12 = 0x4000.
    for (uint32_t k = 0; k < 6; ++k)
      if (!std::strcmp(word, kEventKinds[k])) e->flags = (e->flags & ~CART_EVENT_KIND_MASK) | (k << 12);
    // sscanf skipped only blanks before the word, so its first occurrence from p is the word just
    // read. A word longer than seven characters is taken in pieces of seven.
    p = std::strstr(p, word) + std::strlen(word);
  }
}

// The entry's own keys.
constexpr LineKey kEntryKeys[] = {
    {"C_ID", [](KeyedLine& l) {
       // The stamp is three numbers, "day_ms n".
       l.Pair(&l.entry->created[0], &l.entry->created[1]);
       l.entry->created[2] = l.Number();
     }},
    {"GRES", [](KeyedLine& l) { l.Text(l.entry->resident_group); }},
    {"GARC", [](KeyedLine& l) { l.Text(l.entry->archive_group); }},
    {"EVNT", [](KeyedLine& l) { l.Pair(&l.entry->event.day, &l.entry->event.ms); }},
    {"FLAG", FlagsRead},
};

// Older files name the media in one value, which serves as both the resident media and the
// resident group once its last character is dropped: "ABCX" becomes "ABC".
void MediaRead(KeyedLine& l) {
  char media[32];
  l.Text(media);
  if (const size_t n = std::strlen(media)) media[n - 1] = '\0';
  std::memcpy(l.audio().resident_media, media, sizeof media);
  std::memcpy(l.entry->resident_group, media, sizeof media);
}

// In older files the play points are measured from the cue. points[0] becomes the cue, and points
// 1, used-2 and used-1 move by it. With four points used and a cue of 1000, a point 1 at 200 moves
// to 1200, and points 2 and 3 shift the same way.
void CueRead(KeyedLine& l) {
  PlayParams* play = l.entry->play;
  const int used = play->points_used;
  const int32_t n = l.Number();
  play->points[0].position_ms = n;
  ShiftPoint(play, 1, n);
  if (used >= 3) ShiftPoint(play, used - 2, n);
  if (used >= 2) ShiftPoint(play, used - 1, n);
}

// The length moves the last two points: with four points used, LEN_ 30000 moves points 2 and 3 by
// 30000.
void LengthRead(KeyedLine& l) {
  PlayParams* play = l.entry->play;
  const int used = play->points_used;
  const int32_t n = l.Number();
  if (used >= 2) ShiftPoint(play, used - 2, n);
  ShiftPoint(play, used - 1, n);
}

// Keys of older files, read only until the block's first PARM_ line.
constexpr LineKey kOlderKeys[] = {
    {"MDIA", MediaRead},
    {"AH_N", [](KeyedLine& l) { l.Text(l.audio().handler); }},
    {"SOUR", [](KeyedLine& l) { l.Text(l.audio().source); }},
    {"AH_S", [](KeyedLine& l) { l.Text(l.audio().source); }},
    {"QTIM", [](KeyedLine& l) { l.audio().cue_ahead_ms = l.Number(); }},
    {"CUE_", CueRead},
    {"LEN_", LengthRead},
    {"F_IN", [](KeyedLine& l) { ShiftPoint(l.entry->play, 1, l.Number()); }},
    {"FOUT", [](KeyedLine& l) { ShiftPoint(l.entry->play, l.entry->play->points_used - 2, l.Number()); }},
    {"NEXT", [](KeyedLine& l) { l.play().next_link[1] = l.Number(); }},
    {"VOLU", [](KeyedLine& l) { l.play().volume[0] = l.play().volume[1] = l.Level(); }},
};

// USER_xxxx: a user field by its key, or USER_CUST: a custom field by its label.
void UserLine(CartEntry* e, const char* line) {
  // The key is the four characters after "USER_", and the value starts right after them.
  const char* key = line + 5;
  const char* p = line + 9;
  char label[20], value[80];
  Text(&p, label, sizeof label);
  Text(&p, value, sizeof value);
  // Information entries keep their title under INFO, so it lands in the TITL slot; this matches
  // the writer's USER_INFO for slot 1.
  if (std::strncmp(key, "INFO", 4) == 0) key = "TITL";
  for (int i = 0; i < 24; ++i) {
    if (kUserKeys[i] && std::strncmp(key, kUserKeys[i], 4) == 0) {
      // An empty label leaves the slot's existing label as it was.
      if (label[0]) std::memcpy(e->user_fields[i].label, label, sizeof label);
      std::memcpy(e->user_fields[i].value, value, sizeof value);
      return;
    }
  }
  // A key that is neither in the table nor CUST is ignored.
  if (std::strncmp(key, "CUST", 4) != 0) return;
  // A custom line carries a number before its label, "USER_CUST 2 {Mood}{Calm}", so the value is
  // read again from its start.
  p = line + 9;
  const int32_t number = Number(&p);
  Text(&p, label, sizeof label);
  Text(&p, value, sizeof value);
  // A custom field whose label is already held by one of slots 13 to 22 updates that slot.
  // Otherwise the first slot with no label takes it, labelled "CUST 2" for number 2 when the line
  // had no label. With all ten slots labelled, the line is dropped.
  for (int i = 13; i <= 22; ++i)
    if (label[0] && std::strcmp(e->user_fields[i].label, label) == 0) {
      std::memcpy(e->user_fields[i].value, value, sizeof value);
      return;
    }
  for (int i = 13; i <= 22; ++i)
    if (!e->user_fields[i].label[0]) {
      if (label[0])
        std::memcpy(e->user_fields[i].label, label, sizeof label);
      else
        std::snprintf(e->user_fields[i].label, sizeof e->user_fields[i].label, "CUST %d", number);
      std::memcpy(e->user_fields[i].value, value, sizeof value);
      return;
    }
}

// One line of a cart block, by the table of its key's family.
void ApplyLine(CartEntry* e, const char* line, BlockProgress* block) {
  // USER_ lines go first. AH__ keys sit at offset 4 with values at 8, and PARM_ keys at offset 5
  // with values at 9.
  if (AscKeyIs(line, "USER") && line[4] == '_') return UserLine(e, line);
  if (AscKeyIs(line, "AH__")) {
    KeyRead(kAudioKeys, line + 4, {e, line + 8, block});
    return;
  }
  if (AscKeyIs(line, "PARM") && line[4] == '_') {
    // Set before the line is read, so from this PARM_ line on, the older keys are passed over.
    block->parm_seen = true;
    KeyRead(kPlayKeys, line + 5, {e, line + 9, block});
    return;
  }
  // Entry keys are tried before the older ones, so a name in both tables would go to the entry.
  if (KeyRead(kEntryKeys, line, {e, line + 4, block})) return;
  if (!block->parm_seen) KeyRead(kOlderKeys, line, {e, line + 4, block});
}

// The words of a cart block's TYPE line: the entry kind and the type bits.
bool BlockKind(const char* type_line, bool* is_new, bool* is_info, uint32_t* type) {
  // Up to four words after TYPE are read. NEW marks a new entry. DEF marks new and found. CART or
  // INFO marks found and takes the next word as the type, in any base strtoul accepts: "TYPE INFO
  // 0x3" gives an information entry of type 3 & CART_TYPE_MASK.
  char words[4][16] = {};
  const int n = std::sscanf(type_line, "TYPE %15s %15s %15s %15s", words[0], words[1], words[2], words[3]);
  bool found = false;
  *is_new = *is_info = false;
  *type = 0;
  for (int i = 0; i < n; ++i) {
    if (!std::strcmp(words[i], "NEW")) *is_new = true;
    else if (!std::strcmp(words[i], "DEF")) { found = true; *is_new = true; }
    else if (!std::strcmp(words[i], "CART") || !std::strcmp(words[i], "INFO")) {
      found = true;
      *is_info = words[i][0] == 'I';
      if (i + 1 < n) *type = static_cast<uint32_t>(std::strtoul(words[i + 1], nullptr, 0)) & CART_TYPE_MASK;
    }
  }
  // False means no DEF, CART or INFO word, and the caller skips the block.
  return found;
}

// The attribute lets the compiler check each format against its arguments.
void Fmt(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Fmt(std::string& out, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // Output longer than 1023 characters is cut at 1023; a negative result from vsnprintf appends
  // nothing.
  out.append(line, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1)));
}

// The inverse of Level: -1664 gives -6.5.
double Db(int16_t level) { return level / 256.0; }

}  // namespace

int CartTextRead(std::string_view text, YaroNode* after, size_t entry_size, int max, uint32_t options,
                 const char* file_name, CartTextInfo* info, const CartEntryMaker& make) {
  AscReader reader;
  // The first line must be the format header, or nothing is read.
  if (!AscOpenText(&reader, text) || std::strncmp(reader.line, "Marvane ASC V1.0", 16) != 0) return 0;
  // The template mark is reported only when the caller asked with CTO_TEMPLATES.
  if (std::strstr(reader.header, "TEMPLATE") && (options & CTO_TEMPLATES)) info->is_template = true;
  if (std::strstr(reader.header, "SHIFT")) info->is_shift = true;
  int count = 0;
  // A max of 0 or less reads every block.
  while ((max <= 0 || count < max) && AscBlockNext(&reader)) {
    // The _DB_ block fills info from its NAME, GRUP and C_ID lines and makes no entry.
    if (!std::strcmp(reader.block, "_DB_")) {
      info->has_db = true;
      while (AscLineNext(&reader)) {
        const char* p = reader.line + 4;
        if (AscKeyIs(reader.line, "NAME")) AscTextRead(&p, info->id, sizeof info->id);
        else if (AscKeyIs(reader.line, "GRUP")) AscTextRead(&p, info->group, sizeof info->group);
        else if (AscKeyIs(reader.line, "C_ID")) {
          Pair(&p, &info->stamp[0], &info->stamp[1]);
          info->stamp[2] = Number(&p);
        }
      }
      continue;
    }
    bool is_new = false, is_info = false;
    uint32_t type = 0;
    if (!BlockKind(reader.line, &is_new, &is_info, &type)) continue;
    // The kind passed to the maker: 2 cart, 3 new cart, 4 information, 5 new information.
    const int kind = is_info ? (is_new ? 5 : 4) : (is_new ? 3 : 2);
    CartEntry* entry = make(kind, entry_size);
    if (!entry) break;  // out of memory: the entries read so far stay
    // The kind bits are replaced by the TYPE line's type and the INFO flag before the block's
    // lines are read, so FLAG lines then adjust those bits.
    entry->flags = (entry->flags & ~CART_KIND_MASK) | type | (is_info ? CART_INFO : 0);
    BlockProgress block;
    while (AscLineNext(&reader)) ApplyLine(entry, reader.line, &block);
    // Every entry read has at least four play points in use.
    if (entry->play->points_used < 4) entry->play->points_used = 4;
    DayPartingNormalise(entry->user_fields[kUserFieldDayParting].value);
    // Without CTO_ALL_FLAGS, the mask 0x1000FFCF drops bits 4, 5 and 16, which 0x1001FFFF keeps.
    uint32_t flags = entry->flags & ((options & CTO_ALL_FLAGS) ? kReadFlagMaskAll : kReadFlagMask);
    if (flags & CART_PASSES_MASKS) flags |= CART_BLNK | CART_MAST | CART_F_ID;
    // Run-time state is never carried in from text: the started and load-failed bits, times,
    // stream and handler all start cleared.
    flags &= ~(CART_STARTED | CART_LOAD_FAILED);
    entry->flags = flags;
    entry->start = entry->stop = entry->estimated_start = entry->position = TimeStamp{};
    entry->audio_state = 0;
    entry->stream = 0;
    entry->handler = nullptr;
    if (options & CTO_AS_INFO) {
      // The information form replaces every flag with CART_INFO | 1, and the identifier field
      // takes the file name, or an empty string without one.
      entry->flags = CART_INFO | 1;
      std::snprintf(entry->user_fields[kUserFieldId].value, sizeof entry->user_fields[kUserFieldId].value, "%s", file_name ? file_name : "");
    }
    NodeInsertAfter(after, &entry->link);
    // Advancing `after` keeps the entries in the order of the file.
    after = &entry->link;
    ++count;
  }
  return count;
}

std::string CartTextWrite(const CartEntry* first, int max, uint32_t options, bool shift, const CartTextInfo* db,
                          const char* file_name, bool* master) {
  std::string out;
  // With shift, the header line becomes "Marvane ASC V1.0 SHIFT ", which the reader recognises by
  // searching for SHIFT.
  Fmt(out, shift ? "%s SHIFT \n\n" : "%s\n\n", "Marvane ASC V1.0");
  // The header stays first: the reader takes no file that does not begin with it.
  if (db)
    Fmt(out, "TYPE _DB_\nNAME {%.31s}\nGRUP {%.31s}\nC_ID %d_%d %d\n_END\n\n", db->id, db->group, db->stamp[0],
        db->stamp[1], db->stamp[2]);
  // A shift holds many carts, so its file name can name none of them: each keeps its own.
  const char* id_name = shift ? nullptr : file_name;
  int count = 0;
  for (const CartEntry* e : ListRange<const CartEntry>(first ? &first->link : nullptr)) {
    if (max > 0 && count >= max) break;
    ++count;
    uint32_t mask = (options & CTO_ALL_FLAGS) ? kReadFlagMaskAll : kReadFlagMask;
    // Shift files written with all flags also keep BLNK.
    if (shift && (options & CTO_ALL_FLAGS)) mask |= CART_BLNK;
    const uint32_t flags = e->flags & mask;
    // Tested on the unmasked flags: any entry with MAST and without BLNK sets *master; it is never
    // cleared here.
    if ((e->flags & CART_MAST) && !(e->flags & CART_BLNK) && master) *master = true;
    const CartUserField* u = e->user_fields;
    // No NEW or DEF word is written, so reading the text back makes kind 2 or 4 entries.
    Fmt(out, "TYPE %s %u\n", (flags & CART_INFO) ? "INFO" : "CART", flags & CART_TYPE_MASK);
    Fmt(out, "C_ID %d_%d %d\n", e->created[0], e->created[1], e->created[2]);
    // Written when the identifier has a value or the entry is flagged F_ID; with F_ID the file
    // name replaces the value unless this is a shift file.
    if (u[0].value[0] || (e->flags & CART_F_ID))
      Fmt(out, "USER_CART {%.19s}{%.79s}\n", u[0].label, (e->flags & CART_F_ID) && id_name ? id_name : u[0].value);
    Fmt(out, "USER_%s {%.19s}{%.79s}\n", (flags & CART_INFO) ? "INFO" : "TITLE", u[1].label, u[1].value);
    for (int i = 2; i < 24; ++i) {
      // For slots 2 to 7, a label alone is enough to write the line.
      const bool label_counts = i <= 7;
      if (i >= 13 && i <= 22) {
        // Custom slots are written by their offset 0 to 9, and only with a value. The reader puts
        // them back by label, into a matching or the first unlabelled slot.
        if (u[i].value[0]) Fmt(out, "USER_CUST %d {%.19s}{%.79s}\n", i - 13, u[i].label, u[i].value);
        continue;
      }
      if (i == kUserFieldDayParting) {
        // Stored in its fixed layout; all blanks means no limit, as an empty field does.
        char day_parting[80];
        std::memcpy(day_parting, u[i].value, sizeof day_parting);
        DayPartingNormalise(day_parting);
        // The day-parting field is written only when it holds a character other than a blank.
        if (std::strspn(day_parting, " ") < std::strlen(day_parting))
          Fmt(out, "USER_%s {%.19s}{%.79s}\n", kUserWriteKeys[i], u[i].label, day_parting);
        continue;
      }
      if (u[i].value[0] || (label_counts && u[i].label[0]))
        Fmt(out, "USER_%s {%.19s}{%.79s}\n", kUserWriteKeys[i], u[i].label, u[i].value);
    }
    if (e->resident_group[0]) Fmt(out, "GRES {%.31s}\n", e->resident_group);
    if (e->archive_group[0]) Fmt(out, "GARC {%.31s}\n", e->archive_group);
    out += "FLAG";
    for (const FlagWord& f : kFlagWords) {
      // An event kind word is always written, clamped to TEAH, just before where MAST would stand.
      if (f.bit == CART_MAST) Fmt(out, " %s", kEventKinds[std::min<uint32_t>((flags & CART_EVENT_KIND_MASK) >> 12, 5)]);
      if (flags & f.bit) Fmt(out, " %s", f.word);
    }
    out += "\n";
    Fmt(out, "EVNT %d_%d\n", e->event.day, e->event.ms);
    const AudioData* a = e->audio;
    if (a->handler[0]) Fmt(out, "AH__NAME {%.15s}\n", a->handler);
    if (a->resident_media[0]) Fmt(out, "AH__MRES {%.31s}\n", a->resident_media);
    if (a->archive_media[0]) Fmt(out, "AH__MARC {%.31s}\n", a->archive_media);
    if (a->source[0]) Fmt(out, "AH__SOUR {%.255s}\n", a->source);
    // Rate, channels and format are written even when zero or empty.
    Fmt(out, "AH__RATE %u\nAH__CHAN %u\nAH__FORM {%.15s}\n", a->rate, a->channels, a->format);
    if (a->cue_ahead_ms) Fmt(out, "AH__QTIM %d\n", a->cue_ahead_ms);
    if (e->play_bus) Fmt(out, "AH__PBUS %u\n", e->play_bus);
    if (e->record_bus) Fmt(out, "AH__RBUS %u\n", e->record_bus);
    const PlayParams* p = e->play;
    // At most eight points are written, matching what PointRead keeps.
    const int used = std::min<int>(p->points_used, 8);
    Fmt(out, "PARM_ENDP %d\nPARM_FLAG %u\nPARM_BUSS %u\n", used, p->play_flags, p->bus);
    Fmt(out, "PARM_EVNT %d_%d\nPARM_PREV %d_%d\nPARM_NEXT %d_%d\n", p->event.day, p->event.ms, p->previous_link[0],
        p->previous_link[1], p->next_link[0], p->next_link[1]);
    Fmt(out, "PARM_SPED %d\nPARM_DUCK %.1f\nPARM_VOLU %.1f %.1f\n", p->speed, Db(p->duck), Db(p->volume[0]), Db(p->volume[1]));
    Fmt(out, "PARM_EQLO %u %.1f\nPARM_EQMI %u %.1f\nPARM_EQHI %u %.1f\n", p->eq_frequency[0], Db(p->eq_gain[0]),
        p->eq_frequency[1], Db(p->eq_gain[1]), p->eq_frequency[2], Db(p->eq_gain[2]));
    // Points are written with day 0 and their full offset in milliseconds, which PointRead reads
    // back unchanged. Levels keep one decimal, so a level of 1 (0.0039 dB) is written as 0.0.
    for (int i = 0; i < used; ++i)
      Fmt(out, "PARM_PONT %d 0_%d %.1f %.1f\n", i, p->points[i].position_ms, Db(p->points[i].level[0]),
          Db(p->points[i].level[1]));
    out += "_END\n\n";
  }
  return out;
}

int CartFileRead(const char* directory, const char* name, YaroNode* after, size_t entry_size, int max,
                 uint32_t options, CartTextInfo* info, const CartEntryMaker& make) {
  // The file is opened for reading with full sharing, so others may keep it open meanwhile.
  _FILE* file = FileOpen(OWNER_TASK, directory, name, FILEF_READ | FILEF_SHARE_ALL);
  if (!file) return 0;
  std::string text;
  const int64_t size = FileSize(file);
  bool ok = size >= 0;
  if (ok && size > 0) {
    text.resize(static_cast<size_t>(size));
    // A short read counts as failure, and nothing is read into the list.
    ok = FileRead(file, text.data(), static_cast<long>(size)) == size;
  }
  FileClose(file);
  if (!ok) return 0;
  const char* base = std::strrchr(name, '\\');
  const char* slash = std::strrchr(name, '/');
  // Only the part after the last backslash or slash serves as the file name: "carts\ABC" gives
  // "ABC".
  const char* file_name = std::max(base, slash) ? std::max(base, slash) + 1 : name;
  return CartTextRead(text, after, entry_size, max, options, file_name, info, make);
}
