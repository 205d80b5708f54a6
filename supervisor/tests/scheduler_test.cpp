// The scheduler through the real st_supervisor: small libraries written as carts, a SHIFT.cfg
// of a few slots, and programmes whose every entry is worked out by hand.
#include "testsupport/station_test.h"

#include <cstring>

#include "supervisor/shift/shift.h"
#include "tasklib/time_values.h"
#include "yaro/list_range.h"

namespace {

intptr_t L(CartList* list) { return reinterpret_cast<intptr_t>(list); }

const int32_t kMonday = DayNumber(2011, 3, 7);  // 7 March 2011, a Monday
constexpr int32_t kEight = 8 * 3600000;

struct CartSpec {
  const char* group;
  const char* id;
  const char* artist = "";
  const char* type = "";
  const char* day_parting = "";
  int32_t length_ms = 180000;
};

class ScheduleTest : public StationTest {
 protected:
  // The fixture's groups and a few of the test's own, and the shift file.
  void Setup(const std::string& shift, std::initializer_list<const char*> groups = {}) {
    std::string station = ReadFile("ci/station.cfg");
    for (const char* group : groups) station += std::string("TYPE GRUP\nNAME 0x1 {") + group + "}{}{}\n_END\n";
    WriteFile("ci/station.cfg", station);
    std::filesystem::create_directories(dir_ / "ci" / "ShiftCFG");
    WriteFile("ci/ShiftCFG/SHIFT.cfg", "Marvane ASC V3.0 SHIFT\n\n" + shift);
    Start();
  }
  void Add(const CartSpec& spec) {
    CartList* list = NewList();
    CartEntry* cart = NewCart(list, spec.id);
    ASSERT_NE(cart, nullptr);
    std::snprintf(cart->user_fields[kUserFieldArtist].value, 80, "%s", spec.artist);
    std::snprintf(cart->user_fields[kUserFieldType].value, 80, "%s", spec.type);
    std::snprintf(cart->user_fields[kUserFieldDayParting].value, 80, "%s", spec.day_parting);
    cart->play->points[0].position_ms = 0;
    cart->play->points[3].position_ms = spec.length_ms;
    ASSERT_EQ(Send({SV_CART_WRITE, L(list), 0, {}, spec.id, spec.group}).secondary, 1) << spec.id;
  }
  // Schedules an hour into a new list: its entries.
  std::vector<CartEntry*> Hour(int32_t day, int weekday, int hour, Reply* reply = nullptr, CartList* list = nullptr) {
    if (!list) list = NewList();
    const Reply r = Send({SV_SCHEDULE_HOUR, L(list), 0, {day * 8 + weekday, hour, 0, 0}});
    EXPECT_EQ(r.status, 0);
    if (reply) *reply = r;
    std::vector<CartEntry*> entries;
    for (CartEntry* entry : ListRange<CartEntry>(&list->entries)) entries.push_back(entry);
    return entries;
  }
  static std::string Id(const CartEntry* e) { return e->user_fields[kUserFieldId].value; }
  static std::string Info(const CartEntry* e) { return (e->flags & CART_INFO) ? e->user_fields[kUserFieldTitle].value : ""; }
  static std::string Verdict(const CartEntry* e) { return e->user_fields[kUserFieldErrors].value; }
  // Newest play of a cart: minutes since day 0, or -1.
  int32_t LastPlay(const char* id) {
    const Reply r = Send({SV_PLAY_HISTORY, 0, 0, {1}, id, nullptr, 28});
    if (r.secondary < 1) return -1;
    int32_t pair[2];
    std::memcpy(pair, r.out_bytes.data() + 20, 8);
    return pair[0] * 1440 + pair[1] / 60000;
  }
};

std::string Block(int day, int hour, const std::string& lines) {
  return "TYPE SHSL " + std::to_string(day) + " " + std::to_string(hour) + "\n" + lines + "_END\n";
}

TEST_F(ScheduleTest, GroupItemsFollowTheRotationAndRecordTheirPlays) {
  Setup(Block(1, 8, "SHFT {Morning}\n") + Block(1, 8, "GRUP {Music}\n") + Block(1, 8, "GRUP {music}\n"));
  for (const char* id : {"A", "B", "C"}) Add({"Music", id});
  Reply r;
  CartList* list = NewList();
  auto entries = Hour(kMonday, 1, 8, &r, list);
  ASSERT_EQ(entries.size(), 2u) << Err();
  EXPECT_EQ(Id(entries[0]), "A");
  EXPECT_EQ(Id(entries[1]), "B");
  EXPECT_EQ(Verdict(entries[0]), "Match @ Dig 0");
  EXPECT_EQ(r.secondary, 2);
  EXPECT_EQ(r.argument[2], 2);
  EXPECT_EQ(r.argument[3], 0);
  // Each cart's play is stored at its scheduled time: B starts when A's three minutes end.
  EXPECT_EQ(LastPlay("A"), kMonday * 1440 + 8 * 60);
  EXPECT_EQ(LastPlay("B"), kMonday * 1440 + 8 * 60 + 3);
  EXPECT_EQ(LastPlay("C"), -1);

  // The same hour again continues the rotation; the counters add to what the caller preset,
  // and the media count covers the whole list (four carts without resident media).
  const Reply again = Send({SV_SCHEDULE_HOUR, L(list), 0, {kMonday * 8 + 1, 8, 10, 20}, nullptr, nullptr, 0, 100});
  EXPECT_EQ(again.argument[2], 12);
  EXPECT_EQ(again.argument[3], 20);
  entries = Hour(kMonday, 1, 9);  // no shift at 9:00
  EXPECT_TRUE(entries.empty());
  entries.clear();
  for (CartEntry* entry : ListRange<CartEntry>(&list->entries)) entries.push_back(entry);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(Id(entries[2]), "C");
  EXPECT_EQ(Id(entries[3]), "A");
  EXPECT_EQ(Send({SV_SCHEDULE_HOUR, 999, 0, {kMonday * 8 + 1, 8}}).status, REQ_BAD_ARGUMENT);
}

// Hours scheduled one after the other record their rotations and carry them out in the packed
// index later, together: every request in between, and the index file, see the rotation order.
TEST_F(ScheduleTest, HoursInARowRotateAsOneHourAtATime) {
  Setup(Block(1, 8, "SHFT {Eight}\n") + Block(1, 8, "GRUP {Music}\n") + Block(1, 9, "SHFT {Nine}\n") +
        Block(1, 9, "GRUP {Music}\n") + Block(1, 10, "SHFT {Ten}\n") + Block(1, 10, "GRUP {Music}\n"));
  for (const char* id : {"A", "B", "C", "D"}) Add({"Music", id});
  // The place in the rotation order each read reports in LastPlayed.
  auto place = [&](const char* id) {
    CartList* list = NewList();
    EXPECT_EQ(Send({SV_CART_READ, L(list), 0, {}, id, "Music"}).secondary, 1) << id;
    return std::string(reinterpret_cast<CartEntry*>(list->entries.first)->user_fields[kUserFieldLastPlayed].value).substr(0, 4);
  };
  ASSERT_EQ(Id(Hour(kMonday, 1, 8).at(0)), "A");
  EXPECT_EQ(place("A"), "0003");
  ASSERT_EQ(Id(Hour(kMonday, 1, 9).at(0)), "B");
  ASSERT_EQ(Id(Hour(kMonday, 1, 10).at(0)), "C");
  EXPECT_EQ(place("D"), "0000");
  EXPECT_EQ(place("A"), "0001");
  EXPECT_EQ(place("C"), "0003");
  const Reply next = Send({SV_GROUP_NEXT_CART, 0, 0, {-1}, nullptr, "Music"});
  EXPECT_EQ(next.argument[0], 0);
  ASSERT_EQ(Send({SV_INDEX_SAVE}).secondary, 1);
  const std::string file = ReadFile("ci/MARVANE3.idx");
  std::string order;
  for (size_t at = file.find("CART "); at != std::string::npos; at = file.find("CART ", at + 1))
    order += file.substr(file.find('{', at) + 1, 1);
  EXPECT_EQ(order, "DABC");
  // After the save the packed index holds that order too: a fourth hour goes on from there.
  ASSERT_EQ(Id(Hour(kMonday, 1, 8).at(0)), "D");
  EXPECT_EQ(place("B"), "0001");
}

TEST_F(ScheduleTest, ExtraWordCountsCartsWithoutResidentMedia) {
  Setup(Block(1, 8, "SHFT {Morning}\n") + Block(1, 8, "GRUP {Music}\n") + Block(1, 8, "NOTE {Hi}\n"));
  Add({"Music", "A"});
  CartList* list = NewList();
  const Reply r = Send({SV_SCHEDULE_HOUR, L(list), 0, {kMonday * 8 + 1, 8}, nullptr, nullptr, 0, 100});
  EXPECT_EQ(r.argument[2], 2);
  _MESSAGE* m = Make({SV_SCHEDULE_HOUR, L(list), 0, {kMonday * 8 + 1, 8}});
  m->extra[0] = 100;
  ASSERT_EQ(TaskSendWait(port_, m), m);
  EXPECT_EQ(m->extra[0], 100 + 2);  // two plain carts on the list now, the note does not count
  MsgDelete(m);
}

TEST_F(ScheduleTest, SeparationSoftAndHardDayPartingAndItsCounters) {
  Setup(Block(1, 8, "SHFT {Morning}\n") + Block(1, 8, "GRUP {Solo}\n") + Block(1, 8, "GRUP {Solo}\nSSEP 120\n") +
            Block(1, 8, "GRUP {Solo}\nSSEP 120\nNBRK 0x80000\n") + Block(1, 8, "GRUP {Worn}\n"),
        {"Solo", "Worn"});
  Add({"Solo", "S", "", "", "0000 0005", 30 * 60000});
  Add({"Worn", "W", "", "", "0007 0001"});
  Reply r;
  const auto entries = Hour(kMonday, 1, 8, &r);
  ASSERT_EQ(entries.size(), 4u) << Err();
  EXPECT_EQ(Verdict(entries[0]), "Match @ Dig 0");
  // 30 minutes after its first play, inside 120: 10 + 120 × 100 / 30.
  EXPECT_EQ(Id(entries[1]), "S");
  EXPECT_EQ(Verdict(entries[1]), "410% Dig 0 ERROR[100]");
  EXPECT_EQ(Info(entries[2]), "ERROR[100] Song  <Solo>");
  EXPECT_EQ(Info(entries[3]), "ERROR[800] DayPart  <Worn>");
  EXPECT_EQ(r.argument[2], 4);
  EXPECT_EQ(r.argument[3], 2);
  // Two schedulings counted in the stored cart; the exhausted one untouched.
  CartList* back = NewList();
  ASSERT_EQ(Send({SV_CART_READ, L(back), 0, {}, "S", "Solo"}).secondary, 1);
  EXPECT_EQ(std::string(First(back)->user_fields[kUserFieldDayParting].value).substr(0, 9), "0002 0003");
  CartList* worn = NewList();
  ASSERT_EQ(Send({SV_CART_READ, L(worn), 0, {}, "W", "Worn"}).secondary, 1);
  EXPECT_EQ(std::string(First(worn)->user_fields[kUserFieldDayParting].value).substr(0, 9), "0007 0001");
}

TEST_F(ScheduleTest, TextStoreCartsAreChosenAndCountedInTheirStore) {
  Setup(Block(1, 8, "SHFT {Morning}\n") + Block(1, 8, "GRUP {Texts}\n") + Block(1, 8, "GRUP {Texts}\n"));
  Add({"Texts", "T1", "", "", "0000 0000 "});
  Add({"Texts", "T2", "", "", "0000 0001"});  // exhausted: never chosen
  const auto entries = Hour(kMonday, 1, 8);
  ASSERT_EQ(entries.size(), 2u) << Err();
  EXPECT_STREQ(entries[0]->user_fields[kUserFieldTitle].value, "T1");  // the title: the store keeps no identifier field
  EXPECT_STREQ(entries[1]->user_fields[kUserFieldTitle].value, "T1");
  EXPECT_EQ(Verdict(entries[1]), "Match @ Dig 1");  // T2 examined first, then T1 again
  CartList* back = NewList();
  ASSERT_EQ(Send({SV_CART_READ, L(back), 0, {}, "T1", "Texts"}).secondary, 1);
  EXPECT_EQ(std::string(First(back)->user_fields[kUserFieldDayParting].value).substr(0, 9), "0002 0000");
}

TEST_F(ScheduleTest, DigDepthLimitsTheCandidates) {
  // 20 carts: tries = 20 × 25 / 100 + 1 = 6, or 20 × 35 / 100 + 1 = 8.
  Setup(Block(1, 8, "SHFT {Morning}\n") + Block(1, 8, "GRUP {Big}\nDIG_ 25\nSTYP {POP }\n") +
            Block(1, 8, "GRUP {Big}\nDIG_ 35\nSTYP {POP }\n") +
            Block(1, 8, "GRUP {Big}\nDIG_ 25\nSTYP {JAZZ}\nNBRK 0x20000\n"),
        {"Big"});
  for (int i = 0; i < 20; ++i) {
    const std::string id = "B" + std::to_string(100 + i);
    Add({"Big", id.c_str(), "", i == 6 ? "POP " : "ROCK"});
  }
  const auto entries = Hour(kMonday, 1, 8);
  ASSERT_EQ(entries.size(), 3u) << Err();
  // The only POP cart is the seventh: out of reach, so the first of the six wins with its penalty.
  EXPECT_EQ(Id(entries[0]), "B100");
  EXPECT_EQ(Verdict(entries[0]), "200% Dig 0 ERROR[10]");
  // B100 went to the end: the POP cart is now the sixth candidate, within eight tries.
  EXPECT_EQ(Id(entries[1]), "B106");
  EXPECT_EQ(Verdict(entries[1]), "Match @ Dig 5");
  EXPECT_EQ(Info(entries[2]), "ERROR[12] Dig Type  <Big>");
}

TEST_F(ScheduleTest, NotesClocksFixedCartsTimingAndErrorLines) {
  Setup(Block(1, 8, "SHFT {Morning}\nNOTE {Good morning}\n") + Block(1, 8, "CLOK {5}\n") +
            Block(1, 8, "CART {NEWS[YYMMDDHH]}\nTESD 120000\n") + Block(1, 8, "GRUP {Nothing}\n") +
            Block(1, 8, "GRUP {Empty}\n") + Block(1, 8, "CLOK {9}\n") + Block(1, 8, "CART {Missing[DAY]}\n") +
            Block(9, 5, "SHFT {Clock five}\n") + Block(9, 5, "NOTE {In the clock}\n") + Block(9, 5, "CLOK {5}\n") +
            Block(9, 5, "GRUP {Music}\nTEED 600000\n"),
        {"News", "Empty"});
  Add({"Music", "M1"});
  Add({"News", "NEWS11030708", "", "", "", 60000});
  Reply r;
  const auto entries = Hour(kMonday, 1, 8, &r);
  ASSERT_EQ(entries.size(), 8u) << Err();
  EXPECT_EQ(Info(entries[0]), "Good morning");
  EXPECT_EQ(Info(entries[1]), "In the clock");  // the clock's own CLOK is ignored
  EXPECT_EQ(Id(entries[2]), "M1");
  EXPECT_EQ(entries[2]->flags & 0xF000u, 0xA000u);  // TEON, end at the time
  EXPECT_EQ(entries[2]->play->event.day, kMonday);
  EXPECT_EQ(entries[2]->play->event.ms, kEight + 600000);
  EXPECT_EQ(Id(entries[3]), "NEWS11030708");
  EXPECT_EQ(entries[3]->flags & 0xF000u, 0x8000u);  // TEON, start at the time
  EXPECT_EQ(entries[3]->play->event.ms, kEight + 120000);
  EXPECT_EQ(Info(entries[4]), "ERROR <Nothing> unknown group");
  EXPECT_EQ(Info(entries[5]), "ERROR <Empty> Empty group");
  EXPECT_EQ(Info(entries[6]), "ERROR <9> Clock Not Found");
  EXPECT_EQ(Info(entries[7]), "ERROR <MissingMon> Cart Not Found");
  EXPECT_EQ(entries[7]->flags & 0xF000u, 0u);  // untimed
  EXPECT_EQ(r.argument[2], 8);
  EXPECT_EQ(r.argument[3], 4);
  // The fixed cart took the three minutes of M1 into account: scheduled at 8:03.
  EXPECT_EQ(LastPlay("M1"), kMonday * 1440 + 8 * 60);
}

TEST_F(ScheduleTest, HardSameArtistRuleExcludesAndTheSearchGoesOn) {
  const std::string same = "ASEP 65535\nNBRK 0x100000\n";
  Setup(Block(1, 8, "SHFT {Morning}\n") + Block(1, 8, "GRUP {Music}\n") + Block(1, 8, "GRUP {Music}\n" + same) +
            Block(1, 8, "GRUP {Other}\n" + same) + Block(1, 8, "GRUP {Other}\nASEP 65535\n") +
            Block(1, 8, "GRUP {Music}\n" + same),
        {"Other"});
  Add({"Music", "P1", "Ann"});
  Add({"Music", "P2", "Bob"});
  Add({"Music", "P3", "Ann"});
  Add({"Other", "Q", "Bob"});
  const auto entries = Hour(kMonday, 1, 8);
  ASSERT_EQ(entries.size(), 5u) << Err();
  EXPECT_EQ(Id(entries[0]), "P1");
  EXPECT_EQ(Id(entries[1]), "P3");  // P2 (Bob) excluded, P3 shares Ann
  EXPECT_EQ(Verdict(entries[1]), "Match @ Dig 1");
  EXPECT_EQ(Info(entries[2]), "ERROR[200] Artist  <Other>");  // a line, not a silent hole
  EXPECT_EQ(Id(entries[3]), "Q");                              // the soft rule only penalises
  EXPECT_EQ(Verdict(entries[3]), "10% Dig 0 ERROR[200]");
  EXPECT_EQ(Id(entries[4]), "P2");  // Bob is the previous artist now
  EXPECT_EQ(Verdict(entries[4]), "Match @ Dig 0");
}

TEST_F(ScheduleTest, FailSafeItemsComeFromTheFailSafeSectionInTurn) {
  Setup(Block(0, 0, "SHFT {Fail safe}\n") + Block(0, 0, "GRUP {Music}\n") + Block(0, 0, "NOTE {Station ID}\n") +
        Block(1, 8, "SHFT {Morning}\n") + Block(1, 8, "GRUP {Music}\n"));
  Add({"Music", "F1"});
  Add({"Music", "F2"});
  Add({"Music", "F3"});
  ASSERT_EQ(Send({SV_SLOT_RECOMPUTE}).secondary, 1);  // slot 0 becomes the fail-safe header
  CartList* list = NewList();
  const Reply first = Send({SV_FAILSAFE_NEXT, L(list)});
  EXPECT_EQ(first.secondary, 1);
  EXPECT_EQ(Send({SV_FAILSAFE_NEXT, L(list)}).secondary, 1);
  EXPECT_EQ(Send({SV_FAILSAFE_NEXT, L(list)}).secondary, 1);  // past the section: from its start again
  const Reply fourth = Send({SV_FAILSAFE_NEXT, L(list), first.object});
  EXPECT_EQ(fourth.secondary, 1);
  std::vector<CartEntry*> entries;
  for (CartEntry* entry : ListRange<CartEntry>(&list->entries)) entries.push_back(entry);
  ASSERT_EQ(entries.size(), 4u) << Err();
  EXPECT_EQ(Id(entries[0]), "F1");
  EXPECT_EQ(Info(entries[1]), "Station ID");  // inserted after the given entry
  EXPECT_EQ(reinterpret_cast<intptr_t>(entries[1]), fourth.object);
  EXPECT_EQ(Info(entries[2]), "Station ID");
  EXPECT_EQ(Id(entries[3]), "F2");
  // The hour's own programme never draws from the fail-safe section.
  const auto hour = Hour(kMonday, 1, 8);
  ASSERT_EQ(hour.size(), 1u);
  EXPECT_EQ(Id(hour[0]), "F3");
}

TEST_F(ScheduleTest, ShiftFileAndSlotRequests) {
  const std::string shift = Block(0, 0, "SHFT {Fail safe}\n") + Block(1, 8, "SHFT {Morning}\n") +
                            Block(1, 8, "GRUP {Music}\nDIG_ 40\nSSEP 60\n") + Block(1, 8, "NOTE {News next}\nTESD 1800000\n");
  Setup(shift);
  EXPECT_EQ(Send({SV_SHIFT_CFG_NAME, 0, 0, {}, nullptr, nullptr, 32}).out, "SHIFT.cfg");
  Reply address = Send({SV_SLOT_ADDRESS, 0, 0, {2}, nullptr, nullptr, 96});
  ASSERT_EQ(address.status, 0);
  EXPECT_EQ(address.argument[1], kShiftSlots);
  ShiftSlot slot;
  std::memcpy(&slot, address.out_bytes.data(), sizeof slot);
  EXPECT_STREQ(slot.text, "Music");
  EXPECT_EQ(slot.dig, 40);
  EXPECT_EQ(Send({SV_SLOT_ADDRESS, 0, 0, {kShiftSlots}, nullptr, nullptr, 96}).status, REQ_BAD_ARGUMENT);
  const Reply summary = Send({SV_SHIFT_HEADER, 0, 0, {1, 8}});
  EXPECT_EQ(summary.secondary, 0);  // item counts come with the recompute
  EXPECT_EQ(summary.argument[2], 1);

  // Insert a copy of slot 2 before slot 3, then delete it again with a copy out.
  _MESSAGE* m = MsgCreate(MSG_REQUEST, sizeof slot, 0, 0, 0);
  m->command = SV_SLOT_INSERT;
  m->argument[0] = 3;
  std::snprintf(slot.text, sizeof slot.text, "Jingles");
  std::memcpy(m->buffer[0].pointer, &slot, sizeof slot);
  m->buffer[0].length = sizeof slot;
  ASSERT_EQ(TaskSendWait(port_, m), m);
  EXPECT_EQ(m->status, 0);
  MsgDelete(m);
  const Reply recompute = Send({SV_SLOT_RECOMPUTE, 0, 0, {0x20, 0, 1}});
  EXPECT_EQ(recompute.secondary, 1);
  EXPECT_EQ(recompute.argument[3], 4);  // the four slots of Monday
  EXPECT_EQ(Send({SV_SHIFT_HEADER, 0, 0, {1, 8}}).secondary, 3);
  const Reply removed = Send({SV_SLOT_DELETE, 0, 0, {3}, nullptr, nullptr, 96});
  EXPECT_EQ(removed.status, 0);
  EXPECT_STREQ(reinterpret_cast<const ShiftSlot*>(removed.out_bytes.data())->text, "Jingles");

  // Written under a new name, read back and written again: the same bytes.
  EXPECT_EQ(Send({SV_SHIFT_CFG_WRITE, 0, 0, {}, "Copy.cfg"}).secondary, 1);
  EXPECT_EQ(Send({SV_SHIFT_CFG_NAME, 0, 0, {}, nullptr, nullptr, 32}).out, "Copy.cfg");
  EXPECT_EQ(Send({SV_SHIFT_CFG_READ, 0, 0, {}, "Copy.cfg"}).secondary, 1);
  EXPECT_EQ(Send({SV_SHIFT_CFG_WRITE, 0, 0, {}, "Again.cfg"}).secondary, 1);
  EXPECT_EQ(ReadFile("ci/ShiftCFG/Copy.cfg"), ReadFile("ci/ShiftCFG/Again.cfg"));
  EXPECT_NE(ReadFile("ci/ShiftCFG/Copy.cfg").find("NOTE {News next}"), std::string::npos);
  for (const char* outside : {"../station.cfg", "a/b.cfg", "C::x.cfg"}) {
    EXPECT_EQ(Send({SV_SHIFT_CFG_READ, 0, 0, {}, outside}).status, REQ_NOT_FOUND) << outside;
    EXPECT_EQ(Send({SV_SHIFT_CFG_WRITE, 0, 0, {}, outside}).status, REQ_NOT_FOUND) << outside;
  }
  EXPECT_EQ(Send({SV_SHIFT_CFG_NAME, 0, 0, {}, nullptr, nullptr, 32}).out, "Again.cfg");
  EXPECT_EQ(Send({SV_SHIFT_HEADER, 0, 0, {1, 8}}).secondary, 0);  // the table read from Copy.cfg is still there
  const Reply missing = Send({SV_SHIFT_CFG_READ, 0, 0, {}, "Nope.cfg"});
  EXPECT_EQ(missing.secondary, 0);
  EXPECT_EQ(missing.status, REQ_NOT_FOUND);
  EXPECT_EQ(Send({SV_SHIFT_HEADER, 0, 0, {1, 8}}).secondary, -1);  // the table stays empty
}

TEST_F(ScheduleTest, AChangedShiftFileIsReloadedWithinTenSeconds) {
  Setup(Block(1, 8, "SHFT {Morning}\n") + Block(1, 8, "GRUP {Music}\n"));
  EXPECT_EQ(Send({SV_SHIFT_HEADER, 0, 0, {2, 9}}).secondary, -1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a stamp of its own
  WriteFile("ci/ShiftCFG/SHIFT.cfg", "Marvane ASC V3.0 SHIFT\n\n" + Block(2, 9, "SHFT {Tuesday}\n"));
  intptr_t found = -1;
  for (int i = 0; i < 150 && found < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    found = Send({SV_SHIFT_HEADER, 0, 0, {2, 9}}).secondary;
  }
  EXPECT_EQ(found, 0);
}

}  // namespace
