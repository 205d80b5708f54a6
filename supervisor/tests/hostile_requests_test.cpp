// The real st_supervisor against what a hostile or careless client sends and what a station's
// files may hold: absurd words and buffers, station files outside CART_INFO:, script commands
// in the wrong file, index sizes beyond any machine, a first start with no assigns.
#include "testsupport/station_test.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "yaro_nt.h"

namespace {

// Carries a list pointer in an integer argument word of a Call.
intptr_t L(CartList* list) { return reinterpret_cast<intptr_t>(list); }

class HostileTest : public StationTest {
 protected:
  // Sends a request whose buffer descriptor is replaced after creation; the message's own
  // buffer is put back before it is deleted.
  int32_t SendWithBuffer(const Call& call, int buffer, void* pointer, uint32_t capacity) {
    // Make builds the message with the buffers it allocated. The chosen slot is saved and replaced
    // with the foreign pointer, its capacity given as both size fields.
    _MESSAGE* m = Make(call);
    const MsgBuffer own = m->buffer[buffer];
    m->buffer[buffer] = {pointer, capacity, capacity};
    // TaskSendWait returns this message when the supervisor replied. Any other result is reported
    // as -99, so a dropped request cannot pass as a refusal.
    const bool replied = TaskSendWait(port_, m) == m;
    const int32_t status = replied ? m->status : -99;
    // The message's own buffer goes back before MsgDelete, so the delete sees the buffer the
    // message was made with and never the foreign pointer.
    m->buffer[buffer] = own;
    MsgDelete(m);
    return status;
  }
  // A status-text request answered REQ_OK shows the supervisor survived the previous request.
  bool Serving() { return Send({CMD_STATUS_TEXT}).status == REQ_OK; }
};

// Every case must get its own status, leave the supervisor serving and leave the client's
// two-entry list untouched. The cart "Known" is written and played first so that reads and
// histories have something to work on.
TEST_F(HostileTest, AbsurdWordsGetAStatusAndChangeNothing) {
  Start();
  CartList* list = NewList();
  ASSERT_NE(list, nullptr);
  ASSERT_NE(NewCart(list, "kept"), nullptr);
  ASSERT_NE(NewCart(list, "kept too"), nullptr);
  ASSERT_EQ(Send({SV_CART_WRITE, L(list), 0, {}, "Known", "Music"}).secondary, 2) << Err();
  ASSERT_EQ(Send({SV_PLAY_RECORD, 0, 0, {}, "Known"}).status, REQ_OK);
  struct Case {
    const char* what;
    Call call;
    int32_t status;
  } cases[] = {
      {"entry base size beyond any memory", {SV_CART_ENTRY_NEW, L(list), 0, {kEntryNewCart, INTPTR_MAX}}, REQ_NO_MEMORY},
      {"entry base size past 32 bits", {SV_CART_ENTRY_NEW, L(list), 0, {kEntryNewCart, intptr_t{1} << 40}}, REQ_NO_MEMORY},
      {"entry base size of gigabytes", {SV_CART_ENTRY_NEW, L(list), 0, {kEntryNewCart, 0x7FFFFFFF}}, REQ_NO_MEMORY},
      {"entry size of a read", {SV_CART_READ, L(list), 0, {}, "Known", "Music", 0, INTPTR_MAX}, REQ_NO_MEMORY},
      {"free count that would wrap to 'all'", {SV_CART_ENTRIES_FREE, L(list), 0, {intptr_t{1} << 32}}, REQ_BAD_ARGUMENT},
      {"write count past 32 bits", {SV_CART_WRITE, L(list), 0, {}, "Known", "Music", 0, INTPTR_MIN}, REQ_BAD_ARGUMENT},
      {"search start at the end of the word", {SV_RECORD_SEARCH, 0, 0, {INTPTR_MAX, 5}, nullptr, "*"}, REQ_BAD_ARGUMENT},
      {"rotation position at the end of 32 bits", {SV_GROUP_NEXT_CART, 0, 0, {INT32_MAX}, nullptr, "Music"}, REQ_NOT_FOUND},
      {"counters the schedule would overflow", {SV_SCHEDULE_HOUR, L(list), 0, {1, 10, INTPTR_MAX}}, REQ_BAD_ARGUMENT},
      {"an hour past the day", {SV_SCHEDULE_HOUR, L(list), 0, {1, 1096}}, REQ_BAD_ARGUMENT},
      {"an hour before the day", {SV_SCHEDULE_HOUR, L(list), 0, {1, -1}}, REQ_BAD_ARGUMENT},
      {"a day whose minutes pass 32 bits", {SV_SCHEDULE_HOUR, L(list), 0, {1500000 * 8 + 1, 8}}, REQ_BAD_ARGUMENT},
      {"slot index past 32 bits", {SV_SLOT_ADDRESS, 0, 0, {intptr_t{1} << 33}}, REQ_BAD_ARGUMENT},
      {"a list word the supervisor does not hold", {SV_CART_ENTRY_NEW, L(list) + 8, 0, {kEntryNewCart, 0}}, REQ_BAD_ARGUMENT},
  };
  // Serving() is asserted rather than expected, because once the supervisor is down every later
  // case would fail for the same reason.
  for (const Case& c : cases) {
    EXPECT_EQ(Send(c.call).status, c.status) << c.what;
    ASSERT_TRUE(Serving()) << c.what << "\n" << Err();
    EXPECT_EQ(Count(list), 2) << c.what;
  }
  // Enumerations from a start that reads as a negative 32-bit word begin at the first name.
  EXPECT_EQ(Send({SV_ARTIST_NEXT, 0, 0, {0x80000000}, nullptr, nullptr, 64}).status, REQ_OK);
  EXPECT_EQ(Send({SV_TYPE_NEXT, 0, 0, {0xFFFFFFFF}, nullptr, nullptr, 64}).status, REQ_OK);
  ASSERT_TRUE(Serving()) << Err();
  // Reading "Known" into a new list still gives both entries, so no case changed the database
  // cart.
  CartList* back = NewList();
  EXPECT_EQ(Send({SV_CART_READ, L(back), 0, {}, "Known", "Music"}).secondary, 2);
  EXPECT_EQ(Stop(), 0) << Err();
}

// A read from the database that names no cart (and a list with no current cart) is refused as a
// missing identifier, not answered with whatever cart comes first.
TEST_F(HostileTest, AReadWithoutAnIdentifierIsAMissingIdentifier) {
  Start();
  CartList* list = NewList();
  ASSERT_NE(list, nullptr);
  ASSERT_NE(NewCart(list, "kept"), nullptr);
  ASSERT_EQ(Send({SV_CART_WRITE, L(list), 0, {}, "Known", "Music"}).secondary, 1) << Err();
  const struct {
    const char* what;
    Call call;
  } cases[] = {
      {"a database group", {SV_CART_READ, 0, 0, {}, "", "Music"}},
      {"the database by option", {SV_CART_READ, 0, 0, {0, 0, 0, SV_OPT_DATABASE}, ""}},
  };
  // Each case gets a fresh empty list in place of the call's list word. A count of 0 afterwards
  // shows that nothing was read into it.
  for (const auto& c : cases) {
    CartList* fresh = NewList();
    ASSERT_NE(fresh, nullptr);
    Call call = c.call;
    call.list = L(fresh);
    const Reply r = Send(call);
    EXPECT_EQ(r.status, REQ_BAD_ARGUMENT) << c.what;
    EXPECT_EQ(r.secondary, 0) << c.what;
    EXPECT_EQ(Count(fresh), 0) << c.what;
  }
  EXPECT_EQ(Stop(), 0) << Err();
}

// Each case points one buffer where the supervisor must not go. These are an unmapped low address,
// a static in this test process, an output area 16 bytes before the end of the first public area
// that claims almost 4 GiB, the anchor, and a 96-byte source running 48 bytes past
// kPublicRangeEnd. Each must get REQ_BAD_ARGUMENT and leave the supervisor serving.
TEST_F(HostileTest, BuffersOutsideThePublicMemoryAreRefused) {
  Start();
  static char local[64] = "Known";  // this process's own memory, not the station's
  struct Case {
    const char* what;
    Call call;
    int buffer;
    void* pointer;
    uint32_t capacity;
  } cases[] = {
      {"identifier in unmapped memory", {SV_CART_EXISTS}, 0, reinterpret_cast<void*>(0x1000), 64},
      {"identifier in the client's own memory", {SV_CART_EXISTS}, 0, local, sizeof local},
      {"output area far past its message", {SV_PLAY_HISTORY, 0, 0, {64}, "Known", nullptr, 32}, 2,
       reinterpret_cast<void*>(kFirstPublicBase + kFirstPublicSize - 16), 0xFFFFFFF0},
      {"output area in the anchor", {CMD_STATUS_TEXT}, 2, reinterpret_cast<void*>(kAnchorBase + 64), 256},
      {"slot source at the end of the range", {SV_SLOT_REPLACE, 0, 0, {0}, "x"}, 0,
       reinterpret_cast<void*>(kPublicRangeEnd - 48), 96},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SendWithBuffer(c.call, c.buffer, c.pointer, c.capacity), REQ_BAD_ARGUMENT) << c.what;
    ASSERT_TRUE(Serving()) << c.what << "\n" << Err();
  }
  EXPECT_EQ(Stop(), 0) << Err();
}

// A device, a FIFO and a directory each name no regular file. The read is answered REQ_OK with
// zero carts, and the list stays empty.
TEST_F(HostileTest, ACartPathThatIsNoPlainFileReadsNothing) {
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  Start();
  CartList* list = NewList();
  for (const std::string& path : {std::string("C::dev/zero"), Yaro(dir_ / "pipe"), Yaro(dir_)}) {
    const Reply r = Send({SV_CART_READ, L(list), 0, {}, path.c_str()});
    EXPECT_EQ(r.status, REQ_OK) << path;
    EXPECT_EQ(r.secondary, 0) << path;
    ASSERT_TRUE(Serving()) << path << "\n" << Err();
  }
  EXPECT_EQ(Count(list), 0);
  EXPECT_EQ(Stop(), 0) << Err();
}

TEST_F(HostileTest, AReplyPortThatIsNoPortIsNeverWrittenTo) {
  Start();
  static _PORT fake{};  // this process's memory: not a port of the runtime
  // The three reply ports are a zeroed static in this process, an address inside the first public
  // area, and a near-null pointer.
  for (_PORT* bogus : {&fake, reinterpret_cast<_PORT*>(kFirstPublicBase + 4096), reinterpret_cast<_PORT*>(0x10)}) {
    _MESSAGE* m = Make({SV_REGISTER, 0, 0, {5, 300}});
    m->reply_port = bogus;
    // MsgSend does not wait for a reply. Only the following Serving() shows whether the supervisor
    // dropped the message or fell over writing to the bogus port.
    ASSERT_NE(MsgSend(port_, m), nullptr);
    ASSERT_TRUE(Serving()) << Err();  // the message was dropped, not replied into the void
  }
  EXPECT_EQ(Stop(), 0) << Err();
}

// evil.cfg lies in the test directory, outside CART_INFO:, and ci/other.cfg lies inside it. Both
// carry a group and a CLI: block whose run line would create the marker file.
TEST_F(HostileTest, StationFilesStayInsideCartInfoAndOnlyTheStartUpScriptRunsPrograms) {
  const std::string marker = (dir_ / "ran").string();
  const std::string touch = "run " + Yaro("/usr/bin/touch") + " " + marker + "\n";
  WriteFile("evil.cfg", "Marvane ASC V1.0 SYSTEM\nTYPE CLI:\n" + touch + "_END\nTYPE GRUP\nNAME 0x1 {Evil}{}{}\n_END\n");
  WriteFile("ci/other.cfg", "Marvane ASC V1.0 SYSTEM\nTYPE GRUP\nNAME 0x1 {Other}{}{}\n_END\nTYPE CLI:\n" + touch + "_END\n");
  const std::string evil_before = ReadFile("evil.cfg");
  Start();
  // The group list's secondary word is the supervisor's own list pointer. GroupFindIn reads it
  // directly, so a later SV_READ_CONFIG_FILE shows its groups there without another request.
  auto* groups = reinterpret_cast<YaroList*>(Send({SV_GROUP_LIST}).secondary);
  ASSERT_NE(groups, nullptr);
  // Three paths are refused: an absolute path to evil.cfg, a relative path climbing out of
  // CART_INFO:, and a system file. None may be read.
  for (const std::string& path : {Yaro(dir_ / "evil.cfg"), std::string("../evil.cfg"), std::string("C::etc/passwd")}) {
    const Reply refused = Send({SV_READ_CONFIG_FILE, 0, 0, {}, path.c_str()});
    EXPECT_EQ(refused.status, REQ_BAD_ARGUMENT) << path;
    EXPECT_EQ(refused.secondary, 0) << path;
  }
  EXPECT_EQ(GroupFindIn(groups, "Evil"), nullptr);
  // Writing the station file afterwards must leave evil.cfg byte for byte as it was.
  EXPECT_EQ(Send({SV_WRITE_CONFIG_FILE}).secondary, 1);
  EXPECT_EQ(ReadFile("evil.cfg"), evil_before);

  // A plain name is read from CART_INFO:; its script block is passed over, and the station file
  // is still written to CART_INFO:station.cfg.
  const std::string other_before = ReadFile("ci/other.cfg");
  EXPECT_EQ(Send({SV_READ_CONFIG_FILE, 0, 0, {}, "other.cfg"}).secondary, 1);
  EXPECT_NE(GroupFindIn(groups, "Other"), nullptr);
  EXPECT_EQ(Send({SV_WRITE_CONFIG_FILE}).secondary, 1);
  EXPECT_EQ(ReadFile("ci/other.cfg"), other_before);
  EXPECT_NE(ReadFile("ci/station.cfg").find("{Other}"), std::string::npos);
  // The pause gives any started touch time to create the marker before its absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(marker)) << "a program was started from a station file";
  EXPECT_EQ(Stop(), 0) << Err();
}

// The script asks for 999999999 cart and 2147483647 artist index entries. The status text shows
// them clamped to 500000 and 200000, and the error log names the cart clamp.
TEST_F(HostileTest, IndexSizesBeyondTheMachineAreClampedAndTheStationStarts) {
  WriteFile("MARVANE3.cfg",
            "Marvane ASC V1.0\nTYPE CLI:\nindexsize_cart 999999999\nindexsize_artist 2147483647\n_END\n"
            "TYPE CIDX\nCART 3 {Early}\n_END\n");
  Start();
  const std::string status = Send({CMD_STATUS_TEXT, 0, 0, {}, nullptr, nullptr, 256}).out;
  EXPECT_NE(status.find("CartIndex 500000 Used"), std::string::npos) << status;
  EXPECT_NE(status.find("ArtistIndex 200000 Used"), std::string::npos) << status;
  EXPECT_NE(Err().find("indexsize_cart 999999999 too large, using 500000"), std::string::npos) << Err();
  EXPECT_EQ(Stop(), 0) << Err();
}

// An empty [Assigns] section is loaded into the registry, leaving CART_INFO: unassigned. Only a
// station.cfg is copied into a CartInfo directory under the test directory.
TEST_F(HostileTest, AFirstStartKeepsTheStationInItsOwnDirectory) {
  // No assigns at all: a new station, started in a directory of its own.
  std::ofstream(dir_ / "registry") << "[Assigns]\n";
  ASSERT_GE(FileRegistryLoad(), 0);
  std::filesystem::create_directories(dir_ / "CartInfo");
  std::filesystem::copy_file(dir_ / "ci" / "station.cfg", dir_ / "CartInfo" / "station.cfg");
  Start();
  CartList* list = NewList();
  NewCart(list, "Home");
  EXPECT_EQ(Send({SV_CART_WRITE, L(list), 0, {}, "Home", "Music"}).secondary, 1) << Err();
  EXPECT_EQ(Stop(), 0) << Err();
  // The database is created in that CartInfo directory. CART_INFO: is then assigned to it in
  // runtime form, with a trailing backslash.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "CartInfo" / "MARVANE3.db")) << Err();
  char path[kPathBufferSize] = "CART_INFO:";
  ASSERT_NE(FileAssignGet(path), nullptr);
  EXPECT_EQ(std::string(path), Yaro(dir_) + "/CartInfo\\");
}

// Err() is read after Stop(), so the whole start-up log is there. Its Mem line must equal
// SystemInfoGet's physical total and its Processor line the CPU family from /proc/cpuinfo. No "Mem
// -" line may appear.
TEST_F(HostileTest, StartUpShowsTheMachinesTrueFigures) {
  Start();
  EXPECT_EQ(Stop(), 0);
  TagItem info[] = {{SYSINFO_PHYS_TOTAL, 0}, {TAG_DONE, 0}};
  SystemInfoGet(info);
  EXPECT_NE(Err().find("Mem " + std::to_string(info[0].value) + "\n"), std::string::npos) << Err();
  std::ifstream cpuinfo("/proc/cpuinfo");
  unsigned family = 0;
  // The loop stops at the first blank line, so only the first processor's block is read. Lines
  // that do not match leave family unchanged, and the blanks in the format also match a tab before
  // the colon.
  for (std::string line; std::getline(cpuinfo, line) && !line.empty();) std::sscanf(line.c_str(), "cpu family : %u", &family);
  EXPECT_NE(Err().find("Processor " + std::to_string(family) + "\n"), std::string::npos) << Err();
  EXPECT_EQ(Err().find("Mem -"), std::string::npos);
}

}  // namespace
