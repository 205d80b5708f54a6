// Create Shift and the shift check through the real supervisor: hours scheduled from SHIFT.cfg
// and saved to SHIFTS, and hand-built shifts whose every finding is worked out by hand.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "manager_fixture.h"
#include "tasklib/time_values.h"

namespace {

namespace fs = std::filesystem;

const int32_t kMonday = DayNumber(2011, 3, 7);  // 7 March 2011
constexpr int kMinute = 60000;

struct Item {
  const char* id;
  int length_ms = 0;
  int timed_ms = -1;  // time of day of a timed event
  bool link = true;
  bool media = true;
  int segue_ms = 0;
  bool note = false;
};

std::string Block(const Item& item) {
  if (item.note) return std::string("TYPE INFO 0\nUSER_INFO {INFO}{") + item.id + "}\nFLAG LINK\n_END\n\n";
  // The writer always names the timed-event kind, so an unlinked cart still has a FLAG line.
  std::string flags = item.link ? " LINK" : "";
  flags += item.timed_ms >= 0 ? " TEON TESD" : " TESD";
  std::string text = std::string("TYPE CART 0\nUSER_CART {CART ID}{") + item.id + "}\nUSER_TITLE {TITLE}{" + item.id + "}\n";
  text += "FLAG" + flags + "\n";
  if (item.timed_ms >= 0) text += "EVNT 0_" + std::to_string(item.timed_ms) + "\n";
  text += "AH__NAME {STDMM_AH}\n";
  if (item.media) text += "AH__MRES {MUSIC}\n";
  text += std::string("AH__SOUR {") + item.id + ".wav}\n";
  text += "PARM_ENDP 4\nPARM_NEXT 0_" + std::to_string(item.segue_ms) + "\n";
  const std::string end = std::to_string(item.length_ms);
  text += "PARM_PONT 0 0_0 0.0 0.0\nPARM_PONT 1 0_0 0.0 0.0\nPARM_PONT 2 0_" + end + " 0.0 0.0\nPARM_PONT 3 0_" + end +
          " 0.0 0.0\n_END\n\n";
  return text;
}

class ShiftWorkTest : public ManagerTest {
 protected:
  // A shift file in SHIFTS, and (for the will-be-played mode) the audio of its carts.
  void Shift(int32_t day, int hour, std::initializer_list<Item> items) {
    std::string text = "Marvane ASC V1.0 SHIFT \n\n";
    for (const Item& item : items) {
      text += Block(item);
      if (!item.note) std::ofstream(Audio(std::string(item.id) + ".wav")) << "audio";
    }
    WriteFile("shifts/" + manager::ShiftName(day, hour), text);
  }
  std::vector<std::string> Findings(const manager::ShiftCheckResult& r) {
    std::vector<std::string> lines;
    for (const std::string& line : r.lines)
      if (!line.starts_with("40 ")) lines.push_back(line);
    return lines;
  }
};

TEST_F(ShiftWorkTest, NamesAndTimeTexts) {
  EXPECT_EQ(manager::ShiftName(kMonday, 8), "11-03-07_08.sft");
  EXPECT_EQ(manager::ShiftName(DayNumber(2000, 1, 1), 0), "00-01-01_00.sft");
  EXPECT_EQ(manager::ShiftTimeText(kMonday, 23 * 3600000 + 55 * kMinute + 7500), "11-03-07_23;55;07");
  EXPECT_EQ(manager::Weekday(kMonday), 1);
  EXPECT_EQ(manager::Weekday(DayNumber(2011, 3, 6)), 0);
}

TEST_F(ShiftWorkTest, CheckFindsDeadAirAndSilentCartsAcrossMidnight) {
  Begin();
  const int32_t tuesday = kMonday + 1;
  // 23:00 runs to 23:55; the event at 00:10 after it lies on the next day: a gap of a quarter
  // of an hour, not an overrun of almost a day.
  Shift(kMonday, 23, {{"LATE", 55 * kMinute}});
  Shift(tuesday, 0, {{"MIDNIGHT", 10 * kMinute, 10 * kMinute}});
  // More than an hour later the clock starts again at 02:00.
  Shift(tuesday, 2, {{"A", 10 * kMinute}, {"B", 10 * kMinute, -1, true, false}, {"C", 5 * kMinute},
                     {"T", 5 * kMinute, 150 * kMinute}});
  // 09:00 runs to 10:02 (the segue is spent once, not again at the note); the event at 10:05.
  Shift(tuesday, 9, {{"D", 31 * kMinute + 3000, -1, true, true, -3000}, {"Note", 0, -1, true, true, 0, true},
                     {"E", 31 * kMinute}});
  Shift(tuesday, 10, {{"TEN", 5 * kMinute, 10 * 60 * kMinute + 5 * kMinute}});

  manager::ShiftCheckResult scheduled;
  ASSERT_EQ(manager::ShiftCheck(kMonday, manager::CheckMode::kScheduled, false, nullptr, nullptr, &scheduled), 0);
  EXPECT_EQ(scheduled.shifts, 5);
  const std::vector<std::string> expected = {
      "44 11-03-07_23;55;00 - 11-03-08_00;10;00  ---- Dead Air Found ------",
      "43 11-03-08_02;10;00 <B> --- NonPlayable Cart Found ---",
      "44 11-03-08_02;25;00 - 11-03-08_02;30;00  ---- Dead Air Found ------",
      "44 11-03-08_10;02;00 - 11-03-08_10;05;00  ---- Dead Air Found ------",
  };
  EXPECT_EQ(Findings(scheduled), expected);
  EXPECT_EQ(scheduled.dead_air, 3);
  EXPECT_EQ(scheduled.dead_air_ms, (15 + 5 + 3) * kMinute);
  EXPECT_EQ(scheduled.unlinked, 0);
  EXPECT_EQ(scheduled.non_playable, 1);
  EXPECT_TRUE(scheduled.report_written);
  // The timeline holds the quarter of an hour of dead air before midnight's event.
  const int64_t day_ms = 86400000;
  const auto gap = std::find_if(scheduled.items.begin(), scheduled.items.end(),
                                [](const manager::ShiftItem& i) { return i.classes == manager::kItemDeadAir; });
  ASSERT_NE(gap, scheduled.items.end());
  EXPECT_EQ(gap->start_ms, kMonday * day_ms + 23 * 3600000 + 55 * kMinute);
  EXPECT_EQ(gap->length_ms, 15 * kMinute);
  const std::string report = ReadFile("Shift.errs");
  EXPECT_NE(report.find("40 <11-03-07_23.sft>         ---- Checking Shift ------\n"), std::string::npos) << report;
  EXPECT_NE(report.find(expected[0] + "\n"), std::string::npos);
  EXPECT_EQ(report.find("11-03-08_01.sft"), std::string::npos);

  // As it will be played, the cart without audio takes no time and the cart after it is
  // mistimed; the report is written anew, or appended to.
  manager::ShiftCheckResult played;
  ASSERT_EQ(manager::ShiftCheck(kMonday, manager::CheckMode::kWillBePlayed, true, nullptr, nullptr, &played), 0);
  const std::vector<std::string> expected_played = {
      "44 11-03-07_23;55;00 - 11-03-08_00;10;00  ---- Dead Air Found ------",
      "43 11-03-08_02;10;00 <B> --- NonPlayable Cart Found ---",
      "44 11-03-08_02;15;00 - 11-03-08_02;30;00  ---- Dead Air Found ------",
      "44 11-03-08_10;02;00 - 11-03-08_10;05;00  ---- Dead Air Found ------",
  };
  EXPECT_EQ(Findings(played), expected_played);
  EXPECT_EQ(played.timing_errors, 1);
  const std::string both = ReadFile("Shift.errs");
  EXPECT_EQ(both.substr(0, report.size()), report);
  EXPECT_NE(both.find(expected_played[3]), std::string::npos);

  // A cart whose audio file is gone cannot play either.
  fs::remove(Audio("LATE.wav"));
  ASSERT_EQ(manager::ShiftCheck(kMonday, manager::CheckMode::kWillBePlayed, false, nullptr, nullptr, &played), 0);
  EXPECT_EQ(Findings(played).front(), "43 11-03-07_23;00;00 <LATE> --- NonPlayable Cart Found ---");
  EXPECT_EQ(Findings(played)[1], "44 11-03-07_23;00;00 - 11-03-08_00;10;00  ---- Dead Air Found ------");
  EXPECT_EQ(ReadFile("Shift.errs").find("02;20;00"), std::string::npos);
}

TEST_F(ShiftWorkTest, UnlinkedCartIsReportedAtItsStart) {
  Begin();
  const int32_t tuesday = kMonday + 1;
  Shift(tuesday, 2, {{"X", 10 * kMinute}, {"C", 5 * kMinute}, {"Y", 5 * kMinute}});
  CartList* list = NewList();
  ASSERT_EQ(Send({SV_CART_READ, reinterpret_cast<intptr_t>(list), 0, {0, 0, 0, SV_OPT_ALL_FLAGS}, "11-03-08_02.sft", "SHIFTS", 0, kEntryBaseSize})
                .secondary,
            3);
  auto* c = reinterpret_cast<CartEntry*>(First(list)->link.next);
  c->flags &= ~CART_LINK;
  manager::ShiftClock clock = manager::ShiftClockStart(kMonday, manager::CheckMode::kScheduled);
  manager::ShiftCheckResult result;
  manager::ShiftExamine(&clock, list, tuesday, 2, &result, nullptr);
  EXPECT_EQ(result.lines, std::vector<std::string>{"42 11-03-08_02;10;00 <C> --- Cart Linked ---"});
  EXPECT_EQ(result.unlinked, 1);
  ASSERT_EQ(result.items.size(), 3u);
  EXPECT_EQ(result.items[1].classes, manager::kItemCart | manager::kItemLinkMissing);
  EXPECT_EQ(result.items[2].start_ms, tuesday * int64_t{86400000} + 2 * 3600000 + 15 * kMinute);
}

// Joining an hour at a time of it saves its shift from the entry on air then: a timed entry
// starts at its time, the others one after another, a segue starting the next one early.
TEST_F(ShiftWorkTest, JoinSavesTheHourFromTheEntryOnAir) {
  Begin();
  const int32_t tuesday = kMonday + 1;
  constexpr int kTwo = 2 * 3600000;
  Shift(tuesday, 2, {{"ID", 1 * kMinute, kTwo}, {"A", 10 * kMinute, -1, true, true, -30000}, {"B", 10 * kMinute},
                     {"C", 5 * kMinute}});
  const struct {
    int hour;
    int at_ms;
    int result;
    std::vector<std::string> ids;
  } cases[] = {
      {2, kTwo + 30000, 4, {"ID", "A", "B", "C"}},
      {2, kTwo + 5 * kMinute, 3, {"A", "B", "C"}},
      {2, kTwo + 10 * kMinute + 40000, 3, {"A", "B", "C"}},  // A still plays under B's start
      {2, kTwo + 11 * kMinute, 2, {"B", "C"}},
      {2, kTwo + 25 * kMinute, 1, {"C"}},
      {2, kTwo + 25 * kMinute + 30000, 0, {}},  // the hour's programme has run out
      {3, 3 * 3600000, 0, {}},                 // no shift for the hour
      {24, kTwo, -3, {}},
      {-1, kTwo, -3, {}},
      {2, -1, -3, {}},
      {2, 86400000, -3, {}},
  };
  for (const auto& c : cases) {
    const std::string name = "11-03-08_02-joined.sft";
    fs::remove(dir_ / "shifts" / name);
    EXPECT_EQ(manager::ShiftJoinSave(tuesday, c.hour, c.at_ms, name), c.result) << c.hour << " " << c.at_ms;
    std::vector<std::string> ids;
    if (fs::exists(dir_ / "shifts" / name)) {
      std::istringstream text(ReadFile("shifts/" + name));
      for (std::string line; std::getline(text, line);)
        if (line.starts_with("USER_CART {CART ID}{")) ids.push_back(line.substr(20, line.size() - 21));
    }
    EXPECT_EQ(ids, c.ids) << c.hour << " " << c.at_ms;
  }
}

TEST_F(ShiftWorkTest, CreateShiftSavesEachHourThatYieldsEntries) {
  auto slot = [](int hour, const std::string& line) {
    return "TYPE SHSL 1 " + std::to_string(hour) + "\n" + line + "\n_END\n";
  };
  Begin(slot(8, "SHFT {Morning}") + slot(8, "GRUP {Music}") + slot(8, "NOTE {News at half past}") +
        slot(8, "GRUP {Music}") + slot(8, "GRUP {No Such Group}") + slot(10, "SHFT {Empty}"));
  Sine("One - First.wav", 2.0, -20);
  Sine("Two - Second.wav", 2.0, -20);
  ASSERT_EQ(Scan().added, 2);

  manager::ShiftCreateResult created;
  ASSERT_EQ(manager::ShiftCreate(kMonday, kMonday, 8, 10, nullptr, nullptr, &created), 0);
  ASSERT_EQ(created.hours.size(), 3u);
  EXPECT_TRUE(created.hours[0].saved);
  EXPECT_EQ(created.hours[0].entries, 4);
  EXPECT_EQ(created.hours[0].errors, 1);
  EXPECT_EQ(created.hours[0].no_media, 0);
  EXPECT_FALSE(created.hours[1].saved);
  EXPECT_FALSE(created.hours[2].saved);
  EXPECT_EQ(created.saved, 1);
  EXPECT_EQ(created.empty, 2);
  EXPECT_TRUE(fs::exists(dir_ / "shifts" / "11-03-07_08.sft"));
  EXPECT_FALSE(fs::exists(dir_ / "shifts" / "11-03-07_09.sft"));
  EXPECT_FALSE(fs::exists(dir_ / "shifts" / "11-03-07_10.sft"));
  const std::string saved = ReadFile("shifts/11-03-07_08.sft");
  EXPECT_EQ(saved.rfind("Marvane ASC V1.0 SHIFT", 0), 0u);
  // Each cart keeps its own identifier: the shift's file name names no cart in it.
  EXPECT_EQ(saved.find("{11-03-07_08.sft}"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("USER_CART {CART ID}{}"), std::string::npos) << saved;

  // The check reads the shift back: both carts play, nothing is unlinked.
  manager::ShiftCheckResult check;
  ASSERT_EQ(manager::ShiftCheck(kMonday - 1, manager::CheckMode::kWillBePlayed, false, nullptr, nullptr, &check), 0);
  EXPECT_EQ(check.shifts, 1);
  EXPECT_EQ(check.non_playable, 0);
  EXPECT_EQ(check.unlinked, 0);
  EXPECT_EQ(check.dead_air, 0);

  EXPECT_EQ(manager::ShiftCreate(kMonday, kMonday, 8, 24, nullptr, nullptr, &created), -3);
  EXPECT_EQ(manager::ShiftCreate(kMonday, kMonday + 28, 0, 1, nullptr, nullptr, &created), -3);
  EXPECT_EQ(manager::ShiftCreate(kMonday, kMonday, 9, 8, nullptr, nullptr, &created), -3);
}

}  // namespace
