// The ASC grammar: header, blocks, keys, numbers and text fields.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "supervisor/asc/asc.h"
#include "yaro_nt.h"

namespace {

// Every block and line the reader hands out, as "CODE:" and "CODE|line".
std::vector<std::string> Walk(const std::string& text) {
  AscReader reader;
  std::vector<std::string> seen;
  // A header the reader refuses makes Walk return the single entry "not ASC". The cases use this
  // for a lowercase header and for an empty file alike.
  if (!AscOpenText(&reader, text)) return {"not ASC"};
  while (AscBlockNext(&reader)) {
    // block_rest is whatever follows the four-character code on its TYPE line, leading blank
    // included. So "TYPE SITE 3" gives "SITE: 3", a bare "TYPE DFLT" gives "DFLT:", and "TYPE DB#:
    // 2" gives "DB#:: 2".
    seen.push_back(std::string(reader.block) + ":" + reader.block_rest);
    while (AscLineNext(&reader)) seen.push_back(std::string(reader.block) + "|" + reader.line);
  }
  return seen;
}

using Lines = std::vector<std::string>;

// Each case compares the whole list, so a missing line and an extra line both fail. "Marvane
// ASCII" is accepted because the header is matched only as far as its own text, while "marvane" is
// refused because case matters.
TEST(AscGrammar, BlocksAndLines) {
  struct Case {
    const char* name;
    std::string text;
    Lines expected;
  };
  const Case cases[] = {
      {"header must start the file", "marvane ASC V1.0\nTYPE DFLT\n_END\n", {"not ASC"}},
      {"header compared over its own length", "Marvane ASCII\nTYPE DFLT\nRATE 1\n_END\n", {"DFLT:", "DFLT|RATE 1"}},
      {"lines outside blocks skipped", "Marvane ASC V1.0 SYSTEM\nRATE 5\n TYPE DFLT\nTYPE  GRUP x\nNAME 1 {a}\n_END\nNAME 2\n",
       {"GRUP: x", "GRUP|NAME 1 {a}"}},
      {"CRLF line ends", "Marvane ASC V1.0\r\nTYPE SITE 3\r\n_END\r\n", {"SITE: 3"}},
      {"comments and unknown lines pass through", "Marvane ASC V1.0\nTYPE DFLT\n.RATE 9\nXXXX\n_END\n",
       {"DFLT:", "DFLT|.RATE 9", "DFLT|XXXX"}},
      {"TYPE without a blank is no block", "Marvane ASC V1.0\nTYPEDFLT\nTYPE\n", {}},
      {"a TYPE line inside a block opens the next", "Marvane ASC V1.0\nTYPE DFLT\nRATE 1\nTYPE HAND\nNAME 0 {x}\n",
       {"DFLT:", "DFLT|RATE 1", "HAND:", "HAND|NAME 0 {x}"}},
      {"missing _END at the end of the file", "Marvane ASC V1.0\nTYPE DB#: 2", {"DB#:: 2"}},
      {"empty file", "", {"not ASC"}},
  };
  // The case name is streamed into the failure message, so a failing expectation names the grammar
  // rule it broke.
  for (const Case& c : cases) EXPECT_EQ(Walk(c.text), c.expected) << c.name;
}

// The long line is 2007 characters: "NAME {", 2000 x's and "}". The reader keeps kAscLineMax of
// them and discards the rest up to the newline.
TEST(AscGrammar, OverlongLinesAreCutAndTheirRestDropped) {
  const std::string longline = "NAME {" + std::string(2000, 'x') + "}";
  const Lines seen = Walk("Marvane ASC V1.0\nTYPE GRUP\n" + longline + "\nAH__NAME {h}\n_END\n");
  // Three entries are expected: the block, the cut line and the AH__ line. If the dropped rest
  // came back as a line of its own, the count would be four.
  ASSERT_EQ(seen.size(), 3u);
  // "GRUP|" takes five characters of the entry, so the kept line is exactly kAscLineMax long.
  EXPECT_EQ(seen[1].size(), 5u + kAscLineMax);
  EXPECT_EQ(seen[2], "GRUP|AH__NAME {h}");
}

// Keys are the first four characters, compared with case and position exact. A three-character
// line, a lowercase key or a leading '.' never matches.
TEST(AscGrammar, KeysCompareFourCharactersExactly) {
  EXPECT_TRUE(AscKeyIs("NAME 0x1 {x}", "NAME"));
  EXPECT_TRUE(AscKeyIs("AH__NAME {x}", "AH__"));
  EXPECT_FALSE(AscKeyIs("name 1", "NAME"));
  EXPECT_FALSE(AscKeyIs("NAM", "NAME"));
  EXPECT_FALSE(AscKeyIs(".NAME flags", "NAME"));
}

// The cases show C-style bases and saturation. Blanks before the number are skipped, "0x" means
// hex and a leading 0 means octal, so "08" stops after "0" with "8" left. Digits past the 64-bit
// range are still consumed, but the value sticks at INT64_MAX or INT64_MIN.
TEST(AscGrammar, Numbers) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
    const char* rest;
  };
  const Case cases[] = {
      {" 42 x", true, 42, " x"},
      {"0x1F", true, 31, ""},
      {"010", true, 8, ""},
      {"-10", true, -10, ""},
      {"+7}", true, 7, "}"},
      {"08", true, 0, "8"},
      {"99999999999999999999999", true, INT64_MAX, ""},
      {"-99999999999999999999999", true, INT64_MIN, ""},
      {"  {x}", false, 0, "  {x}"},
      {"", false, 0, ""},
  };
  for (const Case& c : cases) {
    const char* cursor = c.text;
    // value starts at 0, so the failing cases' expected 0 holds whether the reader leaves the
    // value alone or clears it. Their cursor must stay where it was.
    int64_t value = 0;
    EXPECT_EQ(AscNumberRead(&cursor, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_STREQ(cursor, c.rest) << c.text;
  }
  struct Case32 {
    const char* text;
    int32_t value;
  };
  // Hex up to 32 bits is taken as a bit pattern: 0xFFFFFFFF reads -1 and 0x80000000 reads
  // INT32_MIN. Wider values clamp instead of wrapping, so 0x100000000 becomes INT32_MAX and
  // -3000000000 becomes INT32_MIN.
  const Case32 narrow[] = {{"0xFFFFFFFF", -1}, {"0x80000000", INT32_MIN}, {"0x100000000", INT32_MAX},
                           {"-3000000000", INT32_MIN}, {"246", 246}};
  for (const Case32& c : narrow) {
    const char* cursor = c.text;
    int32_t value = 0;
    EXPECT_TRUE(AscNumber32Read(&cursor, &value));
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// AscTextRead skips to the first '{' and copies the braced field, nested braces included. It
// returns the copied length. size counts the terminator, so a size of 4 keeps "abc". The cursor
// passes the whole field even when the copy was cut. A field with no closing brace runs to the end
// of the text, and no field at all returns -1 with the cursor unmoved.
TEST(AscGrammar, TextFields) {
  struct Case {
    const char* text;
    size_t size;
    int length;
    const char* value;
    const char* rest;
  };
  const Case cases[] = {
      {"NAME 1 {Music}{C::x}{}", 32, 5, "Music", "{C::x}{}"},
      {"{a{b}c} z", 32, 5, "a{b}c", " z"},
      {"{abcdefgh}{next}", 4, 3, "abc", "{next}"},     // over-long: the rest is dropped
      {"{a{bcdef}g}{next}", 3, 2, "a{", "{next}"},     // dropped rest still counts braces
      {"{unclosed {inner} text", 64, 21, "unclosed {inner} text", ""},
      {"no field", 32, -1, "", "no field"},
      {"{}", 32, 0, "", ""},
  };
  for (const Case& c : cases) {
    const char* cursor = c.text;
    char value[64];
    // Filling with '#' makes STREQ fail unless the reader writes a terminator itself, even on the
    // truncated and no-field cases.
    std::memset(value, '#', sizeof value);
    EXPECT_EQ(AscTextRead(&cursor, value, c.size), c.length) << c.text;
    EXPECT_STREQ(value, c.value) << c.text;
    EXPECT_STREQ(cursor, c.rest) << c.text;
  }
}

// Three files are opened with one reader: a valid one, one whose first bytes are no ASC header,
// and one that does not exist. Only the first opens.
TEST(AscFile, ReadsThroughAssignsAndRefusesForeignFiles) {
  char dir[] = "/tmp/asc-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string good = std::string(dir) + "/good.cfg";
  const std::string bad = std::string(dir) + "/bad.cfg";
  FILE* f = std::fopen(good.c_str(), "w");
  std::fputs("Marvane ASC V2.0 SYSTEM\nTYPE SITE 4\n_END\n", f);
  std::fclose(f);
  f = std::fopen(bad.c_str(), "w");
  std::fputs("\x01\x02garbage\n", f);
  std::fclose(f);
  // A system path in the runtime's form: drive C is the root directory.
  auto yaro = [](const std::string& path) { return "C::" + path.substr(1); };
  AscReader reader;
  ASSERT_TRUE(AscOpenFile(&reader, nullptr, yaro(good).c_str()));
  // header keeps what follows "Marvane ASC", leading blank included.
  EXPECT_STREQ(reader.header, " V2.0 SYSTEM");
  ASSERT_TRUE(AscBlockNext(&reader));
  EXPECT_STREQ(reader.block, "SITE");
  EXPECT_FALSE(AscOpenFile(&reader, nullptr, yaro(bad).c_str()));
  EXPECT_FALSE(AscOpenFile(&reader, nullptr, yaro(std::string(dir) + "/missing.cfg").c_str()));
  // The files are removed before the directory, because rmdir only removes an empty directory.
  std::remove(good.c_str());
  std::remove(bad.c_str());
  rmdir(dir);
}

}  // namespace
