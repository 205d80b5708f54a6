// The options of a command as the tools' front end reads them: every spelling of a value, flags,
// plain words, and the wrong usage it refuses with a reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace {

// One option of each kind, with one required, so the value spellings, the flag, the optional value
// and the missing-option check all run against one table.
const std::vector<cli::Option> kOptions = {cli::RequiredValue("group"), cli::Value("hours"),
                                           cli::OptionalValue("loudness"), cli::Flag("dry-run")};
// ArgsParse accepts these besides kOptions, so --verbose parses as a flag under any command; the
// plain-words test reads it back through Has.
const std::vector<cli::Option> kCommon = {cli::Flag("verbose")};

struct Parsed {
  bool ok;
  cli::Args args;
  std::string problem;
};

// word_count defaults to 0, so any plain word is wrong usage unless a case asks for more.
Parsed Parse(const std::vector<std::string>& words, size_t word_count = 0) {
  // ok is replaced by ArgsParse's result; problem stays empty when parsing succeeds.
  Parsed parsed{false, {}, {}};
  parsed.ok = cli::ArgsParse(words, kOptions, kCommon, word_count, &parsed.args, &parsed.problem);
  return parsed;
}

TEST(ToolOptions, EverySpellingOfAValueAFlagAndAnOptionalValue) {
  struct Case {
    std::vector<std::string> words;
    std::string group;
    const char* loudness;  // null: not given
    bool dry_run;
  };
  const Case cases[] = {
      {{"--group", "Music"}, "Music", nullptr, false},
      {{"--group=Music"}, "Music", nullptr, false},
      {{"--group="}, "", nullptr, false},
      // A value is the next word whatever it looks like.
      {{"--group", "--dry-run"}, "--dry-run", nullptr, false},
      {{"--group", "-23"}, "-23", nullptr, false},
      {{"--group", "a=b"}, "a=b", nullptr, false},
      {{"--dry-run", "--group", "G"}, "G", nullptr, true},
      {{"--group", "G", "--loudness"}, "G", "", false},
      {{"--loudness=-23", "--group", "G"}, "G", "-23", false},
      {{"--loudness", "-23", "--group", "G"}, "G", "-23", false},
      {{"--group", "G", "--loudness="}, "G", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const Parsed parsed = Parse(c.words);
    ASSERT_TRUE(parsed.ok) << parsed.problem;
    // The "untouched" sentinel tells an absent option from an empty value: Take must leave it as
    // it was, while "--group=" must overwrite it with "".
    std::string group = "untouched";
    EXPECT_TRUE(parsed.args.Take("group", &group));
    EXPECT_EQ(group, c.group);
    std::string loudness = "untouched";
    // For {"--group", "G", "--loudness"} the optional value comes last, so Take returns true with
    // ""; for every nullptr case Take returns false and the string keeps "untouched".
    EXPECT_EQ(parsed.args.Take("loudness", &loudness), c.loudness != nullptr);
    EXPECT_EQ(loudness, c.loudness ? c.loudness : "untouched");
    EXPECT_EQ(parsed.args.Has("dry-run"), c.dry_run);
    // No case gives --hours, and no case gives a plain word, so any option or word beyond those
    // listed would be a parsing slip.
    EXPECT_FALSE(parsed.args.Has("hours"));
    EXPECT_TRUE(parsed.args.words.empty());
  }
}

TEST(ToolOptions, PlainWordsAnywhereAndAfterTheEndOfTheOptions) {
  // "in.wav" and "-" are plain before "--", and "--dry-run" and "-x" are plain after it: four
  // words, matching word_count 4, and dry-run is never set as a flag.
  const Parsed parsed = Parse({"in.wav", "--group", "G", "-", "--verbose", "--", "--dry-run", "-x"}, 4);
  ASSERT_TRUE(parsed.ok) << parsed.problem;
  EXPECT_EQ(parsed.args.words, (std::vector<std::string>{"in.wav", "-", "--dry-run", "-x"}));
  EXPECT_TRUE(parsed.args.Has("verbose")) << "the tool's common options";
  EXPECT_FALSE(parsed.args.Has("dry-run"));
}

TEST(ToolOptions, WrongUsageIsRefusedWithItsReason) {
  struct Case {
    std::vector<std::string> words;
    size_t word_count;
    const char* problem;
  };
  const Case cases[] = {
      {{}, 0, "the option --group is needed"},
      {{"--dry-run"}, 0, "the option --group is needed"},
      {{"--group"}, 0, "the option --group needs a value"},
      {{"--group", "G", "--bogus"}, 0, "unknown option --bogus"},
      {{"--group", "G", "--bogus=1"}, 0, "unknown option --bogus"},
      {{"--group", "G", "-h2"}, 0, "unknown option -h2"},
      {{"--group", "G", "---group"}, 0, "unknown option ---group"},
      {{"--grou", "G"}, 0, "unknown option --grou"},
      {{"--group", "G", "--dry-run=yes"}, 0, "the option --dry-run takes no value"},
      {{"--group", "G", "--group", "H"}, 0, "the option --group is given twice"},
      {{"--group", "G", "--dry-run", "--dry-run"}, 0, "the option --dry-run is given twice"},
      {{"--group", "G", "stray"}, 0, "unexpected word \"stray\""},
      {{"--group", "G", "one"}, 2, "the command takes 2 words besides its options"},
      {{"--group", "G", "a", "b", "c"}, 2, "the command takes 2 words besides its options"},
      {{std::string("--gr\0up", 7), "G"}, 0, "unknown option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    // Each case passes its own word_count; with 2, both one word and three words fail the same
    // count check.
    const Parsed parsed = Parse(c.words, c.word_count);
    EXPECT_FALSE(parsed.ok);
    // rfind(text, 0) == 0 holds only when the problem starts with the expected text, so a case
    // checks the prefix alone; the option name holding a zero byte needs only "unknown option".
    EXPECT_EQ(parsed.problem.rfind(c.problem, 0), 0u) << parsed.problem;
  }
}

}  // namespace
