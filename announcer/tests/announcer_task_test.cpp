// st_announcer in a station of its own: shift loading over the hours, fail-safe over seconds,
// the operator's list operations, the play log and hostile messages.
#include "announcer_station.h"

#include <climits>

#include "tasklib/onair_list.h"
#include "yaro/list_range.h"

namespace {


// The id column of a snapshot, in list order.
std::vector<std::string> Ids(const Snapshot& s) {
  std::vector<std::string> ids;
  for (const auto& e : s.entries) ids.push_back(e.id);
  return ids;
}

// An insert that names no cart inserts nothing: not the group's first cart.
TEST_F(AnnouncerTest, AnInsertWithoutACartInsertsNothing) {
  AddCart("Music", "SONG1", "Song one");
  StartAnnouncer(13, 58, 0);
  // The group is named without a cart. `secondary` carries the supervisor's error word, and the
  // status is REQ_NOT_FOUND because InsertRequest answers OK only for a positive count.
  const auto refused = Ask({ANN_INSERT, 0, 0, {}, "", "Music"});
  EXPECT_EQ(refused.secondary, REQ_BAD_ARGUMENT);  // the supervisor's missing identifier
  EXPECT_EQ(refused.status, REQ_NOT_FOUND);
  EXPECT_TRUE(Take().entries.empty());
  ASSERT_EQ(Ask({ANN_INSERT, 0, 0, {}, "SONG1", "Music"}).secondary, 1);
  EXPECT_EQ(Take().Titles(), (std::vector<std::string>{"Song one"}));
}

// The 15:00 shift is appended below the existing entry at 14:00, is not loaded again later in the
// hour, and a missing 17:00 shift logs "Loaded 0" and is found once it exists at 16:05.
TEST_F(AnnouncerTest, TheNextHoursShiftLoadsOnceInItsFiveMinuteSlot) {
  AddShift("26-12-15_15.sft", {"Three", "Four"});
  AddShift("26-12-15_16.sft", {"Five"});
  AddCart("Music", "SONG1", "Song one");
  StartAnnouncer(13, 58, 0);
  At(13, 59, 0);
  // An empty on-air list gets no shift at 13:59.
  EXPECT_TRUE(Take().entries.empty()) << "nothing loads into an empty list";
  ASSERT_EQ(Ask({ANN_INSERT, 0, 0, {}, "SONG1", "Music"}).secondary, 1);
  At(14, 0, 0);
  Snapshot s = Take();
  EXPECT_EQ(s.Titles(), (std::vector<std::string>{"Song one", "Three", "Four"}));
  EXPECT_TRUE(LogHas("\t26-12-15_15.sft\t-- Auto Load of Shift --\tLoaded 2\r\n")) << PlayLog();
  // 14:01:59, 14:04:59, 14:05:59 and 14:09:59 straddle the 14:05 slot.
  for (int m : {1, 4, 5, 9}) At(14, m, 59);
  EXPECT_EQ(Take().entries.size(), 3u) << "the 14:05 slot does not load 15:00 again";
  At(15, 0, 0);
  EXPECT_EQ(Take().Titles(), (std::vector<std::string>{"Song one", "Three", "Four", "Five"}));
  At(16, 0, 0);  // no 17:00 shift: nothing, and the name is tried again in the next slot
  EXPECT_TRUE(LogHas("\t26-12-15_17.sft\t-- Auto Load of Shift --\tLoaded 0\r\n"));
  AddShift("26-12-15_17.sft", {"Six"});
  At(16, 5, 0);
  EXPECT_EQ(Take().entries.back().title, std::string("Six"));
}

TEST_F(AnnouncerTest, AShiftInsertedByHandInAnyCaseCountsAsLoaded) {
  AddShift("26-12-15_15.sft", {"Three"});
  StartAnnouncer(13, 58, 0);
  // The name is in upper case and the group in lower case. IsShiftFile ignores case, so the hourly
  // load treats this shift as already loaded.
  ASSERT_EQ(Ask({ANN_INSERT, 0, 0, {}, "26-12-15_15.SFT", "shifts"}).secondary, 1);
  At(14, 0, 0);
  EXPECT_EQ(Take().entries.size(), 1u);
  // The manual load starts with the current hour and finds every later one loaded or missing.
  EXPECT_EQ(Ask({ANN_LOAD_SHIFT}).secondary, 0);
}

TEST_F(AnnouncerTest, FailSafeOnAnEmptyListInsertsAndPlaysThenChecksEveryFourSeconds) {
  StartAnnouncer(10, 0, 0);
  // Word 0 is 1 (on) and word 1 is 0 (with its event). The reply's `secondary` is the new state.
  ASSERT_EQ(Ask({ANN_FAILSAFE, 0, 0, {1, 0}}).secondary, 1);  // as the button: with its event
  At(10, 0, 1);
  Snapshot s = Take();
  ASSERT_EQ(s.entries.size(), 1u) << ReadFile("ann_err");
  EXPECT_STREQ(s.entries[0].title, "Station ID");
  EXPECT_EQ(s.head.current, 0);
  EXPECT_TRUE(s.entries[0].flags & CART_STARTED);
  EXPECT_TRUE(s.entries[0].state & CART_STATE_PLAYING);
  EXPECT_TRUE(s.entries[0].start_cause & CART_CAUSE_PLAY_NEXT);
  // Playing with nothing after it: a cart follows; then one after that, four seconds apart.
  // Then two wait behind the playing one: enough, nothing more comes.
  const size_t counts[] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3};  // seconds 1 to 13
  // counts[second - 1]: one entry through second 4, a second one from second 5 and a third from
  // second 9. That is one fill per check, four seconds apart, until two entries wait behind the
  // playing one.
  for (int second = 2; second <= 13; ++second) {
    At(10, 0, second);
    EXPECT_EQ(Take().entries.size(), counts[second - 1]) << "at second " << second;
  }
  EXPECT_TRUE(LogHas("-- Failsafe Operation (Failsafe On)--\t\r\n"));
  EXPECT_TRUE(LogHas("-- Fail Safe Load of Cart --"));
}

TEST_F(AnnouncerTest, FailSafeStartsACurrentEntryThatWaitsAtTheThirdCheck) {
  AddCart("Texts", "NOTE1", "Waiting note", true);
  StartAnnouncer(10, 0, 0);
  ASSERT_EQ(Ask({ANN_INSERT, 0, 0, {}, "NOTE1", "Texts"}).secondary, 1);
  ASSERT_EQ(Ask({ANN_MAKE_CURRENT, 0, 0, {static_cast<intptr_t>(Take().entries[0].serial)}}).status, 0);
  // "failsafe=on" in lower case with more after it, as a note's command would send it.
  _MESSAGE* m = MsgCreate(MSG_TEXT_COMMAND, 256, 0, 0, 0);
  // The text is lower case with words after the command, in a 256-byte buffer. FailSafeCommand
  // matches the prefix without regard to case.
  std::strcpy(static_cast<char*>(m->buffer[0].pointer), "failsafe=on please");
  ASSERT_EQ(TaskSendWait(announcer_port_, m), m);
  EXPECT_EQ(m->status, 1);
  MsgDelete(m);
  // The first two checks leave the waiting current note unstarted.
  for (int second : {1, 2}) {
    At(10, 0, second);
    EXPECT_FALSE(Take().entries[0].flags & CART_STARTED) << second;
  }
  // The third check starts it.
  At(10, 0, 3);
  EXPECT_TRUE(Take().entries[0].flags & CART_STARTED);
  EXPECT_TRUE(LogHas("-- Failsafe Operation (Failsafe On)--"));
}

TEST_F(AnnouncerTest, FailSafeFillsTheGapBeforeATimedEntryAcrossMidnight) {
  AddCart("Music", "NOW", "Now", false, 60000);
  AddCart("Music", "TIMED", "Timed");
  // The cases are times of day on the next day: 00:05, 23:58:30 and 23:59:05. The 60-second entry
  // playing since 23:58:00 ends at 23:59:00, so only a timed start after that end leaves a gap to
  // fill.
  const struct {
    int32_t timed_ms;
    bool filled;
  } cases[] = {{5 * 60000, true}, {86310000, false}, {86345000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timed_ms);
    StartAnnouncer(23, 58, 0);
    ASSERT_EQ(Ask({ANN_INSERT, 0, 0, {}, "NOW", "Music"}).secondary, 1);
    ASSERT_EQ(Ask({ANN_INSERT, 0, 0, {}, "TIMED", "Music"}).secondary, 1);
    // The list lives in shared memory, so the test writes fields straight into the entries, as
    // another task would.
    CartEntry* now = reinterpret_cast<CartEntry*>(onair_->entries.first);
    CartEntry* timed = reinterpret_cast<CartEntry*>(now->link.next);
    // What the handler and the control task would have written: playing since 23:58, the
    // next entry timed.
    now->estimated_start = {DayNumber(2026, 12, 15), 86280000};
    timed->estimated_start = {DayNumber(2026, 12, 16), c.timed_ms};
    timed->flags |= CART_TEON;
    now->audio_state |= CART_STATE_PLAYING;
    ASSERT_EQ(Ask({ANN_MAKE_CURRENT, 0, reinterpret_cast<intptr_t>(now)}).status, 0);
    ASSERT_EQ(Ask({ANN_FAILSAFE, 0, 0, {1, 1}}).secondary, 1);
    At(23, 58, 1);
    const auto snapshot = Take();
    ASSERT_EQ(snapshot.entries.size(), c.filled ? 3u : 2u);
    if (c.filled) {
      // The fill follows on from what plays and leads on, so no idle checks stand between them.
      EXPECT_TRUE(snapshot.entries[0].flags & CART_LINK);
      EXPECT_TRUE(snapshot.entries[1].flags & CART_LINK);
    }
    // Playing is cleared first, because ANN_CLEAR is refused while an entry plays (see the
    // clearing test).
    now->audio_state = 0;
    ASSERT_EQ(Ask({ANN_CLEAR}).status, 0);
    // Each case starts a fresh announcer and logging task. Resetting both keeps TearDown from
    // quitting them a second time.
    Ask({CMD_QUIT});
    announcer_->Wait(std::chrono::seconds(30));
    announcer_.reset();
    logging_.reset();
  }
}

// Six one-minute Music carts A to F, each with its title equal to its id.
class AnnouncerListTest : public AnnouncerTest {
 protected:
  void SetUp() override {
    AnnouncerTest::SetUp();
    for (const char* id : {"A", "B", "C", "D", "E", "F"}) AddCart("Music", id, id);
  }
  // The carts appended one after the other (each insert goes below the selection).
  void Fill(const std::vector<const char*>& ids) {
    for (const char* id : ids) ASSERT_EQ(Ask({ANN_INSERT, 0, 0, {}, id, "Music"}).secondary, 1) << id;
  }
  CartEntry* Entry(size_t index) {
    size_t at = 0;
    for (CartEntry* entry : ListRange<CartEntry>(&onair_->entries))
      if (at++ == index) return entry;
    return nullptr;
  }
  intptr_t Word(CartEntry* e) { return reinterpret_cast<intptr_t>(e); }
  // Selects by object word, so NamedEntry takes the pointer path and checks it against the list.
  int32_t Select(size_t index) { return Ask({ANN_SELECT, 0, Word(Entry(index))}).status; }
  std::vector<std::string> Order() { return Ids(Take()); }
  int32_t SendHandOver(const char* id, intptr_t hot_selector) {
    _MESSAGE* m = MsgCreate(MSG_CART_HANDOVER, 32, 32, 0, 0);
    m->command = HANDOVER_CART;
    std::strcpy(static_cast<char*>(m->buffer[0].pointer), id);
    std::strcpy(static_cast<char*>(m->buffer[1].pointer), "Music");
    // Word 3 of `extra` is the hot-list selector: 1 sends the cart to the hot list, 0 to the
    // on-air list. A failed send returns -99.
    m->extra[3] = hot_selector;
    const int32_t status = TaskSendWait(announcer_port_, m) == m ? m->status : -99;
    MsgDelete(m);
    return status;
  }
  using V = std::vector<std::string>;
};

TEST_F(AnnouncerListTest, InsertWithAnIdOnlyOnce) {
  StartAnnouncer(10, 0, 0);
  Fill({"A"});
  const Reply first = Ask({1, 0, 0, {77}, "B", "Music"});
  (void)first;
  // The number 77 becomes the inserted entry's serial, as Entry(1)->serial shows.
  _MESSAGE* m = testsupport::Station::Make({PLAY_INSERT_WITH_ID, 0, 0, {77}, "B", "Music"});
  m->code = MSG_PLAY_COMMANDS;
  ASSERT_EQ(TaskSendWait(announcer_port_, m), m);
  EXPECT_EQ(m->secondary, 1);
  EXPECT_EQ(Order(), (V{"A", "B"}));
  EXPECT_EQ(Entry(1)->serial, 77u);
  Entry(1)->flags |= CART_STARTED;
  // The code is set again before each resend of the same message.
  m->code = MSG_PLAY_COMMANDS;
  ASSERT_EQ(TaskSendWait(announcer_port_, m), m);
  EXPECT_EQ(m->secondary, 0);
  EXPECT_EQ(Order(), (V{"A", "B"})) << "the id is on the list: nothing inserted";
  EXPECT_FALSE(Entry(1)->flags & CART_STARTED) << "and its started flag is cleared";
  m->code = MSG_PLAY_COMMANDS;
  // Any command outside the four play commands falls to the default and answers REQ_UNKNOWN_TASK.
  m->command = 9;
  ASSERT_EQ(TaskSendWait(announcer_port_, m), m);
  EXPECT_EQ(m->status, REQ_UNKNOWN_TASK);
  MsgDelete(m);
}

TEST_F(AnnouncerListTest, MovesRefuseTheCurrentAndPlayingEntriesAndTakeCondensedGroupsWhole) {
  StartAnnouncer(10, 0, 0);
  Fill({"A", "B", "C", "D", "E"});
  ASSERT_EQ(Ask({ANN_MAKE_CURRENT, 0, Word(Entry(0))}).status, 0);
  // Entry 4 (E) plays, so it cannot be moved.
  Entry(4)->audio_state |= CART_STATE_PLAYING;
  // `selected` is a position in the order as it stands at that step. For example, {1, 1} moves C,
  // which the step before had put at index 1.
  const struct {
    size_t selected;
    int direction;
    int32_t status;
    V order;
  } expanded[] = {
      {0, 1, REQ_NOT_FOUND, {"A", "B", "C", "D", "E"}},  // the current entry
      {4, -1, REQ_NOT_FOUND, {"A", "B", "C", "D", "E"}},  // a playing entry
      {2, -1, REQ_OK, {"A", "C", "B", "D", "E"}},
      {1, 1, REQ_OK, {"A", "B", "C", "D", "E"}},
      {3, 1, REQ_OK, {"A", "B", "C", "E", "D"}},
  };
  // Bit 0x2 selects the expanded view. The reply is the whole flag word.
  ASSERT_EQ(Ask({ANN_DISPLAY_FLAGS, 0, 0, {0x2, 0x2}}).secondary, 0xB2);
  for (const auto& c : expanded) {
    ASSERT_EQ(Select(c.selected), 0);
    EXPECT_EQ(Ask({ANN_MOVE, 0, 0, {c.direction}}).status, c.status) << c.selected;
    EXPECT_EQ(Order(), c.order) << c.selected;
  }
  // After the moves, index 3 holds E, the entry marked as playing.
  Entry(3)->audio_state = 0;
  // Condensed: B heads a group of B, C and E; moving its member E up moves the group above A.
  ASSERT_EQ(Ask({ANN_DISPLAY_FLAGS, 0, 0, {0x2, 0}}).secondary, 0xB0);
  ASSERT_EQ(Ask({ANN_MAKE_CURRENT, 0, Word(Entry(4))}).status, 0);
  // B becomes a group header with C and E as its members. Moving E up in the condensed view
  // carries all three above A, and moving it down brings them back.
  Entry(1)->flags = (Entry(1)->flags & ~CART_KIND_MASK) | CART_KIND_GROUP_HEADER;
  Entry(2)->flags |= CART_CHLD;
  Entry(3)->flags |= CART_CHLD;
  ASSERT_EQ(Select(3), 0);
  EXPECT_EQ(Ask({ANN_MOVE, 0, 0, {-1}}).status, 0);
  EXPECT_EQ(Order(), (V{"B", "C", "E", "A", "D"}));
  EXPECT_EQ(Ask({ANN_MOVE, 0, 0, {1}}).status, 0);
  EXPECT_EQ(Order(), (V{"A", "B", "C", "E", "D"}));
}

TEST_F(AnnouncerListTest, CutAndPasteIntoAnEmptyList) {
  StartAnnouncer(10, 0, 0);
  Fill({"A"});
  ASSERT_EQ(Select(0), 0);
  EXPECT_EQ(Ask({ANN_CUT}).status, 0);
  EXPECT_TRUE(Order().empty());
  // The snapshot header counts the clipboard's entries.
  EXPECT_EQ(Take().head.clipboard, 1);
  EXPECT_EQ(Ask({ANN_PASTE}).status, 0);
  EXPECT_EQ(Order(), (V{"A"}));
  EXPECT_EQ(Take().head.selected, 0);
  // The paste emptied the clipboard, so a second paste finds nothing.
  EXPECT_EQ(Ask({ANN_PASTE}).status, REQ_NOT_FOUND) << "the clipboard is empty";
  ASSERT_EQ(Ask({ANN_MAKE_CURRENT, 0, Word(Entry(0))}).status, 0);
  EXPECT_EQ(Ask({ANN_CUT}).status, REQ_NOT_FOUND) << "the current entry stays";
}

TEST_F(AnnouncerListTest, HistoryKeepsFourteenAboveTheCurrentEntryAndLogsTheRest) {
  StartAnnouncer(10, 0, 0, {"HISTORY=10", "BACKANNOUNCE=3"});
  // Without a current entry the selection holds the history: the first entry is current.
  Fill({"A"});
  ASSERT_EQ(Ask({ANN_MAKE_CURRENT, 0, Word(Entry(0))}).status, 0);
  // Seventeen more A's and a B give 19 entries, with the first entry current.
  std::vector<const char*> ids(17, "A");
  ids.push_back("B");
  Fill(ids);
  ASSERT_EQ(Order().size(), 19u);
  // Making index 17 current puts 17 entries above it. HistoryTrimCount(17, 10, 3) gives 3, so 16
  // entries remain and the current one sits at 14.
  ASSERT_EQ(Ask({ANN_MAKE_CURRENT, 0, Word(Entry(17))}).status, 0);
  At(10, 0, 1);
  const Snapshot s = Take();
  EXPECT_EQ(s.entries.size(), 16u);
  EXPECT_EQ(s.head.current, 14);
  const auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
  for (int i = 0; i < 200 && lines(PlayLog()) < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string log = PlayLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
  // The first of the three log lines belongs to a trimmed A.
  EXPECT_EQ(log.rfind("12\t00000012\t2026-12-15\t 00:00:00\t 00:00:00\tMusic\tA\tA\t\t\r\n", 0), 0u) << log;
}

TEST_F(AnnouncerListTest, ClearingWhilePlayingIsRefusedButEmptiesTheHotList) {
  StartAnnouncer(10, 0, 0);
  Fill({"A", "B"});
  // C goes to the hot list and D goes to the on-air list below B.
  EXPECT_EQ(SendHandOver("C", 1), 0);
  EXPECT_EQ(SendHandOver("D", 0), 0);
  EXPECT_EQ(Order(), (V{"A", "B", "D"}));
  EXPECT_EQ(Count(hot_), 1);
  Entry(0)->audio_state |= CART_STATE_PLAYING;
  // With an entry playing, the on-air list is refused, yet the same request still empties the hot
  // list.
  EXPECT_EQ(Ask({ANN_CLEAR}).status, REQ_NOT_FOUND);
  EXPECT_EQ(Order(), (V{"A", "B", "D"}));
  EXPECT_EQ(Count(hot_), 0);
  Entry(0)->audio_state = 0;
  EXPECT_EQ(Ask({ANN_CLEAR}).status, 0);
  EXPECT_TRUE(Order().empty());
  // A clear that succeeds logs the manual end of shift, then one line for each entry removed.
  EXPECT_TRUE(LogHas("\t--- Manual End Of Shift ---\t-- Soft Exit of Shift --\t\r\n01, ---"));
  const std::string log = PlayLog();
  for (const char* id : {"\tA\tA\t", "\tB\tB\t", "\tD\tD\t"}) EXPECT_NE(log.find(id), std::string::npos) << id;
}

TEST_F(AnnouncerListTest, PlayNextWalksAlongTheLinkChainWhenStartsFail) {
  // No audio handler runs: every start of an audio cart fails.
  const struct {
    const char* name;
    uint32_t flags[6];
    int current;  // after play-next from the first entry
  } cases[] = {
      {"three further tries", {CART_LINK, CART_LINK, CART_LINK, CART_LINK, CART_LINK, 0}, 3},
      {"no LINK: the next waits", {0, CART_LINK, CART_LINK, 0, 0, 0}, 1},
      {"a timed entry ends the chain", {CART_LINK, CART_LINK, CART_TEON, 0, 0, 0}, 2},
      {"a note in the chain starts", {CART_LINK, CART_INFO, 0, 0, 0, 0}, 1},
  };
  StartAnnouncer(10, 0, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fill({"A", "B", "C", "D", "E", "F"});
    // The link, timed and kind bits are replaced, so each case starts from the same flags.
    for (size_t i = 0; i < 6; ++i) Entry(i)->flags = (Entry(i)->flags & ~(CART_LINK | CART_TEON | CART_KIND_MASK)) | c.flags[i];
    ASSERT_EQ(Ask({ANN_MAKE_CURRENT, 0, Word(Entry(0))}).status, 0);
    EXPECT_EQ(Ask({ANN_PLAY_NEXT}).status, 0);
    const Snapshot s = Take();
    EXPECT_EQ(s.head.current, c.current);
    // Only the note is marked started; every failed audio start leaves CART_STARTED clear.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(!!(s.entries[i].flags & CART_STARTED), (c.flags[i] & CART_INFO) != 0) << i;
    for (size_t i = 0; i < 6; ++i) Entry(i)->audio_state = 0;
    ASSERT_EQ(Ask({ANN_CLEAR}).status, 0);
  }
}

TEST_F(AnnouncerListTest, ACommandNoteSwitchesFailSafeAndLogsAsANote) {
  // The title is "<port>:FailSafe=ON". Playing this note sends the text command to the announcer's
  // own port.
  AddCart("Texts", "CMD", (std::string(kAnnouncerPortName) + ":FailSafe=ON").c_str(), true);
  StartAnnouncer(10, 0, 0);
  ASSERT_EQ(Ask({ANN_INSERT, 0, 0, {}, "CMD", "Texts"}).secondary, 1);
  ASSERT_EQ(Ask({ANN_MAKE_CURRENT, 0, Word(Entry(0))}).status, 0);
  EXPECT_EQ(Take().head.failsafe, 0);
  EXPECT_EQ(Ask({ANN_PLAY_NEXT}).status, 0);
  // The switch arrives by message, so the test polls until the state turns positive.
  for (int i = 0; i < 200 && Take().head.failsafe <= 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(Take().head.failsafe, 0);
  // Word 1 set means switching off without an event. The answer is the state -1.
  EXPECT_EQ(Ask({ANN_FAILSAFE, 0, 0, {0, 1}}).secondary, -1);  // as the Esc key: no event
  Entry(0)->audio_state = 0;
  ASSERT_EQ(Ask({ANN_CLEAR}).status, 0);
  // The command note is logged as a note, not as a manual operation.
  EXPECT_TRUE(LogHas("11\t00000311\t2026-12-15\t"));
  EXPECT_EQ(PlayLog().find("Manual Operation"), std::string::npos);
}

TEST_F(AnnouncerListTest, YaroctlShowsAndSteersTheList) {
  AddShift("26-12-15_11.sft", {"Eleven"});
  StartAnnouncer(10, 0, 0);
  // Runs the control program as a child process and returns its exit code with its combined
  // output.
  const auto yaroctl = [](std::vector<std::string> args) {
    args.insert(args.begin(), YAROCTL_PROGRAM);
    testsupport::Child child(args);
    const int code = child.Wait(std::chrono::seconds(30));
    return std::make_pair(code, child.Out() + child.Err());
  };
  EXPECT_EQ(yaroctl({"insert", "Music", "A"}).first, 0);
  EXPECT_EQ(yaroctl({"insert", "SHIFTS", "26-12-15_11.sft"}).first, 0);
  EXPECT_NE(yaroctl({"insert", "Music", "NOSUCH"}).first, 0);
  EXPECT_EQ(yaroctl({"failsafe", "on"}).first, 0);
  // An argument other than on or off exits with 2.
  EXPECT_EQ(yaroctl({"failsafe", "maybe"}).first, 2);
  Entry(0)->audio_state |= CART_STATE_PLAYING;
  // A position of 61 seconds on a 60-second cart: elapsed 00:01:01 and remaining 00:00:00.
  Entry(0)->position = {0, 61000};
  ASSERT_EQ(Ask({ANN_MAKE_CURRENT, 0, Word(Entry(0))}).status, 0);
  const auto [code, text] = yaroctl({"onair"});
  EXPECT_EQ(code, 0) << text;
  EXPECT_NE(text.find("fail-safe on  2 entries"), std::string::npos) << text;
  EXPECT_NE(text.find(">    0 00:00:00 playing  A "), std::string::npos) << text;
  EXPECT_NE(text.find("elapsed 00:01:01 remaining 00:00:00"), std::string::npos) << text;
  EXPECT_NE(text.find("Eleven"), std::string::npos) << text;
  const auto [json_code, json] = yaroctl({"onair", "--json"});
  EXPECT_EQ(json_code, 0);
  EXPECT_NE(json.find("\"failsafe\": true"), std::string::npos) << json;
  EXPECT_NE(json.find("\"title\": \"Eleven\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"state\": \"playing\""), std::string::npos) << json;
  // Fade: the playing entry's end comes within FADE seconds, down to -30 dB.
  EXPECT_EQ(yaroctl({"fade"}).first, 0);
  // The fade adds a point at the playing position (61000) and keeps the end at the old 60000. It
  // also marks the entry as ending, drops its link and saves its parameters in params_copy.
  const PlayParams& p = *Entry(0)->play;
  EXPECT_EQ(p.points[p.points_used - 2].position_ms, 61000);
  EXPECT_EQ(p.points[p.points_used - 1].position_ms, 60000) << "never later than the old end";
  EXPECT_EQ(p.points[p.points_used - 1].level[0], -7680);
  EXPECT_TRUE(Entry(0)->audio_state & CART_STATE_ENDING);
  EXPECT_FALSE(Entry(0)->flags & CART_LINK);
  EXPECT_EQ(Entry(0)->saved_params, &Entry(0)->params_copy);
  // Ending already: the next fade stops it at once, and the current entry moves on.
  EXPECT_EQ(yaroctl({"fade"}).first, 0);
  // A second fade on an entry that is already ending stops it, marks an operator stop and moves
  // current to the shift's note.
  EXPECT_FALSE(Entry(0)->audio_state & CART_STATE_PLAYING);
  EXPECT_TRUE(Entry(0)->start_cause & CART_CAUSE_OPERATOR_STOP);
  EXPECT_EQ(Take().head.current, 1);
  EXPECT_EQ(yaroctl({"play-next"}).first, 0);
  EXPECT_TRUE(Entry(1)->flags & CART_STARTED) << "the note plays";
  Entry(1)->audio_state = 0;
}

// Entries already played show the time they started; the schedule's estimate, which the control
// task anchors at the current entry for every entry above it, is shown only for what is to come.
TEST_F(AnnouncerListTest, YaroctlOnAirShowsEachPlayedEntrysOwnStart) {
  StartAnnouncer(10, 0, 0);
  Fill({"A", "B", "C", "D"});
  // Day 740000 at 36,400,000 ms (10:06:40) is the estimate the control task would give every entry
  // up to the current one.
  const TimeStamp anchor{740000, 36400000};  // 10:06:40, the current entry's start
  const struct {
    uint32_t flags;
    uint32_t state;
    TimeStamp start;
    const char* line;
  } rows[] = {
      {CART_STARTED, 0, {740000, 36000000}, "  0 10:00:00 played   A "},
      {CART_STARTED, 0, {740000, 36200000}, "  1 10:03:20 played   B "},
      {CART_STARTED, CART_STATE_PLAYING, anchor, "   2 10:06:40 playing  C "},
      {0, 0, {}, "  3 10:10:00 waiting  D "},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    Entry(i)->flags |= rows[i].flags;
    Entry(i)->audio_state |= rows[i].state;
    Entry(i)->start = rows[i].start;
    // The first three entries share the anchor as their estimate, and D is estimated at 10:10:00.
    // The rows show that played entries print their own start and the entries to come print their
    // estimate.
    Entry(i)->estimated_start = i < 3 ? anchor : TimeStamp{740000, 36600000};
  }
  ASSERT_EQ(Ask({ANN_MAKE_CURRENT, 0, Word(Entry(2))}).status, 0);
  testsupport::Child child({YAROCTL_PROGRAM, "onair"});
  EXPECT_EQ(child.Wait(std::chrono::seconds(30)), 0);
  const std::string text = child.Out();
  for (const auto& row : rows) EXPECT_NE(text.find(row.line), std::string::npos) << row.line << "\n" << text;
  testsupport::Child json({YAROCTL_PROGRAM, "onair", "--json"});
  EXPECT_EQ(json.Wait(std::chrono::seconds(30)), 0);
  // A played entry's JSON carries its own start; the waiting D's start is null.
  EXPECT_NE(json.Out().find("\"started\": \"10:03:20\""), std::string::npos) << json.Out();
  EXPECT_NE(json.Out().find("\"started\": null"), std::string::npos) << json.Out();
  Entry(2)->audio_state = 0;
  ASSERT_EQ(Ask({ANN_CLEAR}).status, 0);
}

TEST_F(AnnouncerListTest, HostileMessagesAndDamagedListsChangeNothingOrAreRepaired) {
  StartAnnouncer(10, 0, 0);
  Fill({"A", "B", "C"});
  // The address of the list's head is not an entry, so OnList turns it away wherever it is passed
  // as an object or list word.
  const intptr_t stray = reinterpret_cast<intptr_t>(&onair_->entries);  // not an entry
  const struct {
    const char* name;
    uint32_t code;
    uint32_t command;
    intptr_t object, list, a0;
    int32_t status;
  } cases[] = {
      {"select a stray object", MSG_REQUEST, ANN_SELECT, stray, 0, 0, REQ_NOT_FOUND},
      {"select an absurd serial", MSG_REQUEST, ANN_SELECT, 0, 0, INTPTR_MIN, REQ_NOT_FOUND},
      {"make current a stray object", MSG_REQUEST, ANN_MAKE_CURRENT, 8, 0, 0, REQ_NOT_FOUND},
      {"toggle link of nothing", MSG_REQUEST, ANN_TOGGLE_LINK, 0, 0, 0, REQ_NOT_FOUND},
      {"remote start of a stray entry", MSG_REQUEST, ANN_REMOTE_START, 0, stray, 0, REQ_OK},
      {"move by an absurd step", MSG_REQUEST, ANN_MOVE, 0, 0, INTPTR_MAX, REQ_NOT_FOUND},
      {"unknown request", MSG_REQUEST, 0x7FFFFFFF, 0, 0, 0, 0},
      {"unknown play command", 259, 0xFFFFFFFF, 0, 0, 0, REQ_UNKNOWN_TASK},
      {"play an unknown number", 259, 2, 0, 0, 0x7FFFFFFF, REQ_OK},
      {"stop an unknown number", 259, 3, 0, 0, -1, REQ_OK},
      {"unknown hand-over", MSG_CART_HANDOVER, 7, 0, 0, 0, REQ_UNKNOWN_TASK},
      {"unknown message kind", 0x1234, 0, 0, 0, 0, 1},
  };
  // No case may change the order A, B, C, whatever status it answers.
  for (const auto& c : cases) {
    _MESSAGE* m = MsgCreate(c.code, 0, 0, 0, 0);
    m->command = c.command;
    m->object = c.object;
    m->cart_list = c.list;
    m->argument[0] = c.a0;
    ASSERT_EQ(TaskSendWait(announcer_port_, m), m) << c.name;
    EXPECT_EQ(m->status, c.status) << c.name;
    MsgDelete(m);
    EXPECT_EQ(Order(), (V{"A", "B", "C"})) << c.name;
  }
  // Buffers that are too long, unterminated or empty.
  for (uint32_t size : {1u, 255u, 256u, 4096u}) {
    // Buffers of 1, 255, 256 and 4096 bytes are filled with no terminator. The insert finds
    // nothing in every case.
    _MESSAGE* m = MsgCreate(MSG_REQUEST, size, size, 0, 0);
    m->command = ANN_INSERT;
    std::memset(m->buffer[0].pointer, 'Z', size);
    std::memset(m->buffer[1].pointer, 'M', size);
    ASSERT_EQ(TaskSendWait(announcer_port_, m), m);
    EXPECT_EQ(m->status, REQ_NOT_FOUND) << size;
    m->code = MSG_TEXT_COMMAND;
    // Only min(size, 11) bytes are copied, so the 1-byte buffer holds just "F". The status is the
    // same either way, because the text-command path sets it unconditionally.
    std::memcpy(m->buffer[0].pointer, "FailSafe=ON", std::min<size_t>(size, 11));
    ASSERT_EQ(TaskSendWait(announcer_port_, m), m);
    EXPECT_EQ(m->status, 1);
    MsgDelete(m);
  }
  EXPECT_EQ(Order(), (V{"A", "B", "C"}));
  // Fail-safe goes off again, so the checks below run without fills.
  ASSERT_EQ(Ask({ANN_FAILSAFE, 0, 0, {0, 1}}).status, 0);

  // A current entry that is not on the list is dropped; broken back links are mended and
  // reported on the next insert.
  OnAirWork(onair_)->current = reinterpret_cast<CartEntry*>(stray);
  // The SnapshotWrite walk never meets the stray pointer, so `current` reads -1.
  EXPECT_EQ(Take().head.current, -1);
  // C's back link now points at A, and the list's last pointer points at B.
  Entry(2)->link.prev = &Entry(0)->link;
  onair_->entries.last = &Entry(1)->link;
  // The next insert finds the damage, mends the back link and the last pointer, and logs a
  // LinkList error.
  Fill({"D"});
  EXPECT_EQ(Order(), (V{"A", "B", "C", "D"}));
  EXPECT_EQ(Entry(3)->link.prev, &Entry(2)->link);
  EXPECT_EQ(onair_->entries.last, &Entry(3)->link);
  EXPECT_TRUE(LogHas("-- System Error --\tLinkList Error "));
  EXPECT_EQ(Ask({ANN_CLEAR}).status, 0);
}

}  // namespace
