// SHIFT.cfg: every key read and written, the untimed offsets, the round trip through the files,
// the replacement that keeps the old file whole, and the stamp check.
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "shift_fixture.h"
#include "yaro_nt.h"

namespace {

using std::string_literals::operator""s;

// The one slot of a block read on its own, and what writing it gives.
struct KeyCase {
  // Label handed to SCOPED_TRACE, so a failing case names itself in the test output.
  const char* name;
  std::string lines;                       // between "TYPE SHSL 1 7" and "_END"
  std::function<void(ShiftSlot&)> expect;  // applied to an in-use Monday 7:00 slot
  std::string written;                     // between "TYPE SHSL 1 7" and "_END"
};

// Each case is read as a lone Monday 7:00 block. The whole slot is compared byte for byte with the
// expected one, then the table is rendered back as the writer would.
TEST_F(ShiftTest, EveryKeyReadAndWritten) {
  const std::string plain = "GRUP {}\nPRTY 0\nLENG 0\n";  // a non-header slot of kind 0 writes as GRUP
  // Forty characters, more than the reader keeps, so the "text cut to 31" case shows the
  // truncation.
  const std::string over_long(40, 'x');
  // NBRK keeps only the bits inside 0xFF0000: 0x7FFFFFF7 reduces to 0xFF0000 and 7 reduces to
  // nothing, so no NBRK line is written for it. ASEP -1 is read as kShiftSameArtist, which is
  // written as 65535.
  const KeyCase cases[] = {
      {"nothing", "", [](ShiftSlot&) {}, plain},
      {"FLAG FSAF", "FLAG FSAF\n", [](ShiftSlot& s) { s.flags |= SHIFT_FAILSAFE; }, "FLAG FSAF\n" + plain},
      {"FLAG COND", "FLAG  COND\n", [](ShiftSlot& s) { s.flags |= SHIFT_COND; }, "FLAG COND\n" + plain},
      {"only the first word of FLAG", "FLAG COND FSAF\nFLAG FSAFE\n", [](ShiftSlot& s) { s.flags |= SHIFT_COND; },
       "FLAG COND\n" + plain},
      {"NBRK hexadecimal", "NBRK 0x3E0000\n", [](ShiftSlot& s) { s.flags |= 0x3E0000; }, "NBRK 0x3E0000\n" + plain},
      {"NBRK masked", "NBRK 0x7FFFFFF7\n", [](ShiftSlot& s) { s.flags |= 0xFF0000; }, "NBRK 0xFF0000\n" + plain},
      {"NBRK outside the mask", "NBRK 7\n", [](ShiftSlot&) {}, plain},
      {"SHFT", "SHFT {Morning}\n",
       [](ShiftSlot& s) {
         // SHFT marks the slot as a header, and a header is written as SHFT rather than GRUP even
         // with kind 0.
         s.flags |= SHIFT_HEADER;
         std::strcpy(s.text, "Morning");
       },
       "SHFT {Morning}\nPRTY 0\nLENG 0\n"},
      {"SHFT and GRUP share the text", "SHFT {Morning}\nGRUP {Pop}\n",
       [](ShiftSlot& s) {
         // A header and its kind share one text buffer, so the later GRUP text Pop replaces
         // Morning and both lines are written as Pop.
         s.flags |= SHIFT_HEADER | SHIFT_KIND_GROUP;
         std::strcpy(s.text, "Pop");
       },
       "SHFT {Pop}\nGRUP {Pop}\nPRTY 0\nLENG 0\n"},
      {"NOTE", "NOTE {Top of the hour}\n",
       [](ShiftSlot& s) {
         s.flags |= SHIFT_KIND_NOTE;
         std::strcpy(s.text, "Top of the hour");
       },
       "NOTE {Top of the hour}\nPRTY 0\nLENG 0\n"},
      {"CART", "CART {NEWS[YYMMDDHH]}\n",
       [](ShiftSlot& s) {
         s.flags |= SHIFT_KIND_CART;
         std::strcpy(s.text, "NEWS[YYMMDDHH]");
       },
       "CART {NEWS[YYMMDDHH]}\nPRTY 0\nLENG 0\n"},
      {"CLOK, the last kind line wins", "GRUP {Pop}\nCLOK {5}\n",
       [](ShiftSlot& s) {
         // The later kind line replaces both the kind and the text of GRUP, so only CLOK {5} comes
         // back out.
         s.flags |= SHIFT_KIND_CLOCK;
         std::strcpy(s.text, "5");
       },
       "CLOK {5}\nPRTY 0\nLENG 0\n"},
      {"nested braces kept", "GRUP {a{b}c} tail\n",
       [](ShiftSlot& s) {
         // Braces are matched by nesting, so the inner pair stays in the text and " tail" after
         // the closing brace is dropped.
         s.flags |= SHIFT_KIND_GROUP;
         std::strcpy(s.text, "a{b}c");
       },
       "GRUP {a{b}c}\nPRTY 0\nLENG 0\n"},
      {"text cut to 31", "NOTE {" + over_long + "}\n",
       [](ShiftSlot& s) {
         s.flags |= SHIFT_KIND_NOTE;
         // The reader keeps 31 of the 40 x's, and the byte after them stays zero, as it is in
         // expected{}.
         std::memset(s.text, 'x', 31);
       },
       "NOTE {" + std::string(31, 'x') + "}\nPRTY 0\nLENG 0\n"},
      {"PRTY and LENG", "PRTY 3\nLENG 180000\n",
       [](ShiftSlot& s) {
         s.priority = 3;
         // LENG is in milliseconds: 180000 is three minutes.
         s.length = 180000;
       },
       "GRUP {}\nPRTY 3\nLENG 180000\n"},
      {"LENG saturates", "LENG 99999999999\n", [](ShiftSlot& s) { s.length = 2147483647; },
       "GRUP {}\nPRTY 0\nLENG 2147483647\n"},
      {"EVNT is TESD", "EVNT 5000\n",
       [](ShiftSlot& s) {
         // EVNT sets the same start timing as TESD, and the writer always spells it TESD, after
         // LENG.
         s.flags |= SHIFT_TIMING_START;
         s.offset = 5000;
       },
       plain + "TESD 5000\n"},
      {"TESD before the hour", "TESD -5000\n",
       [](ShiftSlot& s) {
         s.flags |= SHIFT_TIMING_START;
         // A negative start offset places the item before the top of the hour.
         s.offset = -5000;
       },
       plain + "TESD -5000\n"},
      {"TEED", "TEED 3600000\n",
       [](ShiftSlot& s) {
         s.flags |= SHIFT_TIMING_END;
         s.offset = 3600000;
       },
       plain + "TEED 3600000\n"},
      {"TEAD replaces TEED", "TEED 1\nTEAD 0x10\n",
       [](ShiftSlot& s) {
         // 0x10 is read as hexadecimal 16. The later timing line replaces both the flag and the
         // offset, so TEED 1 leaves no trace.
         s.flags |= SHIFT_TIMING_TEAD;
         s.offset = 16;
       },
       plain + "TEAD 16\n"},
      {"DIG_", "DIG_ 25\n", [](ShiftSlot& s) { s.dig = 25; }, plain + "DIG_ 25\n"},
      {"DIG_ 0", "DIG_ 0\n", [](ShiftSlot&) {}, plain},
      {"STYP short", "STYP {AB}\n", [](ShiftSlot& s) { std::memcpy(s.type, "AB", 2); }, plain + "STYPE {AB\0\0}\n"s},
      {"STYPE cut to four", "STYPE {ABCDEF}\n", [](ShiftSlot& s) { std::memcpy(s.type, "ABCD", 4); },
       plain + "STYPE {ABCD}\n"},
      {"STYP stops at a control character", "STYP {A\tBC}\n", [](ShiftSlot& s) { s.type[0] = 'A'; },
       plain + "STYPE {A\0\0\0}\n"s},
      {"STYP empty", "STYP {}\n", [](ShiftSlot&) {}, plain},
      {"ENRG one number", "ENRG 3\n",
       [](ShiftSlot& s) { s.energy_min = s.energy_max = 3; }, plain + "ENRG 3\n"},
      {"ENRG range", "ENRG 3 5\n",
       [](ShiftSlot& s) {
         s.energy_min = 3;
         s.energy_max = 5;
       },
       plain + "ENRG 3 5\n"},
      {"ENRG non-positive maximum", "ENRG 4 -1\n", [](ShiftSlot& s) { s.energy_min = s.energy_max = 4; },
       plain + "ENRG 4\n"},
      {"ENRG minimum 0 is not written", "ENRG 0 5\n", [](ShiftSlot& s) { s.energy_max = 5; }, plain},
      {"ASEP shared artist", "ASEP -1\n", [](ShiftSlot& s) { s.artist_separation = kShiftSameArtist; },
       plain + "ASEP 65535\n"},
      {"separations", "ASEP 60\nSSEP 120\nYSEP 0x5A0\n",
       [](ShiftSlot& s) {
         // YSEP 0x5A0 is read as hexadecimal: 5*256 + 160 = 1440 minutes, written back in decimal.
         s.artist_separation = 60;
         s.song_separation = 120;
         s.yesterday_separation = 1440;
       },
       plain + "ASEP 60\nSSEP 120\nYSEP 1440\n"},
      {"comments, unknown keys and missing numbers", ".LENG 5\nXXXX 5\nLENG\nleng 7\nPRTY x\n", [](ShiftSlot&) {},
       plain},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The block is loaded on its own, and Load returns the number of slots read, which must be
    // exactly 1.
    ASSERT_EQ(Load("Marvane ASC V3.0 SHIFT\nTYPE SHSL 1 7\n" + c.lines + "_END\n"), 1);
    // Every field not set below stays zero, which is what the reader must leave in it for the
    // memcmp to pass.
    ShiftSlot expected{};
    expected.flags = SHIFT_IN_USE;
    expected.weekday = 1;
    expected.hour = 7;
    c.expect(expected);
    EXPECT_EQ(std::memcmp(&config_.slots[0], &expected, sizeof expected), 0);
    // One block fills exactly one slot, so the slot after it must stay unused.
    EXPECT_EQ(config_.slots[1].flags, 0u);
    // ShiftSlotsText renders the table as the writer would, preamble first.
    EXPECT_EQ(ShiftSlotsText(config_.slots), kShiftFilePreamble + "TYPE SHSL 1 7\n"s + c.written + "_END\n");
  }
}

// A weekday above 7 or below 0 becomes 7. Hours are clamped to 23 for weekdays 0 to 6 but kept up
// to 255 for weekday 7, so 30 survives only there and 300 becomes 255. Missing numbers read as 0,
// and a negative or overflowing hour becomes 23.
TEST_F(ShiftTest, DayAndHourOfTheTypeLine) {
  struct Case {
    const char* rest;
    int weekday;
    int hour;
  } cases[] = {
      {" 3 7", 3, 7},       {" 9 30", 7, 30},   {" 3 30", 3, 23}, {" 7 300", 7, 255}, {" -1 4", 7, 4},
      {" 2 -1", 2, 23},     {" 0x2 0x10", 2, 16}, {" 2", 2, 0},   {"", 0, 0},         {" 6 99999999999", 6, 23},
  };
  for (const Case& c : cases) {
    // A header of plain "Marvane ASC", without the V3.0 SHIFT suffix, is still accepted.
    ASSERT_EQ(Load("Marvane ASC\nTYPE SHSL"s + c.rest + "\n_END\n"), 1) << c.rest;
    EXPECT_EQ(config_.slots[0].weekday, c.weekday) << c.rest;
    EXPECT_EQ(config_.slots[0].hour, c.hour) << c.rest;
  }
}

// An untimed slot starts where the previous slot ends only when that slot has the same weekday and
// hour. The DFLT block is skipped and gives no slot, so eight blocks give seven slots.
TEST_F(ShiftTest, UntimedSlotsFollowThePreviousSlotOfTheirHour) {
  ASSERT_EQ(Load("Marvane ASC V3.0 SHIFT\n"
                 "TYPE SHSL 1 7\nSHFT {Mon 7}\nLENG 500\n_END\n"
                 "TYPE SHSL 1 7\nGRUP {Pop}\nLENG 180000\n_END\n"
                 "TYPE SHSL 1 7\nGRUP {Pop}\nLENG 180000\n_END\n"
                 "TYPE SHSL 1 7\nCART {ID}\nLENG 1000\nTESD 600000\n_END\n"
                 "TYPE SHSL 1 7\nGRUP {Pop}\nLENG 180000\n_END\n"
                 "TYPE DFLT\nRATE 5\n_END\n"
                 "TYPE SHSL 1 8\nGRUP {Pop}\nLENG 180000\n_END\n"
                 "TYPE SHSL 1 7\nGRUP {Pop}\n_END\n"),
            7);
  // Trace: 0 for the header, 500 after its LENG 500, then 500+180000 = 180500, then TESD 600000,
  // then 600000+1000 = 601000. The 1 8 slot starts a new hour at 0, and the final 1 7 slot follows
  // an 8:00 slot, so it also gets 0.
  const int32_t offsets[] = {0, 500, 180500, 600000, 601000, 0, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(config_.slots[i].offset, offsets[i]) << i;
}

TEST_F(ShiftTest, ReadingStopsOneSlotShortOfTheTable) {
  std::string text = "Marvane ASC V3.0 SHIFT\n";
  for (int i = 0; i < kShiftSlots + 100; ++i) text += "TYPE SHSL 2 5\nGRUP {Pop}\n_END\n";
  config_.slots[kShiftSlots - 1].flags = SHIFT_IN_USE;  // left over: reading clears the table
  // A hundred blocks more than the table holds still stop at the read cap.
  EXPECT_EQ(Load(text), kShiftSlotsReadMax);
  EXPECT_EQ(ShiftTableUsed(config_.slots), kShiftSlotsReadMax);
  // The flag planted before reading is gone: the reader cleared the slot it never filled.
  EXPECT_EQ(config_.slots[kShiftSlotsReadMax].flags, 0u);
}

// A file as the writer gives it, with every kind of line.
std::string RichFile() {
  // Written in the writer's exact order and spelling, so a round trip can be compared byte for
  // byte. The s suffix on one piece applies to the whole concatenated literal, so the NULs in
  // STYPE {AB\0\0} stay in the string.
  return kShiftFilePreamble +
         "TYPE SHSL 0 0\nFLAG FSAF\nSHFT {FailSafe}\nNOTE {FailSafe}\nPRTY 0\nLENG 0\n_END\n"
         "TYPE SHSL 0 0\nFLAG FSAF\nGRUP {Gold}\nPRTY 0\nLENG 200000\nDIG_ 50\nENRG 2 4\n_END\n"
         "TYPE SHSL 1 7\nFLAG COND\nSHFT {Morning Drive}\nPRTY 9\nLENG 3600000\n_END\n"
         "TYPE SHSL 1 7\nNBRK 0x3E0000\nGRUP {Pop}\nPRTY 1\nLENG 180000\nDIG_ 25\nSTYPE {AB\0\0}\nENRG 3\n"
         "ASEP 65535\nSSEP 120\nYSEP 1440\n_END\n"s
         "TYPE SHSL 1 7\nCART {NEWS[YYMMDDHH]}\nPRTY 0\nLENG 120000\nTESD -5000\n_END\n"
         "TYPE SHSL 1 7\nCLOK {5: Hour {top} clock}\nPRTY 0\nLENG 900000\nTEED 3600000\n_END\n"
         "TYPE SHSL 1 7\nNOTE {Traffic at :15}\nPRTY 0\nLENG 0\nTEAD 900000\n_END\n"
         "TYPE SHSL 1 7\nGRUP {Rock}\nPRTY 0\nLENG 240000\nSTYPE {FAST}\nENRG 1 9\nASEP 60\n_END\n"
         "TYPE SHSL 6 23\nSHFT {Late}\nGRUP {Late}\nPRTY 0\nLENG 0\n_END\n"
         "TYPE SHSL 7 5\nSHFT {Hour clock}\nPRTY 0\nLENG 900000\n_END\n"
         "TYPE SHSL 7 5\nGRUP {Jingles}\nPRTY 0\nLENG 10000\n_END\n";
}

TEST_F(ShiftTest, RichFileRoundTripsByteForByte) {
  WriteFileText("SHIFT.cfg", RichFile());
  // A null name reads the config's current file, SHIFT.cfg in a fresh fixture.
  ASSERT_EQ(ShiftFileRead(&config_, nullptr), 1);
  EXPECT_EQ(ShiftTableUsed(config_.slots), 11);
  // Slot 8 is the Saturday 23:00 block, where SHFT and GRUP share the text Late.
  EXPECT_STREQ(config_.slots[8].text, "Late");
  EXPECT_EQ(config_.slots[8].flags, SHIFT_IN_USE | SHIFT_HEADER | SHIFT_KIND_GROUP);
  // Writing under a new name also makes that name the config's current file.
  ASSERT_EQ(ShiftFileWrite(&config_, "copy.cfg"), 1);
  EXPECT_STREQ(ShiftFileName(&config_), "copy.cfg");
  EXPECT_EQ(ReadFileText("copy.cfg"), RichFile());
  // The temporary file used for the write is gone once the write succeeds.
  EXPECT_FALSE(std::filesystem::exists(directory_ / "copy.cfg.tmp"));
  // Read back under its new name, the copy writes the same bytes again.
  ASSERT_EQ(ShiftFileRead(&config_, nullptr), 1);
  ASSERT_EQ(ShiftFileWrite(&config_, nullptr), 1);
  EXPECT_EQ(ReadFileText("copy.cfg"), RichFile());
}

TEST_F(ShiftTest, MissingOrForeignFileLeavesTheTableEmpty) {
  ASSERT_EQ(Load(RichFile()), 11);
  EXPECT_STREQ(ShiftFileName(&config_), "SHIFT.cfg");
  // SHIFT.cfg was never created here: reading reports 0 and empties the 11 slots Load had put in
  // the table.
  EXPECT_EQ(ShiftFileRead(&config_, nullptr), 0);
  EXPECT_EQ(ShiftTableUsed(config_.slots), 0);

  // A lower-case "asc" in the header line makes the file foreign.
  WriteFileText("other.cfg", "Marvane asc V3.0 SHIFT\nTYPE SHSL 1 7\n_END\n");
  EXPECT_EQ(ShiftFileRead(&config_, "other.cfg"), 0);
  // A failed read still records the name it was asked for.
  EXPECT_STREQ(ShiftFileName(&config_), "other.cfg");
  EXPECT_EQ(ShiftTableUsed(config_.slots), 0);
  EXPECT_EQ(ShiftFileRead(&config_, "../outside.cfg"), 0);  // names stay inside SHIFT_CFG:
}

TEST_F(ShiftTest, FailedWriteLeavesThePreviousFileWhole) {
  WriteFileText("SHIFT.cfg", RichFile());
  ASSERT_EQ(ShiftFileRead(&config_, nullptr), 1);
  // Deleting slot 3 makes the table differ from the file, so any write that got through would
  // show.
  ShiftSlotDelete(config_.slots, 3, nullptr, 0);

  // A disk that fills up while the new file is written.
  {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Going past RLIMIT_FSIZE raises SIGXFSZ, which would kill the test process. Ignoring it makes
    // the write fail with an error instead.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // 1000 bytes is far below the size of the rendered table, so the write cannot finish.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int written = ShiftFileWrite(&config_, nullptr);
    // The limits are restored before any assertion, so later writes and the test's own output are
    // not cut short.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(written, 0);
  }
  // The failed write left the original file untouched.
  EXPECT_EQ(ReadFileText("SHIFT.cfg"), RichFile());
  EXPECT_FALSE(std::filesystem::exists(directory_ / "SHIFT.cfg.tmp"));

  // Nothing but the file itself stays behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(directory_)) ++entries;
  EXPECT_EQ(entries, 1);

  // A temporary file that cannot be created (no descriptor left for it).
  {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit none = before;
    // A soft limit of 3 allows only descriptors 0 to 2, which the standard streams normally hold,
    // so opening the temporary file fails.
    none.rlim_cur = 3;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    const int written = ShiftFileWrite(&config_, nullptr);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(written, 0);
  }
  EXPECT_EQ(ReadFileText("SHIFT.cfg"), RichFile());

  // Names that are no plain file name in SHIFT_CFG: are refused, with the window system's bell.
  for (const char* name : {"../escape.cfg", "sub\\x.cfg", "C:x.cfg", ".."}) {
    // The difference in the count is the number of bells rung by this one refused write.
    const uint32_t beeps = WindowBeepCount();
    EXPECT_EQ(ShiftFileWrite(&config_, name), 0) << name;
    EXPECT_EQ(WindowBeepCount() - beeps, 1u) << name;
  }
  // The refused escape name created nothing in the parent directory.
  EXPECT_FALSE(std::filesystem::exists(directory_.parent_path() / "escape.cfg"));

  // Naming the current file explicitly is accepted, unlike the names above.
  ASSERT_EQ(ShiftFileWrite(&config_, "SHIFT.cfg"), 1);
  EXPECT_NE(ReadFileText("SHIFT.cfg"), RichFile());
  EXPECT_EQ(ShiftFileRead(&config_, nullptr), 1);
  // The file now holds the 10 slots left after the delete.
  EXPECT_EQ(ShiftTableUsed(config_.slots), 10);
}

// A local user who may write into SHIFT_CFG: plants a link where the temporary file used to go.
TEST_F(ShiftTest, WriteNeverFollowsAPlantedLink) {
  WriteFileText("../victim", "precious");
  // The link points at the victim file one directory up.
  std::filesystem::create_symlink(directory_.parent_path() / "victim", directory_ / "SHIFT.cfg.tmp");
  ASSERT_EQ(Load(RichFile()), 11);
  ASSERT_EQ(ShiftFileWrite(&config_, nullptr), 1);
  // The write went through without touching the file the link points at.
  EXPECT_EQ(ReadFileText("../victim"), "precious");
  EXPECT_EQ(ReadFileText("SHIFT.cfg"), ShiftSlotsText(config_.slots));
}

TEST_F(ShiftTest, ChangedStampReloadsButOwnWritesDoNot) {
  WriteFileText("SHIFT.cfg", RichFile());
  ASSERT_EQ(ShiftFileRead(&config_, nullptr), 1);
  // Right after a read the stored stamp matches the file, so no reload is reported.
  EXPECT_FALSE(ShiftFileCheck(&config_));
  ASSERT_EQ(ShiftFileWrite(&config_, nullptr), 1);
  // The writer stores its own file's new stamp, so its own write is not seen as a change.
  EXPECT_FALSE(ShiftFileCheck(&config_));

  WriteFileText("SHIFT.cfg", "Marvane ASC V3.0 SHIFT\nTYPE SHSL 2 9\nNOTE {edited}\n_END\n");
  // A change made outside the config reloads the table, which now holds the edited file's one
  // slot.
  EXPECT_TRUE(ShiftFileCheck(&config_));
  EXPECT_EQ(ShiftTableUsed(config_.slots), 1);
  EXPECT_STREQ(config_.slots[0].text, "edited");
  // The stamp was stored during the reload, so a second check reports nothing.
  EXPECT_FALSE(ShiftFileCheck(&config_));

  std::filesystem::remove(directory_ / "SHIFT.cfg");
  EXPECT_FALSE(ShiftFileCheck(&config_));  // a file gone keeps the table
  EXPECT_EQ(ShiftTableUsed(config_.slots), 1);
}

TEST_F(ShiftTest, SlotsFromTheManagerCannotBreakTheFile) {
  ShiftSlot slot{};
  slot.flags = SHIFT_IN_USE | SHIFT_KIND_NOTE;
  slot.weekday = 2;
  std::memset(slot.text, 'n', sizeof slot.text);  // no NUL
  // The newline becomes a space when written, so the embedded "TYPE SHSL 3 3" stays inside the
  // text. The text has no NUL, so writing stops at 31 characters: these 15 plus 16 n's.
  std::memcpy(slot.text, "a\nTYPE SHSL 3 3", 15);
  // Control characters in the type are written as NUL. The hour was left at 0, so the block is
  // written as "TYPE SHSL 2 0".
  std::memcpy(slot.type, "A\nB", 3);
  ASSERT_EQ(ShiftSlotReplace(config_.slots, 0, &slot, sizeof slot), 0);
  const std::string text = ShiftSlotsText(config_.slots);
  EXPECT_EQ(text, kShiftFilePreamble + "TYPE SHSL 2 0\nNOTE {a TYPE SHSL 3 3"s + std::string(16, 'n') +
                      "}\nPRTY 0\nLENG 0\nSTYPE {A\0B\0}\n_END\n"s);
  ASSERT_EQ(Load(text), 1);
  // Reading STYPE stops at the first NUL, so the B after it is dropped.
  EXPECT_EQ(std::string(config_.slots[0].type, 4), "A\0\0\0"s);
}

}  // namespace
