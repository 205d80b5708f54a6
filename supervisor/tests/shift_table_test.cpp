// The slot table: recompute, missing headers, hour summary and the manager's slot editing.
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "shift_fixture.h"

namespace {

using std::string_literals::operator""s;

// Groups and indexed carts the recompute looks up.
struct Station {
  // Group facts as recompute uses them. Pop's {10, 1800000} shows up as count 10 and length
  // 180000, the total divided by the count. Empty's {0, 0} gives length 0.
  std::map<std::string, ShiftGroupFacts> groups;
  std::map<std::string, ShiftCartFacts> carts;

  // Captureless lambdas serve as plain callbacks, and user carries this Station back into them. A
  // name that is not found returns false, and recompute marks the slot SHIFT_NOT_FOUND.
  ShiftLookup Lookup() {
    ShiftLookup lookup{};
    lookup.user = this;
    lookup.group = [](void* user, const char* name, ShiftGroupFacts* facts) {
      auto& groups = static_cast<Station*>(user)->groups;
      const auto found = groups.find(name);
      if (found == groups.end()) return false;
      *facts = found->second;
      return true;
    };
    lookup.cart = [](void* user, const char* identifier, ShiftCartFacts* facts) {
      auto& carts = static_cast<Station*>(user)->carts;
      const auto found = carts.find(identifier);
      if (found == carts.end()) return false;
      *facts = found->second;
      return true;
    };
    return lookup;
  }
};

class ShiftTableTest : public ShiftTest {
 protected:
  // options and weekday are inputs. The same words come back holding the weekday, the slot counts
  // and the table size, and every call here must return 1.
  ShiftRecompute Recompute(intptr_t options = 0, intptr_t weekday = 0) {
    ShiftRecompute words{};
    words.options = options;
    words.weekday = weekday;
    const ShiftLookup lookup = station_.Lookup();
    EXPECT_EQ(ShiftTableRecompute(config_.slots, &lookup, &words), 1);
    return words;
  }
  const ShiftSlot& Slot(int i) const { return config_.slots[i]; }

  // ID1 gives cart items a length of 30000 and the title "Station ID".
  Station station_{{{"Pop", {10, 1800000}}, {"Empty", {0, 0}}},
                   {{"ID1", {30000, "Station ID"}}}};
};

constexpr const char* kHour =
    "Marvane ASC V3.0 SHIFT\n"
    "TYPE SHSL 0 0\nGRUP {Pop}\n_END\n"                 // 0: becomes the fail-safe header
    "TYPE SHSL 0 0\nGRUP {Pop}\n_END\n"                 // 1: fail-safe item
    "TYPE SHSL 1 7\nFLAG COND\nSHFT {Morning}\n_END\n"  // 2
    "TYPE SHSL 1 7\nFLAG FSAF\nGRUP {Pop}\n_END\n"      // 3
    "TYPE SHSL 1 7\nGRUP {Pop}\nDIG_ 5\n_END\n"         // 4
    "TYPE SHSL 1 7\nCART {ID1}\nDIG_ 5\nSTYP {AB}\nENRG 2\nASEP 5\nSSEP 6\nYSEP 7\n_END\n"  // 5
    "TYPE SHSL 1 7\nGRUP {Jazz}\nLENG 1234\n_END\n"     // 6: unknown group
    "TYPE SHSL 1 7\nCART {ID2}\nLENG 1000\n_END\n"      // 7: cart not indexed
    "TYPE SHSL 1 7\nNOTE {Weather}\n_END\n"             // 8
    "TYPE SHSL 1 7\nGRUP {Empty}\nLENG 99\nTEED 3600000\n_END\n"  // 9
    "TYPE SHSL 2 8\nSHFT {Tuesday}\n_END\n"             // 10
    "TYPE SHSL 2 8\nGRUP {Pop}\nTESD 600000\n_END\n"    // 11
    "TYPE SHSL 2 8\nGRUP {Pop}\n_END\n";                // 12

TEST_F(ShiftTableTest, RecomputeTimesAndResolvesTheItems) {
  ASSERT_EQ(Load(kHour), 13);
  const ShiftRecompute words = Recompute(0, 5);
  // Without kShiftRecomputeKeepWeekday, the passed 5 is replaced by slot 0's weekday, 0. Slots 0
  // and 1 are its two slots.
  EXPECT_EQ(words.weekday, 0);  // slot 0's
  EXPECT_EQ(words.weekday_slots, 2);
  EXPECT_EQ(words.slots_used, 13);
  EXPECT_EQ(words.table_size, kShiftSlots);

  // The first section becomes the fail-safe header. Its one Pop item gives count 1 and length
  // 180000.
  EXPECT_EQ(Slot(0).flags, SHIFT_IN_USE | SHIFT_HEADER | SHIFT_FAILSAFE | SHIFT_KIND_GROUP);
  EXPECT_EQ(Slot(1).flags, SHIFT_IN_USE | SHIFT_FAILSAFE | SHIFT_KIND_GROUP);
  EXPECT_EQ(Slot(0).count, 1);
  EXPECT_EQ(Slot(0).length, 180000);

  // Monday 7:00: the section's COND reaches every item, its missing FSAF clears the one item's.
  const ShiftSlot& header = Slot(2);
  // A header's offset is its hour in milliseconds, without the weekday: 7 * 3600000 = 25200000.
  EXPECT_EQ(header.offset, 25200000);
  // Items 3 to 9 make seven.
  EXPECT_EQ(header.count, 7);
  for (int i = 3; i <= 9; ++i) EXPECT_EQ(Slot(i).flags & (SHIFT_COND | SHIFT_FAILSAFE), SHIFT_COND) << i;
  EXPECT_EQ(Slot(3).offset, 25200000);
  // 25200000 plus Pop's 180000.
  EXPECT_EQ(Slot(4).offset, 25380000);
  EXPECT_EQ(Slot(3).length, 180000);
  // Group items take the count from the group facts.
  EXPECT_EQ(Slot(3).count, 10);
  EXPECT_EQ(Slot(4).dig, 5);  // groups keep their rules

  const ShiftSlot& cart = Slot(5);
  // 25380000 + 180000. The cart's length then comes from its facts: 30000.
  EXPECT_EQ(cart.offset, 25560000);
  EXPECT_EQ(cart.length, 30000);
  EXPECT_STREQ(cart.title, "Station ID");
  // A cart item has all group rules cleared: type, dig, energy and the separations.
  EXPECT_EQ(std::string(cart.type, 4), "\0\0\0\0"s);
  EXPECT_EQ(cart.dig + cart.energy_min + cart.energy_max + cart.artist_separation + cart.song_separation +
                cart.yesterday_separation,
            0);
  EXPECT_FALSE(cart.flags & SHIFT_NOT_FOUND);

  EXPECT_TRUE(Slot(6).flags & SHIFT_NOT_FOUND);
  EXPECT_EQ(Slot(6).length, 1234);  // unknown: kept as read
  EXPECT_TRUE(Slot(7).flags & SHIFT_NOT_FOUND);
  // 25560000 + 30000 for ID1 + 1234 kept from the unknown Jazz.
  EXPECT_EQ(Slot(7).offset, 25591234);
  EXPECT_FALSE(Slot(8).flags & SHIFT_NOT_FOUND);
  // 25591234 + 1000, the LENG kept for the cart that is not indexed.
  EXPECT_EQ(Slot(8).offset, 25592234);

  // Ending at the top of the next hour: an empty group has length 0, so it starts at 8:00.
  EXPECT_EQ(Slot(9).length, 0);
  EXPECT_EQ(Slot(9).count, 0);
  // A timed end at 3600000 with length 0 gives an offset of 3600000 - 0, kept relative to the
  // hour.
  EXPECT_EQ(Slot(9).offset, 3600000);
  // The end-timed item stretches the section to a full hour.
  EXPECT_EQ(header.length, 3600000);

  // Tuesday 8:00: a timed start moves the running time, the next item follows it.
  EXPECT_EQ(Slot(10).offset, 28800000);
  // A timed start keeps its offset relative to the hour, 600000.
  EXPECT_EQ(Slot(11).offset, 600000);
  EXPECT_EQ(Slot(12).offset, 28800000 + 600000 + 180000);
  // The timed start at 600000 plus two Pop items of 180000 each.
  EXPECT_EQ(Slot(10).length, 600000 + 360000);
  EXPECT_EQ(Slot(10).count, 2);

  // Unless kept, the weekday of interest is slot 0's.
  EXPECT_EQ(Recompute(kShiftRecomputeKeepWeekday, 1).weekday_slots, 8);
  EXPECT_EQ(Recompute(kShiftRecomputeKeepWeekday, 2).weekday, 2);
}

TEST_F(ShiftTableTest, ItemsTakeTheirSectionsDayHourAndKind) {
  ASSERT_EQ(Load("Marvane ASC\n"
                 "TYPE SHSL 3 4\nSHFT {fs}\n_END\n"
                 "TYPE SHSL 5 5\n_END\n"
                 "TYPE SHSL 2 9\nSHFT {h}\nNOTE {h}\n_END\n"
                 "TYPE SHSL 6 1\nGRUP {Pop}\nTEAD 60000\n_END\n"),
            4);
  Recompute();
  // An empty block takes its section's weekday, hour and group kind. The first section is the
  // fail-safe one, so its items also get SHIFT_FAILSAFE.
  EXPECT_EQ(Slot(1).weekday, 3);
  EXPECT_EQ(Slot(1).hour, 4);
  EXPECT_EQ(Slot(1).flags & SHIFT_KIND_MASK, SHIFT_KIND_GROUP);
  EXPECT_TRUE(Slot(1).flags & SHIFT_FAILSAFE);
  EXPECT_EQ(Slot(3).weekday, 2);
  EXPECT_EQ(Slot(3).hour, 9);
  EXPECT_EQ(Slot(2).count, 2);  // a NOTE header is an item of its own section
  // TEAD 60000 gives the Pop item the offset 60000.
  EXPECT_EQ(Slot(3).offset, 60000);
  // The header's length covers up to the end of that item: 60000 + 180000.
  EXPECT_EQ(Slot(2).length, 60000 + 180000);
}

TEST_F(ShiftTableTest, ClocksLendTheirLengthAndItems) {
  ASSERT_EQ(Load("Marvane ASC\n"
                 "TYPE SHSL 0 0\nSHFT {fs}\n_END\n"
                 "TYPE SHSL 1 7\nSHFT {Morning}\n_END\n"
                 "TYPE SHSL 1 7\nCLOK {5}\n_END\n"
                 "TYPE SHSL 1 7\nCLOK {12 old}\n_END\n"
                 "TYPE SHSL 1 7\nGRUP {Pop}\n_END\n"
                 "TYPE SHSL 7 5\nSHFT {A very long clock name for the top of the hour}\n_END\n"
                 "TYPE SHSL 7 5\nGRUP {Pop}\nTESD 60000\n_END\n"
                 "TYPE SHSL 7 5\nCART {ID1}\n_END\n"),
            8);
  // The clock's header is closed after the hour that uses it: the second pass sees its figures.
  Recompute();
  // On the first pass the clock section at 7:05 is not yet computed, so the item that uses it
  // borrows 0.
  EXPECT_EQ(Slot(2).length, 0);
  Recompute();
  const ShiftSlot& clock = Slot(5);
  EXPECT_EQ(clock.offset, 0);
  EXPECT_EQ(clock.count, 2);
  // TESD 60000, then Pop at 60000 + 180000 = 240000, then ID1's 30000, ending at 270000.
  EXPECT_EQ(clock.length, 60000 + 180000 + 30000);
  EXPECT_EQ(Slot(6).offset, 60000);
  EXPECT_EQ(Slot(7).offset, 240000);

  const ShiftSlot& uses = Slot(2);
  // "5: " plus the clock header's title, cut to 31 characters.
  EXPECT_STREQ(uses.text, "5: A very long clock name for t");  // cut to 31
  EXPECT_EQ(uses.length, 270000);
  EXPECT_EQ(uses.count, 2);
  EXPECT_FALSE(uses.flags & SHIFT_NOT_FOUND);
  EXPECT_STREQ(Slot(3).text, "12: *** Unknown Clock ***");
  EXPECT_TRUE(Slot(3).flags & SHIFT_NOT_FOUND);
  EXPECT_EQ(Slot(3).length, 0);
  // The known clock lends its 2 items, the unknown clock counts as 1, and Pop counts as 1.
  EXPECT_EQ(Slot(1).count, 2 + 1 + 1);
  EXPECT_EQ(Slot(1).length, 270000 + 180000);
  // Pop follows the clocks: 25200000 + 270000 + 0 from the unknown clock.
  EXPECT_EQ(Slot(4).offset, 25200000 + 270000);
}

TEST_F(ShiftTableTest, MissingHeadersAreInserted) {
  ASSERT_EQ(Load("Marvane ASC\n"
                 "TYPE SHSL 0 0\nSHFT {fs}\n_END\n"
                 "TYPE SHSL 0 1\nSHFT {one}\n_END\n"
                 "TYPE SHSL 0 1\nGRUP {Pop}\n_END\n"
                 "TYPE SHSL 0 3\nSHFT {three}\n_END\n"
                 "TYPE SHSL 7 1\nSHFT {clock}\n_END\n"),
            5);
  const ShiftRecompute words = Recompute(kShiftRecomputeInsertHeaders);
  // The fail-safe slot, 7 * 24 = 168 hour headers including the two already there, the Pop item,
  // and the clock header on weekday 7.
  EXPECT_EQ(words.slots_used, 1 + 168 + 1 + 1);
  EXPECT_STREQ(Slot(1).text, "Sunday 0:00  Start Of Shift");
  EXPECT_EQ(Slot(1).flags, SHIFT_IN_USE | SHIFT_HEADER | SHIFT_KIND_NOTE);
  EXPECT_EQ(Slot(1).count, 1);
  EXPECT_STREQ(Slot(2).text, "one");
  // Sunday is weekday 0. Sunday 2:00 is inserted after "one" and its Pop item, ahead of the
  // existing 3:00 header.
  EXPECT_STREQ(Slot(4).text, "Sunday 2:00  Start Of Shift");
  EXPECT_STREQ(Slot(5).text, "three");
  int headers = 0;
  for (int i = 1; i < 1 + 168 + 1; ++i) {
    if (!(Slot(i).flags & SHIFT_HEADER)) continue;
    // The headers come in order: weekday * 24 + hour runs from 0 to 167.
    const int hour = headers++;
    EXPECT_EQ(Slot(i).weekday * 24 + Slot(i).hour, hour) << i;
  }
  EXPECT_EQ(headers, 168);
  EXPECT_STREQ(Slot(169).text, "Saturday 23:00  Start Of Shift");
  EXPECT_STREQ(Slot(170).text, "clock");
  bool wednesday = false;
  for (int i = 0; i < 171; ++i) wednesday |= std::strcmp(Slot(i).text, "Wednsday 23:00  Start Of Shift") == 0;
  EXPECT_TRUE(wednesday);
  // A second pass finds nothing missing.
  EXPECT_EQ(Recompute(kShiftRecomputeInsertHeaders).slots_used, 171);
}

TEST_F(ShiftTableTest, InsertingIntoAFullTableDropsTheLastSlot) {
  std::string text = "Marvane ASC\nTYPE SHSL 0 0\nSHFT {fs}\n_END\n";
  // Filling up to the read cap leaves no room for the 168 inserted headers.
  for (int i = 1; i < kShiftSlotsReadMax; ++i) text += "TYPE SHSL 0 0\nNOTE {n}\n_END\n";
  ASSERT_EQ(Load(text), kShiftSlotsReadMax);
  const ShiftRecompute words = Recompute(kShiftRecomputeInsertHeaders);
  // Slots pushed past the end are dropped, and the count is capped at the table size.
  EXPECT_EQ(words.slots_used, kShiftSlots);
  EXPECT_EQ(Slot(kShiftSlots - 1).flags & SHIFT_HEADER, SHIFT_HEADER);
  ShiftRecompute again{};
  // A null lookup is accepted, and every item is then treated as unknown.
  EXPECT_EQ(ShiftTableRecompute(config_.slots, nullptr, &again), 1);  // no look-ups: all unknown
  EXPECT_EQ(again.slots_used, kShiftSlots);
}

TEST_F(ShiftTableTest, HourSummary) {
  ASSERT_EQ(Load(kHour), 13);
  Recompute();
  // 77 is a sentinel that shows whether position was written.
  intptr_t position = 77;
  // Returns the section's item count, 7, and sets position to the index of its header, 2.
  EXPECT_EQ(ShiftHourSummary(config_.slots, 1, 7, &position), 7);
  EXPECT_EQ(position, 2);
  EXPECT_EQ(ShiftHourSummary(config_.slots, 2, 8, &position), 2);
  EXPECT_EQ(position, 10);
  position = 77;
  // Returns -1 for the fail-safe-only hour, a missing hour and an out-of-range weekday, and
  // position is left at 77 each time.
  EXPECT_EQ(ShiftHourSummary(config_.slots, 0, 0, &position), -1);  // only the fail-safe header
  EXPECT_EQ(ShiftHourSummary(config_.slots, 3, 8, &position), -1);
  EXPECT_EQ(ShiftHourSummary(config_.slots, 1 + 256, 7, &position), -1);
  EXPECT_EQ(position, 77);
  config_.slots[10].count = -4;
  // A negative count is reported as 0.
  EXPECT_EQ(ShiftHourSummary(config_.slots, 2, 8, &position), 0);
}

ShiftSlot Note(const char* text) {
  ShiftSlot slot{};
  slot.flags = SHIFT_IN_USE | SHIFT_KIND_NOTE;
  std::strcpy(slot.text, text);
  return slot;
}

TEST_F(ShiftTableTest, SlotEditing) {
  ShiftSlot* slots = config_.slots;
  EXPECT_EQ(ShiftSlotAddress(slots, 0), &slots[0]);
  EXPECT_EQ(ShiftSlotAddress(slots, kShiftSlots - 1), &slots[kShiftSlots - 1]);
  EXPECT_EQ(ShiftSlotAddress(slots, kShiftSlots), nullptr);
  EXPECT_EQ(ShiftSlotAddress(slots, -1), nullptr);

  const ShiftSlot a = Note("a"), b = Note("b"), c = Note("c");
  // Fills slots 0 and 1, then inserts b at 1, which moves c down to 2.
  EXPECT_EQ(ShiftSlotReplace(slots, 0, &a, sizeof a), 0);
  EXPECT_EQ(ShiftSlotReplace(slots, 1, &c, sizeof c), 0);
  EXPECT_EQ(ShiftSlotInsert(slots, 1, &b, sizeof b), 0);
  EXPECT_EQ(ShiftTableUsed(slots), 3);
  EXPECT_STREQ(slots[1].text, "b");
  EXPECT_STREQ(slots[2].text, "c");
  // The manager may hand in a slot of the table itself.
  EXPECT_EQ(ShiftSlotInsert(slots, 0, &slots[2], sizeof(ShiftSlot)), 0);
  EXPECT_STREQ(slots[0].text, "c");
  EXPECT_STREQ(slots[3].text, "c");

  // Each of these is refused with -3: an out-of-range index, a size other than the slot's, or a
  // null slot.
  const int bad[] = {
      ShiftSlotReplace(slots, kShiftSlots, &a, sizeof a), ShiftSlotReplace(slots, 0, &a, sizeof a - 1),
      ShiftSlotReplace(slots, 0, nullptr, 96),            ShiftSlotInsert(slots, -1, &a, sizeof a),
      ShiftSlotInsert(slots, 0, &a, 95),                  ShiftSlotDelete(slots, kShiftSlots, nullptr, 0),
  };
  for (int result : bad) EXPECT_EQ(result, -3);
  char small[95];
  // A copy-out buffer that is too small is refused, and the table keeps all 4 slots.
  EXPECT_EQ(ShiftSlotDelete(slots, 0, small, sizeof small), -3);
  EXPECT_EQ(ShiftTableUsed(slots), 4);

  ShiftSlot copy{};
  // The table is now c, a, b, c, so deleting index 1 copies out a and moves b up.
  EXPECT_EQ(ShiftSlotDelete(slots, 1, &copy, sizeof copy), 0);
  EXPECT_STREQ(copy.text, "a");
  EXPECT_EQ(ShiftTableUsed(slots), 3);
  EXPECT_STREQ(slots[1].text, "b");

  // An unused slot is copied out and nothing moves.
  slots[5] = Note("orphan");
  slots[5].flags &= ~SHIFT_IN_USE;
  slots[6] = Note("after");
  EXPECT_EQ(ShiftSlotDelete(slots, 5, &copy, sizeof copy), 0);
  EXPECT_STREQ(copy.text, "orphan");
  EXPECT_STREQ(slots[6].text, "after");

  // The last slot falls off an insert and is cleared by a delete.
  slots[kShiftSlots - 1] = Note("last");
  // Inserting at kShiftSlots - 2 moves the empty slot there into the last place and drops "last".
  EXPECT_EQ(ShiftSlotInsert(slots, kShiftSlots - 2, &a, sizeof a), 0);
  EXPECT_STREQ(slots[kShiftSlots - 1].text, "");
  slots[kShiftSlots - 1] = Note("last");
  // A delete moves "last" up one place and clears the final slot.
  EXPECT_EQ(ShiftSlotDelete(slots, kShiftSlots - 2, nullptr, 0), 0);
  EXPECT_STREQ(slots[kShiftSlots - 2].text, "last");
  EXPECT_EQ(slots[kShiftSlots - 1].flags, 0u);
}

}  // namespace
