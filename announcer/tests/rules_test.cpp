// The announcer's rules that need no station, case by case.
#include "announcer/src/rules.h"

#include <gtest/gtest.h>

#include "announcer/src/log_lines.h"
#include "tasklib/time_values.h"

namespace announcer {
namespace {

// Each case expects the difference folded into the half day around zero. 43200000 (12 h) stays,
// and one millisecond more wraps by a day of 86400000 to -43199999. 86399999 becomes -1, and both
// int32_t extremes fold without overflow.
TEST(Rules, FoldDifference) {
  const struct {
    int32_t in, out;
  } cases[] = {{0, 0},           {43200000, 43200000},   {43200001, -43199999}, {-43200001, 43199999},
               {86399999, -1},   {-86399999, 1},         {-60000, -60000},      {INT32_MAX, INT32_MAX % 86400000 - 86400000},
               {INT32_MIN, INT32_MIN % 86400000 + 86400000}};
  for (const auto& c : cases) EXPECT_EQ(FoldDifference(c.in), c.out) << c.in;
}

// The name is the two-digit year, month and day, then the hour. The hour wraps modulo 24 both ways
// (24 gives 00, -1 gives 23), while the day is printed as passed; 2000-01-01 is day 730500.
TEST(Rules, ShiftFileNames) {
  EXPECT_EQ(ShiftFileName(DayNumber(2011, 2, 17), 9), "11-02-17_09.sft");
  EXPECT_EQ(ShiftFileName(DayNumber(2000, 1, 1), 0), "00-01-01_00.sft");
  EXPECT_EQ(ShiftFileName(DayNumber(2026, 12, 31), 23), "26-12-31_23.sft");
  EXPECT_EQ(ShiftFileName(DayNumber(2024, 2, 29), 24), "24-02-29_00.sft") << "hours wrap, the day is the caller's";
  EXPECT_EQ(ShiftFileName(DayNumber(2024, 3, 1), -1), "24-03-01_23.sft");
  EXPECT_EQ(DayNumber(2000, 1, 1), 730500);

  const struct {
    const char* assign;
    const char* name;
    bool shift;
  } cases[] = {{"SHIFTS", "26-12-15_14.sft", true}, {"shifts", "26-12-15_14.SFT", true}, {"ShIfTs", "a.sFt", true},
               {"SHIFTS", ".sft", false},            {"SHIFTS", "x.sf", false},             {"SHIFT", "a.sft", false},
               {"SHIFTS ", "a.sft", false},          {"", "a.sft", false},                  {"SHIFTS", "a.sft ", false},
               {"Music", "26-12-15_14.sft", false}};
  // A shift file needs exactly SHIFTS as its assignment and a name ending in .sft, both in any
  // letter case, with at least one character before .sft and nothing after it.
  for (const auto& c : cases) EXPECT_EQ(IsShiftFile(c.assign, c.name), c.shift) << c.assign << " " << c.name;
}

// A timed start below 8 hours after an end above 15:00 moves to the next day by adding 24 h. Both
// bounds are strict: 00:05 after 23:59 gives 86700000, but an end of exactly 15:00 or a start of
// exactly 08:00 keeps the time.
TEST(Rules, TimedStartAfterMidnightCorrection) {
  const int32_t h = 3600000, m = 60000;
  const struct {
    int32_t timed, end, out;
  } cases[] = {
      {5 * m, 23 * h + 59 * m, 24 * h + 5 * m},  // 00:05 after an end at 23:59: the next day
      {5 * m, 15 * h, 5 * m},                     // an end at 15:00 exactly is not "above"
      {5 * m, 15 * h + 1, 24 * h + 5 * m},
      {8 * h, 23 * h, 8 * h},                     // 08:00 is not "below 8 hours"
      {8 * h - 1, 23 * h, 32 * h - 1},
      {14 * h, 13 * h, 14 * h},
  };
  for (const auto& c : cases) EXPECT_EQ(TimedStartAfter(c.timed, c.end), c.out) << c.timed << " " << c.end;
}

// The trim keeps history + backannounce + 1 entries. With 10 and 3 the limit is 14, so 15 removes
// 1 and 40 removes 26; counts up to the limit, 0 included, remove nothing.
TEST(Rules, HistoryTrimKeepsHistoryPlusBackannouncePlusOne) {
  const struct {
    int above, history, back, removed;
  } cases[] = {{13, 10, 3, 0}, {14, 10, 3, 0}, {15, 10, 3, 1}, {40, 10, 3, 26}, {0, 2, 0, 0},
               {3, 2, 0, 0},   {4, 2, 0, 1},   {1008, 1000, 8, 0}, {1010, 1000, 8, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(HistoryTrimCount(c.above, c.history, c.back), c.removed) << c.above << " " << c.history << " " << c.back;
}

// A length is a sign column, then hh:mm:ss with milliseconds dropped. The expected texts match
// lengths folded as FoldDifference folds them: 43201000 shows -11:59:59, and INT32_MIN folds to
// 12516352 ms, 03:28:36.
TEST(Rules, LengthTextAndLeadingNumbers) {
  const struct {
    int32_t ms;
    const char* text;
  } lengths[] = {{0, " 00:00:00"},         {205000, " 00:03:25"},  {-61000, "-00:01:01"},
                 {43200000, " 12:00:00"},  {43201000, "-11:59:59"}, {999, " 00:00:00"},
                 {INT32_MIN, " 03:28:36"}};
  for (const auto& c : lengths) EXPECT_EQ(LengthText(c.ms), c.text) << c.ms;
  const struct {
    const char* text;
    int32_t value;
  } numbers[] = {{"12", 12}, {" 7 sec", 7}, {"", 0}, {"abc", 0}, {"-5", 0}, {"99999999999999", INT32_MAX}, {"08", 8}};
  // Leading spaces are skipped and decimal digits are read up to the first other character. Text
  // with no leading digit, a minus sign included, gives 0, an overflowing run clamps to INT32_MAX,
  // and 08 is read as decimal.
  for (const auto& c : numbers) EXPECT_EQ(LeadingNumber(c.text), c.value) << c.text;
}

TEST(Rules, FailSafeCountdownChecksEverySecondUntilItActsThenEveryFourth) {
  FailSafeClock clock;
  EXPECT_FALSE(FailSafeCheckDue(clock)) << "off: never";
  clock.state = 1;
  std::string seconds;
  const bool acts[] = {true, false, false, false, true, false, false, false, false, false};
  int check = 0;
  // Trace: second 0 checks and acts, so 1 to 3 skip and 4 checks. Checks at 4, 5 and 6 do not act,
  // so each following second checks. 7 acts, so 8 to 10 skip and 11 checks; six checks use six
  // entries of acts.
  for (int second = 0; second < 12; ++second) {
    const bool due = FailSafeCheckDue(clock);
    seconds += due ? 'C' : '.';
    if (due) FailSafeChecked(clock, acts[check++]);
    FailSafeSecondEnd(clock);
  }
  // After an action the next check is four seconds on; after none, the next second.
  EXPECT_EQ(seconds, "C...CCCC...C");
  EXPECT_EQ(clock.state, 1) << "1, 2, 3 cycling: twelve seconds later back at 1";
  clock.state = -1;
  FailSafeSecondEnd(clock);
  EXPECT_EQ(clock.state, 0);
}

TEST(Rules, FailSafeTextCommands) {
  const struct {
    const char* text;
    int command;
  } cases[] = {{"FailSafe=ON", 1},       {"failsafe=on", 1},  {"FAILSAFE=ON and more", 1}, {"FailSafe=OFF", -1},
               {"failsafe=offline", -1}, {"FailSafe=O", 0},   {" FailSafe=ON", 0},         {"", 0},
               {"FailSafe=", 0},         {"FailSafe:ON", 0}};
  // FailSafe= in any case must open the text, followed by ON (1) or OFF (-1) as a prefix of the
  // rest. A leading space, a colon, a bare O or no value give 0.
  for (const auto& c : cases) EXPECT_EQ(FailSafeCommand(c.text), c.command) << c.text;
}

// Keys match in any case and values are clamped, not rejected: HISTORY 1 rises to 2, BACKANNOUNCE
// 99 falls to 8, FADE -3 goes to 0, X -10 to -4, Y 1000 to 100. Unknown keys and arguments without
// = change nothing.
TEST(Rules, OptionsAreClampedAndUnknownKeysIgnored) {
  Options o;
  for (const char* argument : {"HISTORY=1", "backannounce=99", "FADE=-3", "X=-10", "Y=1000", "NOSUCH=1", "PLAIN",
                               "LOG=C::logs", "FAILSAFE=yes"})
    OptionApply(o, argument);
  EXPECT_EQ(o.history, 2);
  EXPECT_EQ(o.backannounce, 8);
  EXPECT_EQ(o.fade_seconds, 0);
  EXPECT_EQ(o.x, -4);
  EXPECT_EQ(o.y, 100);
  EXPECT_EQ(o.log, "C::logs/");
  EXPECT_TRUE(o.failsafe);
  // A second pass replaces the earlier values. An overflowing HISTORY clamps to 1000, FAILSAFE
  // reads off from text starting with off, and a LOG ending in a colon gets no slash.
  for (const char* argument : {"HISTORY=1000000000000", "FADE=60", "FAILSAFE=off now", "LOG=SHIFTS_LOG:"}) OptionApply(o, argument);
  EXPECT_EQ(o.history, 1000);
  EXPECT_EQ(o.fade_seconds, 60);
  EXPECT_FALSE(o.failsafe);
  EXPECT_EQ(o.log, "SHIFTS_LOG:");
}

// An entry as the announcer sees it, built in ordinary memory.
struct EntryFixture {
  CartEntry entry{};
  CartUserField fields[kCartUserFields]{};
  PlayParams play{};
  // The entry points at this fixture's own fields and play parameters, so the fixture must stay
  // where it was built; a copy would still point into the original.
  EntryFixture(uint32_t flags, const char* id, const char* title) {
    entry.user_fields = fields;
    entry.user_field_count = kCartUserFields;
    entry.play = &play;
    entry.flags = flags;
    std::snprintf(fields[0].value, sizeof fields[0].value, "%s", id);
    std::snprintf(fields[1].value, sizeof fields[1].value, "%s", title);
    std::snprintf(entry.resident_group, sizeof entry.resident_group, "Music");
    play.points_used = 4;
    play.points[0].position_ms = 1000;
    play.points[3].position_ms = 181000;
  }
};

TEST(LogLines, EntriesCarryTheirWordsAndColumns) {
  const int32_t today = DayNumber(2026, 12, 15);
  EntryFixture song(CART_LINK | CART_STARTED, "SONG1", "A Title");
  std::snprintf(song.fields[2].value, 80, "An Artist");
  std::snprintf(song.fields[13].value, 80, "Custom");
  // This start is six seconds before midnight of the day before. The line time comes out 1000 ms
  // later, at 86395000, and the length is the stop minus that time, folded: 200000 - 86395000 =
  // -86195000, plus 86400000 gives 205000.
  song.entry.start = {today - 1, 86394000};
  song.entry.stop = {today, 200000};  // across midnight: folded
  song.entry.start_cause = CART_CAUSE_PLAY_NEXT;
  song.entry.saved_params = &song.entry.params_copy;
  song.entry.audio_state = 0x1D0000;  // error bits 0, 2, 3 and 4
  LogLine line = EntryLogLine(song.entry, today);
  // The columns are length, resident group, then user fields 0, 1, 2 and 13, joined by tabs.
  EXPECT_EQ(line.text, " 00:03:25\tMusic\tSONG1\tA Title\tAn Artist\tCustom");
  EXPECT_EQ(line.options, 0x3u);
  EXPECT_EQ(line.type, 12);
  EXPECT_EQ(line.flags, 0x2u | 0x10 | 0x100 | 0x1000 | 0x40000 | 0x10000 | 0x20000 | 0x100000 | 0x200);
  EXPECT_EQ(line.day, today - 1);
  EXPECT_EQ(line.ms, 86395000);

  EntryFixture note(CART_INFO | CART_TEON, "NOTE", "Say hello");
  note.entry.estimated_start = {today, 3600000};
  line = EntryLogLine(note.entry, today);
  EXPECT_EQ(line.type, 11);
  EXPECT_EQ(line.flags, 0x1u | 0x20);
  // An entry that has not started shows a zero length and takes the estimated start's day and
  // time; empty fields still keep their tabs.
  EXPECT_EQ(line.text, " 00:00:00\tMusic\tNOTE\tSay hello\t\t");
  EXPECT_EQ(line.day, today);
  EXPECT_EQ(line.ms, 3600000);

  EntryFixture unplayed(0, "X", "");
  // Without user fields, the identifier is not read: every field column is empty, and the line
  // falls back to today at time 0.
  unplayed.entry.user_fields = nullptr;  // damaged: no fields at all
  line = EntryLogLine(unplayed.entry, today);
  EXPECT_EQ(line.text, " 00:00:00\tMusic\t\t\t\t");
  EXPECT_EQ(line.flags, 0x2u);
  EXPECT_EQ(line.day, today);
  EXPECT_EQ(line.ms, 0);
}

TEST(LogLines, Events) {
  const struct {
    Event event;
    const char* subject;
    const char* data;
    const char* text;
    uint32_t options, flags;
  } cases[] = {
      {Event::FailSafeOn, "", "", " 00:00:00\t\t\t-- Failsafe Operation (Failsafe On)--\t", 0x2, 0x31000000},
      {Event::FailSafeOff, "", "", " 00:00:00\t\t\t-- Manual Operation (Failsafe Off) --\t", 0x2, 0x32000000},
      {Event::ShiftLoaded, "26-12-15_15.sft", "Loaded 4", " 00:00:00\t\t26-12-15_15.sft\t-- Auto Load of Shift --\tLoaded 4", 0x2,
       0x20000000},
      {Event::SoftExit, "--- Manual End Of Shift ---", "", " 00:00:00\t\t--- Manual End Of Shift ---\t-- Soft Exit of Shift --\t",
       0x6, 0x80000000},
      {Event::FailSafeCart, "FS1", "", " 00:00:00\t\tFS1\t-- Fail Safe Load of Cart --\t", 0x2, 0x30000000},
      {Event::SystemError, "", "LinkList Error 2", " 00:00:00\t\t\t-- System Error --\tLinkList Error 2", 0x6, 0x90000000},
  };
  for (const auto& c : cases) {
    // Each event line has type 10, day 0 and the passed time unchanged. Its text is a zero length,
    // an empty group, the subject, the event's label and the data.
    const LogLine line = EventLogLine(c.event, c.subject, c.data, 1234567);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.options, c.options) << c.text;
    EXPECT_EQ(line.flags, c.flags) << c.text;
    EXPECT_EQ(line.type, 10);
    EXPECT_EQ(line.day, 0);
    EXPECT_EQ(line.ms, 1234567);
  }
}

}  // namespace
}  // namespace announcer
