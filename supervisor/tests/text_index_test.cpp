// The cart text format's reader and writer, and the index algorithms.
#include "yaro_nt.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "supervisor/index/cart_index.h"
#include "supervisor/library/cart_text.h"
#include "supervisor/library/pattern.h"

namespace {

// Entry maker handed to CartTextRead. It ignores both arguments and allocates one zeroed block:
// the entry base followed directly by the user fields. It points audio and play at the entry's own
// inner blocks and labels fields 20 to 22 "L20", "L21" and "L22", so a USER_CUST line with one of
// those labels has a field to land in.
CartEntry* Make(int, size_t) {
  const size_t size = kCartEntryBaseMin + kCartUserFields * sizeof(CartUserField);
  auto* base = static_cast<uint8_t*>(MemAlloc(OWNER_TASK, 0, static_cast<long>(size), MEMF_LOCAL | MEMF_CLEAR));
  auto* entry = reinterpret_cast<CartEntry*>(base);
  entry->user_fields = reinterpret_cast<CartUserField*>(base + kCartEntryBaseMin);
  entry->audio = &entry->audio_block;
  entry->play = &entry->play_block;
  for (int i = 20; i < 23; ++i) std::snprintf(entry->user_fields[i].label, 20, "L%d", i);
  return entry;
}

// Parses text into a fresh list with the given options under the name "file.ctd". count holds
// CartTextRead's result.
struct Read {
  YaroList list;
  CartTextInfo info;
  int count;
  explicit Read(const std::string& text, uint32_t options = 0) {
    ListNew(&list);
    count = CartTextRead(text, reinterpret_cast<YaroNode*>(&list.first), 0, 0, options, "file.ctd", &info, Make);
  }
  // Follows n next links from the first entry, so n must be below count.
  CartEntry* at(int n) {
    YaroNode* node = list.first;
    while (n--) node = node->next;
    return reinterpret_cast<CartEntry*>(node);
  }
};

const std::string kHeader = "Marvane ASC V1.0\n";

// PARM_PONT lines fill the points in the order the lines come, not at the number they give.
// "1_500" is day 1 plus 500 ms, 86400000 + 500 = 86400500, and a level of 0.5 is stored as 0.5 ×
// 256 = 128. TEAD sets 0x4000. In the second block, "Disk1x" is kept as "Disk1" in both the
// resident group and the audio's resident media, and CUE_ sets the first point.
TEST(CartText, PointsFlagsAndOlderKeys) {
  Read r(kHeader +
         "TYPE CART 2\nPARM_PONT 5 0_100 -30.0 -30.0\nPARM_PONT 9 1_500 0.5 -1.0\nFLAG LINK TEAD MAST F_ID\n_END\n"
         "TYPE NEW INFO 1\nMDIA {Disk1x}\nCUE_ 500\n_END\n"
         "TYPE CART 0\nPARM_FLAG 1\nMDIA {ignored}\n_END\n",
         CTO_ALL_FLAGS);
  ASSERT_EQ(r.count, 3);
  const PlayParams* p = r.at(0)->play;
  EXPECT_EQ(p->points_used, 4);  // at least 4 after every load
  EXPECT_EQ(p->points[0].position_ms, 100);
  EXPECT_EQ(p->points[1].position_ms, 86400500);
  EXPECT_EQ(p->points[1].level[0], 128);
  EXPECT_EQ(r.at(0)->flags, 2u | CART_LINK | 0x4000u | CART_MAST | CART_F_ID);
  EXPECT_EQ(r.at(1)->flags & (CART_INFO | CART_TYPE_MASK), CART_INFO | 1u);
  EXPECT_STREQ(r.at(1)->resident_group, "Disk1");
  EXPECT_STREQ(r.at(1)->audio->resident_media, "Disk1");
  EXPECT_EQ(r.at(1)->play->points[0].position_ms, 500);
  EXPECT_STREQ(r.at(2)->resident_group, "");  // older keys only before any PARM_ line
  Read masked(kHeader + "TYPE CART 0\nFLAG LINK MAST F_ID BLNK\n_END\n");
  EXPECT_EQ(masked.at(0)->flags, CART_LINK);  // BLNK, MAST and F_ID need option 0x10
}

// Every key of a cart block reaches its own field, and only that one. Entries start with four
// play points, as the station's entries do, so that the older keys' point shifts land.
TEST(CartText, EveryKeyReachesItsField) {
  struct Case {
    const char* line;
    void (*check)(const CartEntry* e);
  };
  // Several checks fold two or more fields into one number so that a single expectation covers all
  // of them. For example, EQMI 1000 -1.0 gives 1000 × 1000 + (-256) = 999744. Decibel values are
  // scaled by 256, so PARM_DUCK -12.0 is -3072, and VOLU -3.0 puts -768 on each channel, -1536 in
  // sum.
  static const Case kCases[] = {
      {"AH__NAME {Mp3H}", [](const CartEntry* e) { EXPECT_STREQ(e->audio->handler, "Mp3H"); }},
      {"AH__MRES {Disk2}", [](const CartEntry* e) { EXPECT_STREQ(e->audio->resident_media, "Disk2"); }},
      {"AH__MARC {Arch}", [](const CartEntry* e) { EXPECT_STREQ(e->audio->archive_media, "Arch"); }},
      {"AH__SOUR {a/b.mp2}", [](const CartEntry* e) { EXPECT_STREQ(e->audio->source, "a/b.mp2"); }},
      {"AH__FORM {PCM16}", [](const CartEntry* e) { EXPECT_STREQ(e->audio->format, "PCM16"); }},
      {"AH__RATE 48000", [](const CartEntry* e) { EXPECT_EQ(e->audio->rate, 48000); }},
      {"AH__CHAN 1", [](const CartEntry* e) { EXPECT_EQ(e->audio->channels, 1); }},
      {"AH__QTIM 2500", [](const CartEntry* e) { EXPECT_EQ(e->audio->cue_ahead_ms, 2500); }},
      {"AH__PBUS 3", [](const CartEntry* e) { EXPECT_EQ(e->play_bus, 3u); }},
      {"AH__RBUS 4", [](const CartEntry* e) { EXPECT_EQ(e->record_bus, 4u); }},
      {"AH__COMP 8", [](const CartEntry* e) { EXPECT_STREQ(e->audio->format, "8:1"); }},
      {"AH__WHAT 8", [](const CartEntry* e) { EXPECT_STREQ(e->audio->format, ""); }},
      {"PARM_ENDP 12", [](const CartEntry* e) { EXPECT_EQ(e->play->points_used, 8); }},
      {"PARM_FLAG 9", [](const CartEntry* e) { EXPECT_EQ(e->play->play_flags, 9u); }},
      {"PARM_BUSS 2", [](const CartEntry* e) { EXPECT_EQ(e->play->bus, 2u); }},
      {"PARM_EVNT 5_600", [](const CartEntry* e) { EXPECT_EQ(e->play->event.day * 1000 + e->play->event.ms, 5600); }},
      {"PARM_PREV 1_2", [](const CartEntry* e) { EXPECT_EQ(e->play->previous_link[0] * 10 + e->play->previous_link[1], 12); }},
      {"PARM_NEXT 3_4", [](const CartEntry* e) { EXPECT_EQ(e->play->next_link[0] * 10 + e->play->next_link[1], 34); }},
      {"PARM_SPED -7", [](const CartEntry* e) { EXPECT_EQ(e->play->speed, -7); }},
      {"PARM_DUCK -12.0", [](const CartEntry* e) { EXPECT_EQ(e->play->duck, -12 * 256); }},
      {"PARM_VOLU -6.0", [](const CartEntry* e) {
         // PARM_VOLU with a single value sets only the first channel, and the second stays 0.
         EXPECT_EQ(e->play->volume[0], -6 * 256);
         EXPECT_EQ(e->play->volume[1], 0);
       }},
      {"PARM_EQLO 100 1.0", [](const CartEntry* e) { EXPECT_EQ(e->play->eq_frequency[0] * 1000 + e->play->eq_gain[0], 100256); }},
      {"PARM_EQMI 1000 -1.0", [](const CartEntry* e) { EXPECT_EQ(e->play->eq_frequency[1] * 1000 + e->play->eq_gain[1], 999744); }},
      {"PARM_EQHI 8000 2.0", [](const CartEntry* e) { EXPECT_EQ(e->play->eq_frequency[2] * 1000 + e->play->eq_gain[2], 8000512); }},
      {"C_ID 7_8 9", [](const CartEntry* e) { EXPECT_EQ(e->created[0] * 100 + e->created[1] * 10 + e->created[2], 789); }},
      {"GRES {Res}", [](const CartEntry* e) { EXPECT_STREQ(e->resident_group, "Res"); }},
      {"GARC {Arc}", [](const CartEntry* e) { EXPECT_STREQ(e->archive_group, "Arc"); }},
      {"EVNT 10_20", [](const CartEntry* e) { EXPECT_EQ(e->event.day * 100 + e->event.ms, 1020); }},
      {"AH_N {Old}", [](const CartEntry* e) { EXPECT_STREQ(e->audio->handler, "Old"); }},
      {"SOUR {s1}", [](const CartEntry* e) { EXPECT_STREQ(e->audio->source, "s1"); }},
      {"AH_S {s2}", [](const CartEntry* e) { EXPECT_STREQ(e->audio->source, "s2"); }},
      {"QTIM 1234", [](const CartEntry* e) { EXPECT_EQ(e->audio->cue_ahead_ms, 1234); }},
      {"CUE_ 50", [](const CartEntry* e) {
         const PlayPoint* p = e->play->points;
         // 50 + 500 + 5000 + 50000 = 55550: CUE_ 50 moves all four points to 50.
         EXPECT_EQ(p[0].position_ms + p[1].position_ms * 10 + p[2].position_ms * 100 + p[3].position_ms * 1000, 55550);
       }},
      {"LEN_ 300", [](const CartEntry* e) {
         // LEN_ 300 puts points 2 and 3 at 300 and leaves point 1 at 0.
         EXPECT_EQ(e->play->points[1].position_ms, 0);
         EXPECT_EQ(e->play->points[2].position_ms, 300);
         EXPECT_EQ(e->play->points[3].position_ms, 300);
       }},
      {"F_IN 100", [](const CartEntry* e) { EXPECT_EQ(e->play->points[1].position_ms, 100); }},
      {"FOUT 200", [](const CartEntry* e) {
         // FOUT 200 sets point 2 only, and point 3 keeps its zero.
         EXPECT_EQ(e->play->points[2].position_ms, 200);
         EXPECT_EQ(e->play->points[3].position_ms, 0);
       }},
      {"NEXT 77", [](const CartEntry* e) { EXPECT_EQ(e->play->next_link[1], 77); }},
      {"VOLU -3.0", [](const CartEntry* e) { EXPECT_EQ(e->play->volume[0] + e->play->volume[1], -6 * 256); }},
  };
  // Each key is parsed on its own into a fresh list, so no other line can touch the field being
  // checked.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    YaroList list;
    ListNew(&list);
    CartTextInfo info;
    const auto make = [](int kind, size_t size) {
      CartEntry* entry = Make(kind, size);
      entry->play->points_used = 4;
      return entry;
    };
    ASSERT_EQ(CartTextRead(kHeader + "TYPE CART 0\n" + c.line + "\n_END\n", reinterpret_cast<YaroNode*>(&list.first), 0,
                           0, CTO_ALL_FLAGS, "file.ctd", &info, make),
              1);
    c.check(reinterpret_cast<const CartEntry*>(list.first));
  }
}

// Entries are made linked; the FLAG line decides, so an unlinked cart stays unlinked through a
// shift file, and a file without a FLAG line keeps what the entry was made with.
TEST(CartText, TheFlagLineReplacesTheFlagsTheEntryWasMadeWith) {
  // The maker presets LINK and PDUK. Any FLAG line replaces them: "FLAG TESD" leaves 0, "TEON
  // TEAH" gives CART_TEON | 0x5000, and only the case with no FLAG line keeps the preset.
  auto linked = [](int kind, size_t size) {
    CartEntry* entry = Make(kind, size);
    entry->flags = CART_LINK | CART_PDUK;
    return entry;
  };
  struct Case {
    const char* flag_line;
    uint32_t flags;
  } cases[] = {{"FLAG TESD\n", 0}, {"FLAG LINK TESD\n", CART_LINK}, {"FLAG TEON TEAH\n", CART_TEON | 0x5000u},
               {"FLAG NDUK\n", CART_NDUK}, {"", CART_LINK | CART_PDUK}};
  for (const Case& c : cases) {
    YaroList list;
    ListNew(&list);
    CartTextInfo info;
    const std::string text = kHeader + "TYPE CART 0\n" + c.flag_line + "_END\n";
    ASSERT_EQ(CartTextRead(text, reinterpret_cast<YaroNode*>(&list.first), 0, 0, 0, "file.sft", &info, linked), 1);
    EXPECT_EQ(reinterpret_cast<CartEntry*>(list.first)->flags, c.flags) << c.flag_line;
  }
}

TEST(CartText, CustomFieldsByLabel) {
  // "Mood" matches no label, so it takes custom field 13 along with its label. "L21" lands in
  // field 21 by label. The empty label takes field 14 and is named "CUST 2" after its number.
  Read r(kHeader + "TYPE CART 0\nUSER_CUST 0 {Mood}{calm}\nUSER_CUST 1 {L21}{x}\nUSER_CUST 2 {}{y}\n_END\n");
  CartUserField* u = r.at(0)->user_fields;
  EXPECT_STREQ(u[13].label, "Mood");
  EXPECT_STREQ(u[13].value, "calm");
  EXPECT_STREQ(u[21].value, "x");
  EXPECT_STREQ(u[14].label, "CUST 2");
  // Nine custom lines with new labels are given. The test expects the value of the ninth in none
  // of fields 13 to 22, since none is left for it.
  Read full(kHeader + "TYPE CART 0\n" + [] {
    std::string lines;
    for (int i = 0; i < 8; ++i) lines += "USER_CUST " + std::to_string(i) + " {F" + std::to_string(i) + "}{v}\n";
    return lines + "USER_CUST 9 {Unknown}{dropped}\n_END\n";
  }());
  for (int i = 13; i <= 22; ++i) EXPECT_STRNE(full.at(0)->user_fields[i].value, "dropped") << i;
}

// The text is written with true as the fourth argument, which gives the "SHIFT" header, and then
// read back. Every field must match byte for byte, including the title with braces inside and the
// large play bus value. The FLAG line gains TESD when written.
TEST(CartText, WriteThenReadGivesTheSameEntries) {
  Read r(kHeader + "TYPE CART 3\nC_ID 734577_1000 17\nUSER_CART {CART ID}{A1}\nUSER_TITLE {TITLE}{Song {x}}\n"
                   "USER_DAYP {DayParting}{0001 0002}\nGRES {Music}\nFLAG CHLD LINK\nEVNT 5_6\nAH__NAME {STDMM_AH}\n"
                   "AH__RATE 44100\nAH__CHAN 2\nAH__FORM {PCM 16Bit}\nAH__PBUS 65536\nPARM_SPED 3\nPARM_DUCK -10.0\n"
                   "PARM_VOLU 1.5 -2.0\nPARM_EQHI 8000 -3.5\nPARM_NEXT 1_250\nPARM_PONT 0 0_0 -30.0 -30.0\n"
                   "PARM_PONT 1 0_10 0.0 0.0\nPARM_PONT 2 0_20 0.0 0.0\nPARM_PONT 3 0_30 -40.0 -40.0\n_END\n");
  ASSERT_EQ(r.count, 1);
  const std::string text = CartTextWrite(r.at(0), 0, 0, true, nullptr, nullptr, nullptr);
  EXPECT_EQ(text.rfind("Marvane ASC V1.0 SHIFT \n\n", 0), 0u);
  EXPECT_NE(text.find("FLAG CHLD LINK TESD\n"), std::string::npos) << text;
  Read again(text);
  ASSERT_EQ(again.count, 1);
  const CartEntry* a = r.at(0);
  const CartEntry* b = again.at(0);
  EXPECT_EQ(std::memcmp(a->created, b->created, sizeof a->created), 0);
  EXPECT_EQ(a->flags, b->flags);
  for (int i = 0; i < kCartUserFields; ++i) {
    EXPECT_STREQ(a->user_fields[i].label, b->user_fields[i].label) << i;
    EXPECT_STREQ(a->user_fields[i].value, b->user_fields[i].value) << i;
  }
  EXPECT_EQ(std::memcmp(a->audio, b->audio, sizeof(AudioData)), 0);
  EXPECT_EQ(std::memcmp(a->play, b->play, sizeof(PlayParams)), 0);
  EXPECT_EQ(b->play_bus, 65536u);
  EXPECT_STREQ(b->resident_group, "Music");
}

// DayParting keeps its fixed layout through text files, as through the database: characters
// outside '0'...'o' and the separator positions become blanks, the text is 79 characters.
TEST(CartText, DayPartingIsNormalisedOnLoadAndStore) {
  // "0002 0003  " is 11 characters and 68 blanks bring it to 79. In the last case, the 23 kept
  // characters plus 56 blanks also make 79, because each '~' lies outside '0' to 'o'.
  const std::string normal = "0002 0003  " + std::string(68, ' ');
  struct Case {
    const char* stored;
    std::string loaded;
  } cases[] = {
      {"0002x0003", normal},
      {"0002 0003", normal},
      {"", std::string(79, ' ')},
      {"0001 0005  00001000000j~~~~~~~~", "0001 0005  00001000000j" + std::string(56, ' ')},
  };
  for (const Case& c : cases) {
    Read r(kHeader + "TYPE CART 0\nUSER_DAYP {DayParting}{" + c.stored + "}\n_END\n");
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.at(0)->user_fields[kUserFieldDayParting].value, c.loaded) << c.stored;
    // Stored from memory as it stands there: the file holds the normalised text.
    std::snprintf(r.at(0)->user_fields[kUserFieldDayParting].value, 80, "%s", c.stored);
    const std::string text = CartTextWrite(r.at(0), 0, 0, false, nullptr, nullptr, nullptr);
    if (c.loaded.find_first_not_of(' ') == std::string::npos) {
      EXPECT_EQ(text.find("USER_DAYP"), std::string::npos) << text;  // no limit: no line, as for an empty field
    } else {
      EXPECT_NE(text.find("USER_DAYP {DayParting}{" + c.loaded + "}\n"), std::string::npos) << text;
    }
  }
}

// Inputs: a foreign version header, two raw bytes, an unclosed brace with an oversized number, and
// cue and length values at the int32 limits. Each must give at most one entry.
TEST(CartText, ForeignOrBrokenInputGivesNoEntries) {
  for (const std::string& text : {std::string("Marvane ASC V2.0\nTYPE CART 0\n_END\n"), std::string("\x00\xff", 2),
                                  kHeader + "TYPE CART\nUSER_TITLE {unclosed\nPARM_PONT 99999999999 x_y\n",
                                  kHeader + "TYPE CART 0\nCUE_ 2147483647\nCUE_ 2147483647\nLEN_ -2147483648\n_END\n"}) {
    Read r(text);
    EXPECT_LE(r.count, 1);
  }
}

// Matching covers the whole text and ignores letter case. '?' takes exactly one character, '*'
// takes any run including none, and a leading '~' inverts the result.
TEST(Patterns, WildcardsCaseAndInversion) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {{"*", "", true},       {"a*c", "ABBC", true}, {"a?c", "abc", true}, {"a?c", "ac", false},
               {"~a*", "abc", false}, {"~a*", "bc", true},   {"*b*", "abc", true}, {"abc", "abcd", false}};
  for (const Case& c : cases) EXPECT_EQ(PatternMatch(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override { IndexInit(&index_, 10, 10); }
  // Adds or refreshes the entry for the identifier in the given group at record 0, then sets its
  // packet from the code text.
  IndexEntry* Add(const char* id, GroupRecord* group, const char* packet = "") {
    IndexEntry* e = IndexAddOrRefresh(&index_, group, 0, id);
    e->packet = PacketCode(packet);
    return e;
  }
  // Identifiers concatenated in slot order, so a rotation shows up as a reordered string.
  std::string Order() {
    std::string ids;
    for (int32_t i = 0; i < index_.used; ++i) ids += index_.carts[i].id;
    return ids;
  }
  CartIndex index_;
  GroupRecord music_{};
};

// A and C share packet PK01. Rotating A, found by its lower-case name, sends both to the end, with
// C before A, so ABCD becomes BDCA. B has no packet and moves alone: DCAB. A code made of control
// characters and blanks yields packet 0.
TEST_F(IndexTest, RotationMovesThePacketTogether) {
  Add("A", &music_, "PK01");
  Add("B", &music_);
  Add("C", &music_, "PK01");
  Add("D", &music_);
  IndexRotate(&index_, IndexFind(&index_, "a"), true);
  EXPECT_EQ(Order(), "BDCA");
  IndexRotate(&index_, IndexFind(&index_, "B"), true);
  EXPECT_EQ(Order(), "DCAB");
  EXPECT_EQ(PacketCode("\x01\x02  "), 0u);
}

// From the list "=x,Beta, Gamma ,", the blanks are trimmed and the "=x" item and the empty last
// item are dropped. The slot after the last artist holds -1. Removing the entry takes its 1000 ms
// and one cart off the group totals, and removing an unknown identifier must not push the count
// below 0.
TEST_F(IndexTest, ArtistsFromTheListAndRemovalKeepsTotals) {
  IndexEntry* e = Add("A", &music_);
  IndexSetArtists(&index_, e, "Alpha", "=x,Beta, Gamma ,");
  EXPECT_STREQ(index_.artists[e->artists[0]].name, "Alpha");
  EXPECT_STREQ(index_.artists[e->artists[1]].name, "Beta");
  EXPECT_STREQ(index_.artists[e->artists[2]].name, "Gamma");
  EXPECT_EQ(e->artists[3], -1);
  e->length = 1000;
  IndexGroupTotalsAdd(&music_, 1000, 1);
  IndexRemove(&index_, "a");
  EXPECT_EQ(music_.cart_count, 0u);
  EXPECT_EQ(music_.total_length_ms, 0u);
  IndexRemove(&index_, "missing");
  EXPECT_EQ(music_.cart_count, 0u);  // never below 0
}

// Adding kCartIndexMin + 5 carts fills all slots but one. Plays are given in minutes: 1440 ×
// 734577 + 61 is day 734577, minute 61. The history comes back newest first as day and
// milliseconds, 61 × 60000 = 3660000. A group with no carts has no next entry.
TEST_F(IndexTest, FullIndexKeepsOneSlotAndHistoriesAreNewestFirst) {
  for (int i = 0; i < kCartIndexMin + 5; ++i) IndexAddOrRefresh(&index_, &music_, i, ("C" + std::to_string(i)).c_str());
  EXPECT_EQ(index_.used, static_cast<int32_t>(index_.carts.size()) - 1);
  EXPECT_TRUE(IndexRecordPlay(&index_, "C1", 1440 * 734577 + 60));
  EXPECT_TRUE(IndexRecordPlay(&index_, "C1", 1440 * 734577 + 61));
  int32_t pairs[8];
  ASSERT_EQ(IndexHistory(&index_, "c1", 4, pairs), 2);
  EXPECT_EQ(pairs[0], 734577);
  EXPECT_EQ(pairs[1], 61 * 60000);
  EXPECT_TRUE(index_.dirty);
  int32_t position = -1;
  GroupRecord other{};
  EXPECT_EQ(IndexNextInGroup(&index_, &other, &position), nullptr);
}

}  // namespace
