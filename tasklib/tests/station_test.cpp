// The client calls against a stand-in supervisor running as a process of its own.

#include "testsupport/child.h"
#include "station_codes.h"
#include "tasklib/cart_commands.h"
#include "tasklib/request.h"
#include "tasklib/station.h"
#include "tasklib/task.h"
#include "tasklib/time_values.h"
#include "yaro_nt.h"

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

class Station : public testing::Test {
 protected:
  void SetUp() override {
    supervisor_ = std::make_unique<testsupport::Child>(std::vector<std::string>{TEST_STATION_PROGRAM, "supervisor"});
    ASSERT_TRUE(supervisor_->started());
    // On failure the supervisor's error output is shown.
    ASSERT_NE(testsupport::AwaitPort(kSupervisorPortName), nullptr) << supervisor_->Err();
  }
  void TearDown() override {
    // Quit is sent only while the port exists. ATaskWithoutSupervisorStopsQuietly has already
    // stopped the supervisor.
    if (_PORT* port = PortFind(kSupervisorPortName)) {
      TaskRequest(port, nullptr, CMD_QUIT, nullptr, 0, 0, 0, 0);
      EXPECT_EQ(supervisor_->Wait(), 0) << supervisor_->Err();
    }
    for (void* block : blocks_) MemFree(block);
  }

  // Builds a cart in one cleared public block owned by no task. The CartEntry comes first, with
  // its audio and play pointers aimed at its own embedded blocks, and kCartUserFields user fields
  // follow at offset kCartEntryBaseMin. The block stays in blocks_ until TearDown.
  CartEntry* NewCart(const char* handler, uint32_t flags) {
    const size_t size = kCartEntryBaseMin + kCartUserFields * sizeof(CartUserField);
    auto* base = static_cast<uint8_t*>(MemAlloc(OWNER_NONE, 0, static_cast<long>(size), MEMF_PUBLIC | MEMF_CLEAR));
    blocks_.push_back(base);
    auto* cart = reinterpret_cast<CartEntry*>(base);
    cart->audio = &cart->audio_block;
    cart->play = &cart->play_block;
    cart->user_fields = reinterpret_cast<CartUserField*>(base + kCartEntryBaseMin);
    cart->user_field_count = kCartUserFields;
    // Copying at most size - 1 bytes keeps the last byte at the zero MEMF_CLEAR left, so the name
    // is always terminated.
    std::strncpy(cart->audio->handler, handler, sizeof cart->audio->handler - 1);
    cart->flags = flags;
    return cart;
  }

  // The words of the audio-handler request the stand-in saw last.
  _MESSAGE LastRequest() {
    _MESSAGE* query = MsgCreate(MSG_REQUEST, 0, 0, 0, 0);
    query->command = kQueryLastRequest;
    EXPECT_EQ(TaskSendWaitSupervisor(query), query);
    _MESSAGE words = *query;
    MsgDelete(query);
    return words;
  }

  std::string LastText() {
    _MESSAGE* query = MsgCreate(MSG_REQUEST, 0, 0, 256, 0);
    query->command = kQueryLastText;
    EXPECT_EQ(TaskSendWait(PortFind(kSupervisorPortName), query), query);
    // Buffer 2, 256 bytes, holds the last text command. It is copied into the string before the
    // message is freed.
    std::string text = static_cast<const char*>(query->buffer[2].pointer);
    MsgDelete(query);
    return text;
  }

  std::unique_ptr<testsupport::Child> supervisor_;
  std::vector<void*> blocks_;
};

TEST_F(Station, LooksUpGroupsHandlersAndMediaFollowingAliases) {
  // Names are matched regardless of case ("MUSIC" finds "Music"), and aliases are followed through
  // chains. "Self" and "A" find nothing.
  EXPECT_EQ(GroupFind("Music"), nullptr);  // nothing known before connecting
  ASSERT_EQ(SupervisorConnect(), 1);
  GroupRecord* music = GroupFind("MUSIC");
  ASSERT_NE(music, nullptr);
  EXPECT_STREQ(music->name, "Music");
  EXPECT_EQ(GroupFind("oldmusic"), music);
  EXPECT_EQ(GroupFind("Deep"), music);  // an alias of an alias
  EXPECT_EQ(GroupFind("Self"), nullptr);
  EXPECT_EQ(GroupFind("A"), nullptr);
  EXPECT_EQ(GroupFind("Nothing"), nullptr);

  HandlerRecord* echo = HandlerFind("echo_ah");
  ASSERT_NE(echo, nullptr);
  // The echo handler runs on the supervisor's own port.
  EXPECT_EQ(echo->port, PortFind(kSupervisorPortName));
  EXPECT_EQ(HandlerFind("NONE_AH"), nullptr);

  // The mask changes the outcome per name. "Hidden" is found with 0 and 0x101 but not 0x1, and
  // "Alias" reaches "Studio" with 0 but not with 0x2, just as "Studio" itself is not found with
  // 0x2.
  struct MediaCase {
    const char* name;
    uint32_t mask;
    const char* found;  // null: nothing
  } cases[] = {
      {"studio", 0, "Studio"}, {"ALIAS", 0, "Studio"},     {"Loop1", 0, nullptr},
      {"Hidden", 0, "Hidden"}, {"Hidden", 0x1, nullptr},   {"Hidden", 0x101, "Hidden"},
      {"Studio", 0x2, nullptr}, {"Rec", 0x3, "Rec"},       {"Alias", 0x2, nullptr},
      {"missing", 0, nullptr},
  };
  for (const MediaCase& c : cases) {
    MediaRecord* media = MediaFind(echo, c.name, c.mask);
    if (c.found) {
      ASSERT_NE(media, nullptr) << c.name << " mask " << c.mask;
      EXPECT_STREQ(media->name, c.found) << c.name;
    } else {
      EXPECT_EQ(media, nullptr) << c.name << " mask " << c.mask;
    }
  }
}

TEST_F(Station, RequestsCrossProcessesAndReportFailures) {
  _PORT* supervisor = PortFind(kSupervisorPortName);
  intptr_t result = -7;
  // With a result pointer, TaskRequest returns REQ_OK and stores the answer's secondary there.
  // Without one, the secondary is the return value, 2 here. The registry query's mask of 3 holds
  // the bits 1 and 2 that the two registrations returned.
  EXPECT_EQ(TaskRequest(supervisor, &result, SV_REGISTER, nullptr, 5, 0, 0, 0), REQ_OK);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(TaskRequest(supervisor, nullptr, SV_REGISTER, nullptr, 3, 8, 0, 0), 2);  // no result: secondary
  EXPECT_EQ(TaskRequest(supervisor, &result, 0x5555, nullptr, 0, 0, 0, 0), REQ_UNKNOWN_SUPERVISOR);
  EXPECT_EQ(TaskRequest(supervisor, &result, kQueryRegistry, nullptr, 0, 0, 0, 0), REQ_OK);
  EXPECT_EQ(result, 3);

  result = -7;
  // With no port, nothing is sent, the call returns -1 and the result is zeroed.
  EXPECT_EQ(TaskRequest(nullptr, &result, SV_REGISTER, nullptr, 0, 0, 0, 0), -1);  // no port at all
  EXPECT_EQ(result, 0);

  // A prepared message with an output buffer, to the supervisor by port 0.
  _MESSAGE* status = MsgCreate(MSG_REQUEST, 0, 0, 256, 0);
  status->command = CMD_STATUS_TEXT;
  ASSERT_EQ(TaskSendWait(nullptr, status), status);
  EXPECT_STREQ(static_cast<const char*>(status->buffer[2].pointer), "Marvane SUPERVISOR V3.57 stand-in");
  EXPECT_EQ(status->secondary, 34);
  MsgDelete(status);

  // Both tasks read the same station clock.
  const int64_t set_to = 1298980800000;  // 1 March 2011, around noon everywhere
  ASSERT_EQ(YaroClockSet(set_to, 1.0), 0);
  EXPECT_EQ(TaskRequest(supervisor, &result, kQueryToday, nullptr, 0, 0, 0, 0), REQ_OK);
  EXPECT_EQ(result, TimeNow().day);
  EXPECT_NEAR(static_cast<double>(result), DayNumber(2011, 3, 1), 1);
  YaroClockReset();
}

TEST_F(Station, CartCommandsGoToTheCartsOwnHandler) {
  ASSERT_EQ(SupervisorConnect(), 1);
  CartEntry* cart = NewCart("ECHO_AH", 0);
  cart->play_bus = 0x20000;
  EXPECT_EQ(CartSeek(cart, 1500), 10);
  EXPECT_EQ(cart->handler, HandlerFind("ECHO_AH"));  // bound on first use
  _MESSAGE seen = LastRequest();
  EXPECT_EQ(seen.secondary, AH_SEEK);
  EXPECT_EQ(seen.object, reinterpret_cast<intptr_t>(cart));
  EXPECT_EQ(seen.argument[0], 1500);

  EXPECT_EQ(CartLength(cart), kEchoLength);
  EXPECT_EQ(CartStart(cart), 1);
  seen = LastRequest();
  EXPECT_EQ(seen.secondary, AH_PLAY);
  // Start passes play_bus in a0, and set-level puts the two levels in a1 and a3.
  EXPECT_EQ(seen.argument[0], 0x20000);

  EXPECT_EQ(CartSetLevel(cart, -256, -512), 1);
  seen = LastRequest();
  EXPECT_EQ(seen.secondary, AH_SET_LEVEL);
  EXPECT_EQ(seen.argument[1], -256);
  EXPECT_EQ(seen.argument[3], -512);

  CartStop(cart);
  EXPECT_EQ(LastRequest().secondary, AH_STOP);
  // With CART_RECORD set, stop and bus routing send their record variants.
  cart->flags |= CART_RECORD;
  CartStop(cart);
  EXPECT_EQ(LastRequest().secondary, AH_RECORD_STOP);
  CartBusRoute(cart, 1, 2);
  EXPECT_EQ(LastRequest().secondary, AH_BUS_ROUTE_RECORD);

  // A handler that does not exist, or runs nowhere: nothing is sent.
  for (const char* name : {"NOPE_AH", kDefaultHandlerName}) {
    CartEntry* lost = NewCart(name, 0);
    intptr_t result = -7;
    EXPECT_EQ(TaskRequest(nullptr, &result, AH_SEEK, lost, 5, 0, 0, 0), -1) << name;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(CartLength(lost), -1) << name;
    EXPECT_EQ(CartStart(lost), 0) << name;
    EXPECT_EQ(TaskSendWaitCart(lost, nullptr), nullptr);
    EXPECT_EQ(LastRequest().secondary, AH_BUS_ROUTE_RECORD) << name;
  }
  // An empty handler name means the default handler.
  EXPECT_EQ(CartHandlerBind(NewCart("", 0)), HandlerFind(kDefaultHandlerName));
}

TEST_F(Station, NotesSendTheirCommandTextInsteadOfPlaying) {
  ASSERT_EQ(SupervisorConnect(), 1);
  CartEntry* note = NewCart("ECHO_AH", CART_INFO | CART_LINK);
  std::snprintf(note->user_fields[kUserFieldCommand].value, sizeof note->user_fields[kUserFieldCommand].value, "%s:FailSafe=ON", kSupervisorPortName);
  EXPECT_EQ(CartStart(note), 1);
  EXPECT_TRUE(note->flags & CART_STARTED);
  EXPECT_GT(note->start.day, 700000);
  EXPECT_EQ(LastText(), "FailSafe=ON");
  EXPECT_EQ(LastRequest().secondary, 0);  // no audio request was sent
  // The text message comes back to the sender's port, replied.
  _MESSAGE* back = MsgGet(nullptr, nullptr, MSGC_REPLIED | uint32_t{MSG_TEXT_COMMAND}, nullptr, 0);
  ASSERT_NE(back, nullptr);
  MsgDelete(back);

  // A group header starts without an audio request. Its state turns from end-handled and cued to
  // playing and cued, and the note started above is also marked playing.
  CartEntry* header = NewCart("ECHO_AH", CART_KIND_GROUP_HEADER);
  header->audio_state = CART_STATE_END_HANDLED | CART_STATE_CUED;
  EXPECT_EQ(CartStart(header), 1);
  EXPECT_TRUE(header->flags & CART_STARTED);
  EXPECT_EQ(header->audio_state, CART_STATE_PLAYING | CART_STATE_CUED);  // playing, end not yet handled
  EXPECT_TRUE(note->audio_state & CART_STATE_PLAYING);
  EXPECT_EQ(LastRequest().secondary, 0);

  const std::string long_name = std::string(32, 'p') + ":text";
  for (const char* command : {"no colon here", ":no name", "Nobody Home:x", long_name.c_str(), ""})
    EXPECT_EQ(CommandTextSend(command), 0) << command;
  EXPECT_EQ(LastText(), "FailSafe=ON");
}

TEST_F(Station, ATaskStartsRegistersTicksAndStopsInOrder) {
  // The child is started with its name and TIMER=20, then polled up to 2000 times at 10 ms
  // intervals. It must register as mask 1 and tick at least three times.
  testsupport::Child task({TEST_STATION_PROGRAM, "NAME=Fake Task", "TIMER=20"});
  _PORT* port = testsupport::AwaitPort("Fake Task");
  ASSERT_NE(port, nullptr) << task.Err();
  _PORT* supervisor = PortFind(kSupervisorPortName);
  intptr_t registered = 0;
  for (int i = 0; i < 2000 && registered == 0; ++i) {
    TaskRequest(supervisor, &registered, kQueryRegistry, nullptr, 0, 0, 0, 0);
    if (!registered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(registered, 1);

  intptr_t ticks = 0;
  for (int i = 0; i < 2000 && ticks < 3; ++i) {
    ASSERT_EQ(TaskRequest(port, &ticks, kQueryTicks, nullptr, 0, 0, 0, 0), REQ_OK);
    if (ticks < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(ticks, 3);

  intptr_t result = 0;
  // The task answers unknown commands with REQ_UNKNOWN_TASK, takes a text command, and exits 0 on
  // CMD_QUIT.
  EXPECT_EQ(TaskRequest(port, &result, 0x4444, nullptr, 0, 0, 0, 0), REQ_UNKNOWN_TASK);
  EXPECT_EQ(CommandTextSend("Fake Task:hello there"), 1);
  EXPECT_EQ(TaskRequest(port, &result, CMD_QUIT, nullptr, 0, 0, 0, 0), REQ_OK);
  EXPECT_EQ(task.Wait(), 0);

  intptr_t lists_closed = 0;
  _MESSAGE* query = MsgCreate(MSG_REQUEST, 0, 0, 0, 0);
  query->command = kQueryRegistry;
  ASSERT_EQ(TaskSendWait(supervisor, query), query);
  // After the task quits, the registry is empty again. a1 holds the bit 1 it gave back and a0
  // counts one list closed.
  EXPECT_EQ(query->secondary, 0);     // unregistered
  EXPECT_EQ(query->argument[1], 1);   // with its own bit
  lists_closed = query->argument[0];
  MsgDelete(query);
  EXPECT_EQ(lists_closed, 1);

  const std::string err = task.Err();
  for (const char* line : {"tasklib_test_station: arg <NAME=Fake Task>\n", "tasklib_test_station: arg <TIMER=20>\n",
                           "Fake Task: started\n",
                           "Fake Task: text <hello there>\n", "Fake Task: stopping\n", "Fake Task: Finish Cleanup\n"})
    EXPECT_NE(err.find(line), std::string::npos) << line << "in:\n" << err;
  // The stopping line must come before the cleanup line, not merely both appear.
  EXPECT_LT(err.find("stopping"), err.find("Finish Cleanup"));
}

TEST_F(Station, ATaskWithoutSupervisorStopsQuietly) {
  // The supervisor is stopped first. The lone task then ends with code 0 and writes the cleanup
  // line but never "started". TearDown finds no port and skips its quit.
  TaskRequest(PortFind(kSupervisorPortName), nullptr, CMD_QUIT, nullptr, 0, 0, 0, 0);
  ASSERT_EQ(supervisor_->Wait(), 0);
  testsupport::Child task({TEST_STATION_PROGRAM, "NAME=Lonely Task"});
  EXPECT_EQ(task.Wait(), 0);
  EXPECT_NE(task.Err().find("Finish Cleanup"), std::string::npos) << task.Err();
  EXPECT_EQ(task.Err().find("started"), std::string::npos) << task.Err();
}

}  // namespace
