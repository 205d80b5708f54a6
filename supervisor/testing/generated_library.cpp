// The generated library: every property of a cart follows from the seed and the cart's number
// alone, so a test can ask what any cart should hold without reading the files back.
#include "supervisor/testing/generated_library.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "supervisor/index/cart_index.h"
#include "supervisor/library/cart_db.h"
#include "supervisor/library/cart_text.h"
#include "supervisor/library/text_copy.h"
#include "yaro/file.h"
#include "yaro/filedb.h"
#include "yaro/memory.h"

namespace {

// GroupOf relies on the per_mille shares of kGroups adding up to 1000 (600 + 200 + 100 + 50 + 30 +
// 20).
struct GroupShape {
  const char* name;
  const char* prefix;
  int per_mille;      // share of the library
  int plays_min;      // history entries of one cart
  int plays_max;
  int spread_days;    // plays lie within this many days before today
  bool two_parts;     // every fourth cart has a second part
};

// A station's library: a large back catalogue, gold and recurrent rotations, a small current
// rotation played all the time, jingles and spots.
constexpr GroupShape kGroups[] = {
    {"Music", "MUS", 600, 0, 2, 1095, false},     {"Gold", "GLD", 200, 0, 8, 1095, false},
    {"Recurrent", "REC", 100, 5, 30, 365, false}, {"Current", "CUR", 50, 40, 64, 45, false},
    {"Jingles", "JIN", 30, 64, 64, 7, true},      {"Spots", "SPT", 20, 10, 40, 30, true},
};

// Forty words and forty nouns give 1600 distinct artist names before ArtistName starts adding a
// numeral.
constexpr const char* kWords[] = {"Red",    "Blue",   "Silver", "Night",  "River",  "Stone", "Electric", "Velvet",
                                  "Paper",  "Glass",  "Summer", "Winter", "Echo",   "Atlas", "Neon",     "Wild",
                                  "Quiet",  "Golden", "Black",  "Crystal", "Ocean", "Desert", "Iron",    "Honey",
                                  "Thunder", "Lucky", "Broken", "Sweet",  "Cosmic", "Lonely", "Royal",   "Little",
                                  "Jade",   "Amber",  "Static", "Arctic", "Rose",   "Vinyl",  "Shadow",  "Morning"};
constexpr const char* kNouns[] = {"Hearts", "Kings",  "Lights", "Riders", "Sisters", "Machine", "Parade", "Garden",
                                  "Road",   "Club",   "Band",   "Foxes",  "Tides",   "Engines", "Saints", "Ghosts",
                                  "Wolves", "Bells",  "Hills",  "Strings", "Brothers", "Orchestra", "Trio", "Project",
                                  "Society", "Collective", "Express", "Signals", "Dreams", "Waves", "Pilots", "Sparks",
                                  "Mirrors", "Horses", "Boys",  "Girls",  "Flowers", "Rockets", "Shadows", "Satellites"};
constexpr const char* kTypes[] = {"ROCK", "POP", "DANCE", "SOUL", "BALLAD", "JAZZ"};
constexpr int kWordCount = static_cast<int>(std::size(kWords));
constexpr int kNounCount = static_cast<int>(std::size(kNouns));

// One random stream per cart: splitmix64 over the seed and the cart's number.
struct Random {
  // Starts from CartRandom and advances by a fixed step on each draw, so the whole stream of a
  // cart depends only on the seed and the cart's number.
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 for n of zero or below, so a group with plays_min equal to plays_max draws Below(1)
  // and always gets exactly that many plays.
  int Below(int n) { return n > 0 ? static_cast<int>(Next() % static_cast<uint64_t>(n)) : 0; }
  // Keeps the top 53 bits of a draw and scales them into [0, 1), so u * u * artists in ArtistPick
  // stays below artists.
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
};

// The seed fills the high 32 bits and the cart's number the low 32, so two carts under one seed
// never start from the same state.
Random CartRandom(int32_t cart, uint32_t seed) { return Random{(uint64_t{seed} << 32) ^ static_cast<uint32_t>(cart)}; }

// At least 500 artists; 10000 carts give 1000.
int32_t ArtistCount(int32_t carts) { return std::max(500, carts / 10); }

// Groups are spread through the file, as carts arrive over the years: the group of a cart
// follows from a scramble of its number against the shares.
const GroupShape& GroupOf(int32_t cart) {
  // Cart 1: 7919 % 1000 = 919, which lies past 900 but below 950 in the running shares, so it is
  // Current; cart 0 gives band 0 and Music.
  const int band = static_cast<int>((static_cast<int64_t>(cart) * 7919) % 1000);
  int upto = 0;
  for (const GroupShape& group : kGroups) {
    upto += group.per_mille;
    if (band < upto) return group;
  }
  return kGroups[0];
}

std::string ArtistName(int32_t artist) {
  // Artist 41 is kWords[1] and kNouns[1], "Blue Kings"; artist 1600 is "Red Hearts 2"; artist 0
  // becomes "The Red Hearts", since 0 % 7 == 0.
  std::string name = std::string(kWords[artist % kWordCount]) + " " + kNouns[(artist / kWordCount) % kNounCount];
  if (artist >= kWordCount * kNounCount) name += " " + std::to_string(artist / (kWordCount * kNounCount) + 1);
  if (artist % 7 == 0) name = "The " + name;
  return name;
}

// A few artists make most of the carts.
int32_t ArtistPick(Random& random, int32_t artists) {
  const double u = random.Unit();
  // Squaring u pulls picks toward low numbers: with 500 artists, every u below 0.5 lands in the
  // first 125.
  return std::min(artists - 1, static_cast<int32_t>(u * u * artists));
}

struct CartFacts {
  const GroupShape* group;
  std::string id;
  int32_t artists[kCartArtists];
  int parts;
  int32_t length_ms;
  std::vector<int32_t> history;  // newest first
  // CartRecord copies this, so the field draws start where Facts stopped, and every part of a cart
  // gets the same title, type and energy.
  Random random;                 // what remains of the cart's stream: the fields
};

CartFacts Facts(int32_t cart, int32_t carts, uint32_t seed, int32_t today) {
  // The draws below come in a fixed order (artist, featured artists, length, plays, play times);
  // reordering them changes every cart generated from a seed.
  CartFacts f{&GroupOf(cart), "", {-1, -1, -1, -1}, 1, 0, {}, CartRandom(cart, seed)};
  Random& random = f.random;
  char id[32];
  std::snprintf(id, sizeof id, "%s%06d", f.group->prefix, cart);
  f.id = id;
  const int32_t artist_count = ArtistCount(carts);
  f.artists[0] = ArtistPick(random, artist_count);
  if (random.Below(20) == 0) {  // featured artists
    const int featured = 1 + random.Below(3);
    for (int i = 1; i <= featured; ++i) f.artists[i] = ArtistPick(random, artist_count);
  }
  f.parts = f.group->two_parts && cart % 4 == 0 ? 2 : 1;
  // Two-part groups get 5000 to 59999 ms, the rest 150000 to 329999 ms.
  f.length_ms = f.group->two_parts ? 5000 + random.Below(55000) : 150000 + random.Below(180000);
  const int plays = f.group->plays_min + random.Below(f.group->plays_max - f.group->plays_min + 1);
  // Play times are minutes: 600 minutes into the day named by today, and each play lies up to
  // spread_days whole days before that.
  const int32_t now = today * 1440 + 600;
  for (int i = 0; i < plays; ++i) f.history.push_back(now - random.Below(f.group->spread_days * 1440));
  std::sort(f.history.begin(), f.history.end(), std::greater<>());
  return f;
}

std::string DayParting(Random& random) {
  std::string value = "0000 0000  000000000000";
  for (int day = 0; day < 7; ++day) value += random.Below(2) ? "00EEEEEE" : "EEEEEEEE";  // some days not at night
  return value;
}

void CartRecord(const CartFacts& f, int part, int32_t cart, DbRecord* r) {
  Random random = f.random;
  *r = DbRecord{};
  // The low bits count the parts still to follow: for a cart of two parts, part 0 carries 1 and
  // DBI_FIRST, and part 1 carries 0.
  r->index = DBI_IN_USE | (part == 0 ? DBI_FIRST : 0) | static_cast<uint32_t>(f.parts - part - 1);
  // Cart 12345 gets 730623, 45000 and 1; every part of a cart carries the same three values.
  r->cart_id[0] = r->cart_id_copy[0] = 730500 + cart / 100;
  r->cart_id[1] = r->cart_id_copy[1] = (cart % 100) * 1000;
  r->cart_id[2] = r->cart_id_copy[2] = 1;
  SetText(r->user_id, sizeof r->user_id, f.id.c_str());
  SetText(r->group, sizeof r->group, f.group->name);
  r->flags = CART_PASSES_MASKS | CART_LINK | CART_MAST;
  SetText(r->resident_group, sizeof r->resident_group, f.group->name);
  SetText(r->user[kUserFieldId], kUserValueSize, f.id.c_str());
  std::snprintf(r->user[kUserFieldTitle], kUserValueSize, "%s %s %d", kWords[random.Below(kWordCount)], kNouns[random.Below(kNounCount)],
                cart);
  SetText(r->user[kUserFieldArtist], kUserValueSize, ArtistName(f.artists[0]).c_str());
  if (f.artists[1] >= 0) {
    std::string list = "=feat";
    for (int i = 1; i < kCartArtists && f.artists[i] >= 0; ++i) list += ", " + ArtistName(f.artists[i]);
    SetText(r->user[kUserFieldArtistList], kUserValueSize, list.c_str());
  }
  SetText(r->user[kUserFieldType], kUserValueSize, kTypes[random.Below(static_cast<int>(std::size(kTypes)))]);
  std::snprintf(r->user[kUserFieldEnergy], kUserValueSize, "%d", 1 + random.Below(9));
  // Cart 123456 gets packet "P123".
  if (random.Below(100) == 0) std::snprintf(r->user[kUserFieldPacket], kUserValueSize, "P%03d", cart / 1000 % 1000);
  if (random.Below(20) == 0) SetText(r->user[kUserFieldDayParting], kUserValueSize, DayParting(random).c_str());
  SetText(r->audio.handler, sizeof r->audio.handler, "STDMM_AH");
  SetText(r->audio.resident_media, sizeof r->audio.resident_media, "Music");
  std::snprintf(r->audio.source, sizeof r->audio.source, "library/%s_%d.mp2", f.id.c_str(), part);
  SetText(r->audio.format, sizeof r->audio.format, "MPEG2 64K");
  r->audio.rate = 32000;
  r->audio.channels = 2;
  r->audio.cue_ahead_ms = 10000;
  r->play.point_slots = 8;
  r->play.points_used = 4;
  r->play.points[1].position_ms = 0;
  // The point three seconds before the end is clamped at 0 for a cart shorter than that.
  r->play.points[2].position_ms = std::max(0, f.length_ms - 3000);
  r->play.points[3].position_ms = f.length_ms;
}

void Append(std::string& out, const char* format, auto... values) {
  char line[160];
  const int n = std::snprintf(line, sizeof line, format, values...);
  // Only what snprintf wrote is appended: nothing when it reports an error, and at most 159
  // characters when the line is longer than the buffer.
  out.append(line, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1)));
}

}  // namespace

std::string GeneratedStationConfig() {
  std::string text = "Marvane ASC V1.0 SYSTEM\n";
  // One TYPE GRUP block per group, in kGroups order.
  for (const GroupShape& group : kGroups) text += std::string("TYPE GRUP\nNAME 0x1 {") + group.name + "}{}{}\n_END\n";
  return text;
}

std::string GeneratedIndexScript(int32_t carts) {
  // Each index gets 1000 entries of room over the library, but never less than its minimum; 10000
  // carts ask for 11000 carts and 2000 artists unless the minimums are larger.
  return "Marvane ASC V1.0\nTYPE CLI:\nindexsize_cart " + std::to_string(std::max(carts + 1000, kCartIndexMin)) +
         "\nindexsize_artist " + std::to_string(std::max(ArtistCount(carts) + 1000, kArtistIndexMin)) + "\n_END\n";
}

GeneratedCart GeneratedCartOf(int32_t cart, int32_t carts, uint32_t seed, int32_t today) {
  // Facts are rebuilt from the arguments alone, so with the same carts, seed and today this
  // matches what LibraryGenerate wrote for that cart.
  const CartFacts f = Facts(cart, carts, seed, today);
  return GeneratedCart{f.id, f.group->name, f.history};
}

bool LibraryGenerate(int32_t carts, uint32_t seed, int32_t today, bool histories, GeneratedLibrary* out) {
  *out = GeneratedLibrary{};
  out->carts = carts;
  out->today = today;
  out->artists = ArtistCount(carts);
  // Group counts start at zero in kGroups order and are counted up by name as carts are made.
  for (const GroupShape& group : kGroups) out->groups.push_back({group.name, 0});

  // The database file is created empty, then filled record by record without the journal and
  // without write-through: a library being set up has nothing to protect yet.
  FileDelete("CART_INFO:", "MARVANE3.db");
  CartDb db;
  if (!CartDbOpen(&db, "CART_INFO:", "MARVANE3.db")) return false;
  FileDBClose(db.file);
  // The handle from CartDbOpen is replaced in db, so every write below goes through this
  // read-write handle.
  db.file = FileDBOpen(OWNER_TASK, "CART_INFO:", "MARVANE3.db", FILEF_READ | FILEF_WRITE);
  if (!db.file) return false;

  // newest is the cart's latest play minute (0 when it has none), and record is the number of its
  // first part's record.
  struct Rotation {
    int32_t newest;
    int32_t cart;
    int32_t record;
  };
  std::vector<Rotation> order;
  // Each artist collects the plays of every cart it appears on, featured appearances included.
  std::vector<std::vector<int32_t>> artist_plays(static_cast<size_t>(out->artists));
  std::vector<int32_t> lengths(static_cast<size_t>(carts));
  DbRecord r{};
  // Records are numbered straight through the parts, so a cart of two parts takes two consecutive
  // numbers.
  int32_t record = 0;
  for (int32_t cart = 0; cart < carts; ++cart) {
    const CartFacts f = Facts(cart, carts, seed, today);
    order.push_back({f.history.empty() ? 0 : f.history.front(), cart, record});
    lengths[static_cast<size_t>(cart)] = f.length_ms;
    for (int part = 0; part < f.parts; ++part) {
      CartRecord(f, part, cart, &r);
      // On a failed write the database is closed and false returned; records written so far stay
      // in the file.
      if (FileDBWriteRecord(db.file, record++, &r, db.requests, kDbFieldCount) < 0) {
        CartDbClose(&db);
        return false;
      }
    }
    for (auto& group : out->groups)
      if (group.name == f.group->name) ++group.carts;
    for (const int32_t artist : f.artists) {
      if (artist < 0) continue;
      auto& plays = artist_plays[static_cast<size_t>(artist)];
      plays.insert(plays.end(), f.history.begin(), f.history.end());
    }
  }
  out->records = record;
  CartDbClose(&db);
  // Without histories only the database is written, though out is already fully filled.
  if (!histories) return true;

  // The index file in rotation order: carts never played first, the most recently played last.
  std::stable_sort(order.begin(), order.end(), [](const Rotation& a, const Rotation& b) { return a.newest < b.newest; });
  std::string text = "Marvane ASC V2.0 SYSTEM\nTYPE CIDX\n";
  text.reserve(static_cast<size_t>(carts) * 120);
  for (const Rotation& at : order) {
    // Rebuilt from the seed, so these facts equal the ones the first pass wrote into the database.
    const CartFacts f = Facts(at.cart, carts, seed, today);
    Append(text, "CART %d {%s}\nC_GP {%s} %d\nC_AT", at.record, f.id.c_str(), f.group->name,
           lengths[static_cast<size_t>(at.cart)]);
    // Artists are written from 1; an empty artist position (-1) goes out as 0.
    for (const int32_t artist : f.artists) Append(text, " %d", artist + 1);
    text += '\n';
    for (const int32_t minutes : f.history) Append(text, "C_TM %d\n", minutes);
  }
  text += "_END\n\nTYPE AIDX\n";
  // Every artist gets an ARTS line, including artists on no cart (count 0); the count is all
  // plays, but at most kHistorySize of them, the newest, are listed.
  for (int32_t artist = 0; artist < out->artists; ++artist) {
    auto& plays = artist_plays[static_cast<size_t>(artist)];
    std::sort(plays.begin(), plays.end(), std::greater<>());
    Append(text, "ARTS %d {%s} %d\n", artist + 1, ArtistName(artist).c_str(), static_cast<int>(plays.size()));
    for (size_t i = 0; i < plays.size() && i < kHistorySize; ++i) Append(text, "A_TM %d\n", plays[i]);
  }
  text += "_END\n";
  // True only when FileWriteAtomic reports success with a non-negative result.
  return FileWriteAtomic("CART_INFO:", "MARVANE3.idx", text) >= 0;
}
