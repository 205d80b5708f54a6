// The real st_supervisor in a station directory of its own, driven by requests.
#include "testsupport/station_test.h"
#include "yaro/clock.h"

#include <unistd.h>

#include <cstdlib>

namespace {

// Casts a list pointer to intptr_t so that it can travel in a request's integer argument.
intptr_t L(CartList* list) { return reinterpret_cast<intptr_t>(list); }

// One cart's life in the database store: written as two parts under an empty identifier, it comes
// back with a generated "CID_1." identifier. It is then looked up, renamed, moved to another
// group, searched for and deleted, and each step is checked through the request's status and
// secondary value.
TEST_F(StationTest, DatabaseCartsLiveThroughWriteReadRenameMoveDelete) {
  Start();
  CartList* list = NewList();
  ASSERT_NE(list, nullptr);
  CartEntry* cart = NewCart(list, "First Song");
  ASSERT_NE(cart, nullptr);
  NewCart(list, "second part");  // inserted at the head: parts are written in list order
  // The empty identifier is answered with a new one in list->cart_id. Secondary is 2, the number
  // of entries in the list.
  Reply w = Send({SV_CART_WRITE, L(list), 0, {}, "", "Music"});
  ASSERT_EQ(w.status, 0) << Err();
  EXPECT_EQ(w.secondary, 2);
  // rfind with position 0 only looks at the start, so this is a prefix test.
  ASSERT_EQ(std::string(list->cart_id).rfind("CID_1.", 0), 0u) << list->cart_id;
  const std::string id = list->cart_id;

  CartList* back = NewList();
  Reply r = Send({SV_CART_READ, L(back), 0, {}, id.c_str(), "Music"});
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.secondary, 2);
  EXPECT_STREQ(First(back)->user_fields[kUserFieldTitle].value, "second part");
  EXPECT_STREQ(First(back)->user_fields[kUserFieldId].value, id.c_str());  // new carts take the identifier
  EXPECT_EQ(std::string(First(back)->user_fields[kUserFieldLastPlayed].value).find("Not"), std::string::npos);

  EXPECT_EQ(Send({SV_CART_EXISTS, 0, 0, {}, id.c_str()}).secondary, 1);
  EXPECT_EQ(Send({SV_CART_GROUP_FIND, 0, 0, {}, id.c_str(), nullptr, 64}).out, "Music");
  // Rename answers 2, as many as the parts written. Afterwards the old identifier no longer
  // exists.
  EXPECT_EQ(Send({SV_CART_RENAME, 0, 0, {}, id.c_str(), "Renamed"}).secondary, 2);
  EXPECT_EQ(Send({SV_CART_EXISTS, 0, 0, {}, id.c_str()}).secondary, 0);
  // The lower-case "renamed" still finds "Renamed": identifiers are compared without regard to
  // letter case.
  EXPECT_EQ(Send({SV_CART_MOVE, 0, 0, {}, "renamed", "Jingles"}).secondary, 2);
  EXPECT_EQ(Send({SV_CART_GROUP_FIND, 0, 0, {}, "Renamed", nullptr, 64}).out, "Jingles");
  EXPECT_EQ(Send({SV_CART_MOVE, 0, 0, {}, "renamed", "Files"}).status, REQ_BAD_ARGUMENT);  // a group with a path
  // "*SONG" matches "First Song", so the search ignores letter case too.
  EXPECT_EQ(Send({SV_RECORD_SEARCH, 0, 0, {-1, 5}, nullptr, "*SONG"}).secondary, 1);  // title of the second record
  // '~' inverts the pattern, as the Patterns test in the text index tests shows. An inverted
  // match-all matches no title, so the search finds nothing.
  EXPECT_EQ(Send({SV_RECORD_SEARCH, 0, 0, {-1, 5}, nullptr, "~*"}).status, REQ_NOT_FOUND);
  EXPECT_EQ(Send({SV_CART_DELETE, 0, 0, {}, "Renamed", "Jingles"}).secondary, 1);
  EXPECT_EQ(Send({SV_CART_EXISTS, 0, 0, {}, "Renamed"}).secondary, 0);
  // After the move the cart is no longer under Music, so a read there yields no parts.
  EXPECT_EQ(Send({SV_CART_READ, L(back), 0, {}, "Renamed", "Music"}).secondary, 0);
  // The group must be known: a write into an unknown group is refused before anything is stored.
  EXPECT_EQ(Send({SV_CART_WRITE, L(list), 0, {}, "x", "NoSuchGroup"}).status, REQ_BAD_ARGUMENT);
  EXPECT_EQ(Stop(), 0) << Err();
}

// "Five" fills records 0 to 4 and "Other" takes record 5. Rewriting "Five" with three parts must
// free records 3 and 4, and the next new cart then lands in record 3.
TEST_F(StationTest, WritingFewerPartsFreesTheRest) {
  Start();
  CartList* list = NewList();
  for (int i = 0; i < 5; ++i) NewCart(list, "part");
  ASSERT_EQ(Send({SV_CART_WRITE, L(list), 0, {}, "Five", "Music"}).secondary, 5);
  CartList* other = NewList();
  NewCart(other, "other");
  ASSERT_EQ(Send({SV_CART_WRITE, L(other), 0, {}, "Other", "Music"}).secondary, 1);  // record 5
  // With the trailing arguments 0 and 3, only three of the list's five entries are written, as the
  // secondary of 3 shows.
  ASSERT_EQ(Send({SV_CART_WRITE, L(list), 0, {}, "Five", "Music", 0, 3}).secondary, 3);
  CartList* back = NewList();
  EXPECT_EQ(Send({SV_CART_READ, L(back), 0, {}, "Five", "Music"}).secondary, 3);
  EXPECT_EQ(Send({SV_CART_READ, L(back), 0, {}, "Other", "Music"}).secondary, 1);
  // Records 3 and 4 are free again: the next cart reuses them.
  EXPECT_EQ(Send({SV_CART_WRITE, L(other), 0, {}, "Reuse", "Music"}).secondary, 1);
  // The summary of record 3 is asked for with an 88-byte buffer. The test reads the name at byte
  // 24 of the reply, and "Reuse" there proves the freed record was reused.
  Reply summary = Send({SV_RECORD_SUMMARY, 0, 0, {3}, nullptr, nullptr, 88});
  ASSERT_EQ(summary.status, 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(summary.out_bytes.data() + 24), "Reuse");
}

// Carts of the file group are single files under files/, starting with the text header. Names that
// could reach outside that folder are refused.
TEST_F(StationTest, FileGroupCartsAreFilesAndNamesCannotClimbOut) {
  Start();
  CartList* list = NewList();
  NewCart(list, "In a file");
  ASSERT_EQ(Send({SV_CART_WRITE, L(list), 0, {}, "song1.ctd", "Files"}).secondary, 1) << Err();
  EXPECT_EQ(ReadFile("files/song1.ctd").rfind("Marvane ASC V1.0\n", 0), 0u);
  CartList* back = NewList();
  EXPECT_EQ(Send({SV_CART_READ, L(back), 0, {}, "song1.ctd", "Files"}).secondary, 1);
  EXPECT_STREQ(First(back)->user_fields[kUserFieldTitle].value, "In a file");
  EXPECT_EQ(Send({SV_CART_EXISTS, 0, 0, {0, 0, 0, 2}, "song1.ctd"}).secondary, 2);
  // No group at all: the identifier is the file's path.
  const std::string path = Yaro(dir_ / "files" / "song1.ctd");
  // Without a group the identifier is taken as a path in the supervisor's own path form, built by
  // Yaro from the host path.
  EXPECT_EQ(Send({SV_CART_READ, L(back), 0, {}, path.c_str()}).secondary, 1);

  // Each name covers one case: a parent step with a path, a bare parent, either separator, a drive
  // prefix, and an empty name. Write, read and delete must each answer REQ_BAD_ARGUMENT, and
  // station.cfg must keep its bytes.
  for (const char* bad : {"../ci/station.cfg", "..", "a/b", "a\\b", "C::x", ""}) {
    const auto before = ReadFile("ci/station.cfg");
    EXPECT_EQ(Send({SV_CART_WRITE, L(list), 0, {}, bad, "Files"}).status, REQ_BAD_ARGUMENT) << bad;
    EXPECT_EQ(Send({SV_CART_READ, L(back), 0, {}, bad, "Files"}).status, REQ_BAD_ARGUMENT) << bad;
    EXPECT_EQ(Send({SV_CART_DELETE, 0, 0, {}, bad, "Files"}).status, REQ_BAD_ARGUMENT) << bad;
    EXPECT_EQ(ReadFile("ci/station.cfg"), before);
  }
  // A refused write must not leave a temporary file beside station.cfg either.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ci" / "station.cfg.tmp"));
  EXPECT_EQ(Send({SV_CART_DELETE, 0, 0, {}, "song1.ctd", "Files"}).secondary, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "files" / "song1.ctd"));
}

// The text store keeps one file in ci/DataBase for each cart. The file's name comes from the
// creation stamp, not from the identifier.
TEST_F(StationTest, TextStoreKeepsOneFilePerCart) {
  Start();
  CartList* list = NewList();
  NewCart(list, "Stored as text");
  ASSERT_EQ(Send({SV_CART_WRITE, L(list), 0, {}, "T1", "Texts"}).secondary, 1) << Err();
  CartList* back = NewList();
  EXPECT_EQ(Send({SV_CART_READ, L(back), 0, {}, "t1", "Texts"}).secondary, 1);
  EXPECT_STREQ(First(back)->user_fields[kUserFieldTitle].value, "Stored as text");
  // The file follows within about a second, named from the creation stamp.
  const std::filesystem::path file = StoreFile();
  ASSERT_FALSE(file.empty()) << Err();
  EXPECT_EQ(file.filename().string().rfind("0.1.", 0), 0u);
  EXPECT_NE(ReadFile("ci/DataBase/" + file.filename().string()).find("NAME {T1}"), std::string::npos);
  // The name stays with the creation stamp, so the path captured before the rename is the one the
  // delete of "T2" must remove.
  EXPECT_EQ(Send({SV_CART_RENAME, 0, 0, {}, "T1", "T2"}).secondary, 1);
  EXPECT_EQ(Send({SV_CART_DELETE, 0, 0, {}, "T2", "Texts"}).secondary, 1);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Registration hands out 32 distinct values, and the 33rd request is refused. A cart list opened
// for two of them lives until its last user is gone, and the freed value is handed out again.
TEST_F(StationTest, RegistrationHasThirtyTwoSlotsAndCartListsEndWithTheirUsers) {
  Start();
  std::vector<intptr_t> bits;
  for (int i = 0; i < 32; ++i) {
    const Reply r = Send({SV_REGISTER, 0, 0, {5, 300}});
    ASSERT_EQ(r.status, 0);
    // Each secondary is used as a bit mask: the masks are OR-ed together to name a list's users
    // and compared one by one below.
    bits.push_back(r.secondary);
  }
  EXPECT_EQ(Send({SV_REGISTER, 0, 0, {5, 300}}).status, REQ_NOT_FOUND);
  const Reply open = Send({SV_CART_LIST_OPEN, 0, 0, {0, bits[3] | bits[4]}});
  CartList* list = reinterpret_cast<CartList*>(open.secondary);
  // Closing for bits[3] alone answers with the users left, which is bits[4].
  EXPECT_EQ(Send({SV_CART_LIST_CLOSE, L(list), 0, {0, bits[3]}}).secondary, bits[4]);
  // Unregistering the last user also frees its list, so the close that follows finds no such list.
  EXPECT_EQ(Send({SV_UNREGISTER, 0, 0, {0, 0, bits[4]}}).status, 0);
  EXPECT_EQ(Send({SV_CART_LIST_CLOSE, L(list), 0, {0, bits[4]}}).status, REQ_BAD_ARGUMENT);  // freed with its last user
  EXPECT_EQ(Send({SV_REGISTER, 0, 0, {5, 300}}).secondary, bits[4]);
  EXPECT_EQ(Send({SV_CART_LIST_OPEN, 12345}).status, REQ_BAD_ARGUMENT);
  // Both command words lie outside what the supervisor answers and are reported as
  // REQ_UNKNOWN_SUPERVISOR, not as bad arguments.
  EXPECT_EQ(Send({0x12FFF}).status, REQ_UNKNOWN_SUPERVISOR);
  EXPECT_EQ(Send({0x13417}).status, REQ_UNKNOWN_SUPERVISOR);
  EXPECT_EQ(Stop(), 0) << Err();  // orders of 256 and more are never asked
}

// The index size set in MARVANE3.cfg, the index entry, the artists and the play history are
// written at Stop and read back by the next Start.
TEST_F(StationTest, IndexAndPlayHistoriesSurviveARestart) {
  WriteFile("MARVANE3.cfg", "Marvane ASC V1.0\nTYPE CLI:\nindexsize_cart 20000\n_END\n");
  Start();
  CartList* list = NewList();
  CartEntry* cart = NewCart(list, "Played");
  std::snprintf(cart->user_fields[kUserFieldArtist].value, 80, "Alpha");
  std::snprintf(cart->user_fields[kUserFieldArtistList].value, 80, "=x,Beta, Gamma");
  ASSERT_EQ(Send({SV_CART_WRITE, L(list), 0, {}, "P1", "Music"}).secondary, 1);
  EXPECT_EQ(Send({SV_PLAY_RECORD, 0, 0, {}, "P1"}).secondary, 1);
  // Three artists: "Alpha" from the artist field, plus "Beta" and "Gamma" from the list. The "=x"
  // item is skipped, as the artist test in the text index tests shows.
  EXPECT_EQ(Send({SV_ARTIST_COUNT}).secondary, 3);
  EXPECT_EQ(Stop(), 0) << Err();
  EXPECT_NE(ReadFile("ci/MARVANE3.idx").find("CART 0 {P1}"), std::string::npos);

  Start();
  EXPECT_NE(Send({CMD_STATUS_TEXT, 0, 0, {}, nullptr, nullptr, 256}).out.find("CartIndex 20000 Used 1"), std::string::npos);
  // The reply buffer is 20 + 8 * 8 = 84 bytes for a maximum of 8, and the one play recorded before
  // the restart comes back.
  Reply history = Send({SV_PLAY_HISTORY, 0, 0, {8}, "p1", nullptr, 20 + 8 * 8});
  EXPECT_EQ(history.secondary, 1);
  // A maximum larger than the caller's buffer is bounded by the buffer.
  EXPECT_EQ(Send({SV_PLAY_HISTORY, 0, 0, {64}, "P1", nullptr, 20}).secondary, 0);
  Reply next = Send({SV_ARTIST_NEXT, 0, 0, {0}, nullptr, nullptr, 64});
  EXPECT_EQ(next.out, "Alpha");
  CartList* back = NewList();
  EXPECT_EQ(Send({SV_CART_READ, L(back), 0, {}, "P1", "Music"}).secondary, 1);
  EXPECT_EQ(std::string(First(back)->user_fields[kUserFieldLastPlayed].value).substr(0, 4), "0000");
}

// The index is saved periodically while the supervisor runs. Once the supervisor has written the
// file, it must not read that file back as an outside change.
TEST_F(StationTest, ThePeriodicSaveWritesTheIndexAndIsNotReadBack) {
  // Ten minutes of ticks in a few seconds: the save comes at the 61st tick of the 10 s timer.
  struct FastClock {
    // The clock is changed in a constructor and restored in the destructor, so it is reset even
    // when an ASSERT leaves the test early.
    FastClock() { YaroClockSet(YaroClockNow(), 200); }
    ~FastClock() { YaroClockReset(); }
  } fast;
  Start();
  CartList* list = NewList();
  NewCart(list, "Played");
  ASSERT_EQ(Send({SV_CART_WRITE, L(list), 0, {}, "P1", "Music"}).secondary, 1);
  ASSERT_EQ(Send({SV_PLAY_RECORD, 0, 0, {}, "P1"}).secondary, 1);
  const auto saved = [&] { return ReadFile("ci/MARVANE3.idx").find("C_TM ") != std::string::npos; };
  // The test polls for up to 400 × 50 ms = 20 s until the saved file carries a "C_TM " line.
  for (int i = 0; i < 400 && !saved(); ++i) {
    ASSERT_EQ(Send({SV_GROUP_LIST}).status, 0);  // answered while the save runs
    usleep(50000);
  }
  ASSERT_TRUE(saved()) << Err();
  EXPECT_NE(ReadFile("ci/MARVANE3.idx").find("CART 0 {P1}"), std::string::npos);
  // Some more ticks: the supervisor knows the file as its own and does not read it again.
  usleep(1000000);
  EXPECT_EQ(Send({SV_PLAY_HISTORY, 0, 0, {8}, "P1", nullptr, 20 + 8 * 8}).secondary, 1);
  EXPECT_EQ(Err().find("MARVANE3.idx, "), std::string::npos) << Err();
  EXPECT_EQ(Stop(), 0) << Err();
}

// A station file written after start-up is taken in by SV_READ_CONFIG_FILE and written out again
// by SV_WRITE_CONFIG_FILE.
TEST_F(StationTest, ReloadsAChangedStationFileAndRewritesIt) {
  Start();
  WriteFile("ci/station.cfg", "Marvane ASC V1.0\nTYPE GRUP\nNAME 0x1 {Music}{}{}\n_END\nTYPE GRUP\nNAME 0x2 {Late}{}{}\n_END\n");
  EXPECT_EQ(Send({SV_READ_CONFIG_FILE}).secondary, 1);
  auto* groups = reinterpret_cast<YaroList*>(Send({SV_GROUP_LIST}).secondary);
  ASSERT_NE(groups, nullptr);
  EXPECT_NE(GroupFindIn(groups, "late"), nullptr);
  // The group is given as 0x2 but comes back as 0x102, and the rewrite stores that value. The
  // lookup with "late" shows that group names are matched without regard to letter case.
  EXPECT_EQ(GroupFindIn(groups, "late")->flags, 0x102u);
  EXPECT_EQ(Send({SV_WRITE_CONFIG_FILE}).secondary, 1);
  EXPECT_NE(ReadFile("ci/station.cfg").find("NAME 0x102 {Late}{}{}"), std::string::npos);
  EXPECT_NE(ReadFile("ci/station.cfg").find(".GI_NO_WEBPOST     0x100000  // carts in this group are not posted by ftpweb module"),
            std::string::npos);
}

// A second supervisor in the same station directory must exit with code 1 and a message, while the
// first keeps serving.
TEST_F(StationTest, SecondSupervisorRefusesToRun) {
  Start();
  testsupport::ChildOptions in_station;
  in_station.directory = dir_.string();
  testsupport::Child second({SUPERVISOR_PROGRAM}, in_station);
  // A refusal to start says why and is no success.
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(second.Err().find("another supervisor runs"), std::string::npos) << second.Err();
  EXPECT_EQ(Send({CMD_STATUS_TEXT}).status, 0);  // the first one serves on
}

// Forty three-part carts are written first. Then 300 writes are queued and the supervisor is
// killed in the middle of them. After a restart, every cart that was not being rewritten must
// still read back with all three parts.
TEST_F(StationTest, SigkillWhileWritingLeavesEveryOtherCartIntact) {
  Start();
  CartList* list = NewList();
  for (int i = 0; i < 3; ++i) NewCart(list, "kept");
  for (int i = 0; i < 40; ++i) {
    const std::string id = "Keep" + std::to_string(i);
    ASSERT_EQ(Send({SV_CART_WRITE, L(list), 0, {}, id.c_str(), "Music"}).secondary, 3);
  }
  // Writes queued without waiting, the supervisor killed while it works through them.
  for (int i = 0; i < 300; ++i) {
    // For odd i, i % 40 is odd too, so only odd "Keep" carts are rewritten. Even i makes new "New"
    // carts, so the even "Keep" carts are never touched.
    const std::string id = i % 2 ? "Keep" + std::to_string(i % 40) : "New" + std::to_string(i);
    _MESSAGE* m = Make({SV_CART_WRITE, L(list), 0, {}, id.c_str(), "Music"});
    // Replies go to the port that PortFind(nullptr) gives, and the test never collects them.
    // MsgSend does not wait, so all 300 writes can be queued before the kill.
    m->reply_port = PortFind(nullptr);
    MsgSend(port_, m);
  }
  // The 150 ms lets the supervisor get partway through the queue before Kill.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  Kill();
  Start();
  CartList* back = NewList();
  int intact = 0;
  for (int i = 0; i < 40; i += 2) {  // even carts were never written again
    const std::string id = "Keep" + std::to_string(i);
    const Reply r = Send({SV_CART_READ, L(back), 0, {}, id.c_str(), "Music"});
    intact += r.secondary == 3;
  }
  EXPECT_EQ(intact, 20) << Err();
  EXPECT_EQ(Stop(), 0) << Err();
}

}  // namespace
