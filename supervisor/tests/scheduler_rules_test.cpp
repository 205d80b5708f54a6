// The selection rules of a group item, one candidate at a time: scores worked out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "supervisor/index/cart_index.h"
#include "supervisor/scheduler/scheduler.h"

namespace {

constexpr int32_t kDay = 734568;  // Monday 7 March 2011
// Minutes since day 0: kDay times 1440 plus 14 hours, matching the hour 14 that At() passes in its
// context.
constexpr int32_t kNow = kDay * 1440 + 14 * 60;

// Holds one cart's facts in owned storage; Facts() hands out pointers into it, so a Candidate must
// outlive, and keep its strings unchanged for, any CandidateFacts it returns.
struct Candidate {
  int32_t history[kHistorySize] = {};
  int32_t artist_history[2][kHistorySize] = {};
  int32_t artists[4] = {0, kNoArtist, kNoArtist, kNoArtist};
  std::string type = "ROCK";
  std::string energy = "5";
  std::string day_parting = std::string(79, ' ');

  CandidateFacts Facts() const {
    CandidateFacts f{};
    f.history = history;
    for (int i = 0; i < 4; ++i) {
      f.artists[i] = artists[i];
      // Only artist indexes 0 and 1 have a history row here; kNoArtist or any other value gets
      // nullptr.
      f.artist_history[i] = artists[i] >= 0 && artists[i] < 2 ? artist_history[artists[i]] : nullptr;
    }
    f.type = type.c_str();
    f.energy = energy.c_str();
    f.day_parting = day_parting.c_str();
    return f;
  }
};

// A group item with every limit at zero, so each case turns on just the rule it tests.
ShiftSlot Slot() {
  ShiftSlot s{};
  s.flags = SHIFT_IN_USE | SHIFT_KIND_GROUP;
  return s;
}

// Now, today, weekday 1, hour 14 and the artist of the previous item.
RuleContext At(int32_t previous_artist = kNoArtist) { return RuleContext{kNow, kDay, 1, 14, previous_artist}; }

TEST(SchedulerRules, EachRuleAloneSoftAndHard) {
  struct Case {
    const char* name;
    void (*setup)(ShiftSlot&, Candidate&);
    int32_t soft_score;  // expected with the rule soft
    uint32_t reasons;
    uint32_t hard_bit;
  };
  const Case cases[] = {
      {"song separation: played 30 min ago, another play inside the window",
       [](ShiftSlot& s, Candidate& c) {
         // Two plays fall inside the 120 minutes, 10 each, and the nearest, 30 minutes old, adds
         // 120 × 100 / 30 = 400: 420 in all.
         s.song_separation = 120;
         c.history[0] = kNow - 30;
         c.history[1] = kNow - 100;
         c.history[2] = kNow - 500;  // outside
       },
       10 + 10 + 120 * 100 / 30, kReasonSong, SHIFT_HARD_SONG},
      {"yesterday protection: same time yesterday, 20 minutes off",
       [](ShiftSlot& s, Candidate& c) {
         // 1440 − 20 minutes ago is 20 minutes off this time yesterday: 10 + 60 × 100 / 20 = 310.
         s.yesterday_separation = 60;
         c.history[0] = kNow - 1440 + 20;
       },
       10 + 60 * 100 / 20, kReasonYesterday, SHIFT_HARD_YESTERDAY},
      {"artist separation over every artist of the cart",
       [](ShiftSlot& s, Candidate& c) {
         // Both artists' histories are read; the nearer play, 45 minutes old, gives 90 × 100 / 45
         // = 200, plus 10 for each of the two plays.
         s.artist_separation = 90;
         c.artists[1] = 1;
         c.artist_history[0][0] = kNow - 60;
         c.artist_history[1][0] = kNow - 45;
       },
       10 + 10 + 90 * 100 / 45, kReasonArtist, SHIFT_HARD_ARTIST},
      {"song type differs", [](ShiftSlot& s, Candidate&) { std::memcpy(s.type, "POP ", 4); }, 200, kReasonType,
       SHIFT_HARD_TYPE},
      {"energy above the range: ENRG 3 5 and 8",
       [](ShiftSlot& s, Candidate& c) {
         // Energy 8 is 3 above the maximum; the divisor 3 is the range width 5 − 3 + 1, giving
         // 301.
         s.energy_min = 3;
         s.energy_max = 5;
         c.energy = "8";
       },
       3 * 3 * 100 / 3 + 1, kReasonEnergy, SHIFT_HARD_ENERGY},
      {"energy below the range; a negative energy counts as 0",
       [](ShiftSlot& s, Candidate& c) {
         // Energy −4 reads as 0, two below the minimum; width 9 − 2 + 1 = 8, so 2 × 2 × 100 / 8 +
         // 1 = 51.
         s.energy_min = 2;
         s.energy_max = 9;
         c.energy = "-4";
       },
       2 * 2 * 100 / 8 + 1, kReasonEnergy, SHIFT_HARD_ENERGY},
  };
  for (const Case& k : cases) {
    ShiftSlot slot = Slot();
    Candidate c;
    k.setup(slot, c);
    Verdict v = CandidateScore(slot, At(), c.Facts());
    EXPECT_EQ(v.score, k.soft_score) << k.name;
    EXPECT_EQ(v.reasons, k.reasons) << k.name;
    // The same facts again with the rule hard: the score must reach the exclusion level and the
    // reason bit must stay the same.
    slot.flags |= k.hard_bit;
    v = CandidateScore(slot, At(), c.Facts());
    EXPECT_GE(v.score, kScoreExcluded) << k.name;
    EXPECT_EQ(v.reasons, k.reasons) << k.name;
  }
}

TEST(SchedulerRules, NothingViolatedScoresZero) {
  ShiftSlot slot = Slot();
  slot.song_separation = 120;
  slot.yesterday_separation = 60;
  slot.artist_separation = 90;
  std::memcpy(slot.type, "RO\0\0", 4);  // "RO" against "RO": the unused positions match
  slot.energy_min = 4;
  slot.energy_max = 6;
  Candidate c;
  c.type = "RO";
  // Every value sits one minute outside its window: 121 against 120 here, a day plus 61 against
  // 60, and 91 against 90.
  c.history[0] = kNow - 121;
  c.history[1] = kNow - 1440 - 61;
  c.artist_history[0][0] = kNow - 91;
  const Verdict v = CandidateScore(slot, At(), c.Facts());
  EXPECT_EQ(v.score, 0);
  EXPECT_EQ(v.reasons, 0u);
  c.type = "ROCK";  // a longer type differs
  EXPECT_EQ(CandidateScore(slot, At(), c.Facts()).reasons, kReasonType);
  c.type = "RO";
  c.energy = "";  // reads as 0: below the range
  // 0 is 4 below the minimum and the width is 6 − 4 + 1 = 3: 534.
  EXPECT_EQ(CandidateScore(slot, At(), c.Facts()).score, 4 * 4 * 100 / 3 + 1);
}

TEST(SchedulerRules, RulesAddUpAndAHardOneStopsTheTests) {
  ShiftSlot slot = Slot();
  slot.song_separation = 100;
  std::memcpy(slot.type, "POP ", 4);
  slot.energy_min = slot.energy_max = 1;
  Candidate c;
  c.history[0] = kNow - 50;
  c.energy = "3";
  Verdict v = CandidateScore(slot, At(), c.Facts());
  // 410 for the song, 200 for the type and 401 for energy two above a range of width 1: 1011.
  EXPECT_EQ(v.score, (10 + 100 * 100 / 50) + 200 + (2 * 2 * 100 / 1 + 1));
  EXPECT_EQ(v.reasons, kReasonSong | kReasonType | kReasonEnergy);
  slot.flags |= SHIFT_HARD_SONG;
  v = CandidateScore(slot, At(), c.Facts());
  EXPECT_GE(v.score, kScoreExcluded);
  // With the song rule hard, the type and energy tests are not reached, so only the song reason is
  // left.
  EXPECT_EQ(v.reasons, kReasonSong);
  // Unreadable fields skip their tests.
  slot.flags &= ~SHIFT_HARD_SONG;
  CandidateFacts f = c.Facts();
  // With these three fields null, only the song rule, which reads the history, still applies.
  f.type = f.energy = f.day_parting = nullptr;
  EXPECT_EQ(CandidateScore(slot, At(), f).reasons, kReasonSong);
}

TEST(SchedulerRules, SameArtistRuleSoftAndHard) {
  ShiftSlot slot = Slot();
  // This separation value makes the artist rule compare the cart's artists with the previous
  // artist in the context.
  slot.artist_separation = kShiftSameArtist;
  Candidate c;
  c.artists[0] = 1;
  c.artists[1] = 0;
  EXPECT_EQ(CandidateScore(slot, At(0), c.Facts()).score, 0);         // the second artist is shared
  EXPECT_EQ(CandidateScore(slot, At(kNoArtist), c.Facts()).score, 0);  // nobody before
  c.artists[1] = kNoArtist;
  // With only artist 1 against previous artist 0, the penalty is 10.
  Verdict v = CandidateScore(slot, At(0), c.Facts());
  EXPECT_EQ(v.score, 10);
  EXPECT_EQ(v.reasons, kReasonArtist);
  slot.flags |= SHIFT_HARD_ARTIST;
  v = CandidateScore(slot, At(0), c.Facts());
  EXPECT_GE(v.score, kScoreExcluded);
  EXPECT_EQ(v.reasons, kReasonArtist);
}

TEST(SchedulerRules, DayPartingExcludesWhateverTheOtherRules) {
  // Counters, dates and Monday's row; 14:00 is cell 2 of character 4 (bits 4-5).
  auto text = [](const char* counters, const char* first, const char* last, char monday_char_4) {
    // Counters at 0, the first date at 11, the last date at 17, and character 4 of Monday's row at
    // 23 + 8 + 4.
    std::string t(79, ' ');
    t.replace(0, 9, counters);
    t.replace(11, 6, first);
    t.replace(17, 6, last);
    t[23 + 8 + 4] = monday_char_4;
    return t;
  };
  const int32_t today = kDay;
  char six[7] = {};
  auto number6 = [&six](int32_t value) {
    // Six characters of six bits each, most significant first, each added to '0'.
    for (int i = 0; i < 6; ++i) six[i] = static_cast<char>('0' + (value >> (6 * (5 - i)) & 63));
    return std::string(six, 6);
  };
  // A cell character minus '0' is a bit mask: 0x0F leaves bits 4-5 clear, so the 14:00 cell is 0;
  // 0x10 sets bit 4.
  struct Case {
    std::string text;
    bool excluded;
  } cases[] = {
      {text("0000 0000", "000000", "000000", ' '), false},                       // no limits
      {text("0003 0001", "000000", "000000", ' '), true},                        // exhausted
      {text("0003 0002", "000000", "000000", ' '), false},                       // one play left
      {text("0000 0000", "000000", "000000", '0' + 0x0F), true},                 // cell of 14:00 is 0
      {text("0000 0000", "000000", "000000", '0' + 0x10), false},                // cell of 14:00 is 1
      {text("0000 0000", number6(today + 1).c_str(), "000000", ' '), true},     // starts tomorrow
      {text("0000 0000", number6(today).c_str(), number6(today).c_str(), ' '), false},
      {text("0000 0000", "000000", number6(today - 1).c_str(), ' '), true},      // ended yesterday
  };
  ShiftSlot slot = Slot();
  for (const Case& k : cases) {
    Candidate c;
    c.day_parting = k.text;
    const Verdict v = CandidateScore(slot, At(), c.Facts());
    EXPECT_EQ(v.score >= kScoreExcluded, k.excluded) << k.text;
    EXPECT_EQ(v.reasons, k.excluded ? kReasonDayPart : 0u) << k.text;
  }
  // Inside a clock run for weekday 7 the cells are not tested.
  Candidate c;
  c.day_parting = cases[3].text;
  // On weekday 1 this same text excludes the cart, as cases[3] shows; with weekday 7 it scores 0.
  EXPECT_EQ(CandidateScore(slot, RuleContext{kNow, kDay, 7, 14, kNoArtist}, c.Facts()).score, 0);
}

TEST(SchedulerRules, ReasonWordsInTableOrder) {
  char words[80];
  // The words come out in the table's order, not the order of the bits given, each followed by a
  // space.
  ReasonWords(kReasonDayPart | kReasonDig | kReasonSong, words, sizeof words);
  EXPECT_STREQ(words, "Dig Song DayPart ");
}

}  // namespace
