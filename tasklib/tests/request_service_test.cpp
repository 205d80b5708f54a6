// The request service: the checks a route's words, buffers and object get before its handler
// runs, the answers of unknown and refused requests, and the bounded buffer texts.

#include "tasklib/request_service.h"

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// Each handler gets this state: served counts the handler runs, and live_object is the one object
// that ObjectLive accepts.
struct Counter {
  int served = 0;
  intptr_t live_object = 0;
};

// The cases expect this answer to leave secondary at 7 and status at 0, which tells a served
// request apart from the 99s that the loop presets.
void Serve(Counter& c, _MESSAGE* m) {
  ++c.served;
  RequestAnswer(m, 7, 0);
}

// This answers 8 instead of 7, so a case can tell which handler ran. Its route sets the fourth
// field, and for that route the case "handler replies" expects TASK_MSG_DONE instead of
// TASK_MSG_REPLY.
void ServeAndReply(Counter& c, _MESSAGE* m) {
  ++c.served;
  RequestAnswer(m, 8, 0);
}

// A null object is refused outright, so even a Counter whose live_object is 0 never lets a missing
// object through.
bool ObjectLive(Counter& c, intptr_t object) { return object && object == c.live_object; }

// The commands of the five routes. The code 0x999 used in the cases matches none of them and so
// draws the unknown answer.
constexpr uint32_t kPlain = 0x100, kWords = 0x101, kExtra = 0x102, kObject = 0x103, kItself = 0x104;
// Both codes differ from 0 and from the preset 99, so a status check shows which path wrote it.
constexpr int32_t kUnknown = 11, kRefused = -3;

// Each route gives a command, its handler and a mask of the words the handler reads. RW_A0 and
// RW_A3 are argument words 0 and 3, RW_E4 and RW_E5 are extra[0] and extra[1], and RW_OBJECT is
// the object. Only masked words are checked: the case "word 1 not read" puts 2^32 in word 1 of
// kWords and the handler still runs.
const RequestRoute<Counter> kRoutes[] = {
    {kPlain, Serve, 0},
    {kWords, Serve, RW_A0 | RW_A3},
    {kExtra, Serve, RW_E4 | RW_E5},
    {kObject, Serve, RW_OBJECT},
    {kItself, ServeAndReply, RW_A1, true},
};

// Owns one MSG_REQUEST message and deletes it on scope exit. In the tests below the n-th size
// gives buffer[n] that capacity, as Message(c.extent, 0, 0, 0) fills buffer 0 and Message(0, 0, 6,
// 0) gives buffer 2 a capacity of 6.
struct Message {
  Message() : m(MsgCreate(MSG_REQUEST, 0, 0, 0, 0)) {}
  Message(uint32_t a, uint32_t b, uint32_t c, uint32_t d) : m(MsgCreate(MSG_REQUEST, a, b, c, d)) {}
  ~Message() { MsgDelete(m); }
  _MESSAGE* m;
};

TEST(RequestService, ChecksWhatEachRouteReadsBeforeItsHandlerRuns) {
  // A word passes when it lies in [INT32_MIN, UINT32_MAX], so it fits either 32-bit reading. These
  // two values are one step outside each end, and the boundary cases sit exactly on the ends.
  constexpr intptr_t kTooLarge = intptr_t{UINT32_MAX} + 1;
  constexpr intptr_t kTooSmall = intptr_t{INT32_MIN} - 1;
  struct Case {
    const char* what;
    uint32_t command;
    int argument;  // the word damaged: 0-3 argument words, 4-5 extra words, -1 none
    intptr_t value;
    intptr_t object;
    bool object_service;  // the service has an object check
    int32_t status;
    intptr_t secondary;
    int result;
    int served;
  };
  // Every refused or unknown case expects secondary 0 and the service's status code, overwriting
  // the presets. For example, "word 0 too large" puts 2^32 in argument[0], gets status kRefused
  // and secondary 0, and leaves served at 0. "handler replies, word refused" shows the checks run
  // even for a route whose handler replies itself.
  const Case cases[] = {
      {"unknown code", 0x999, -1, 0, 0, true, kUnknown, 0, TASK_MSG_REPLY, 0},
      {"no words read", kPlain, 0, kTooLarge, 0, true, 0, 7, TASK_MSG_REPLY, 1},
      {"word 0 at the unsigned top", kWords, 0, intptr_t{UINT32_MAX}, 0, true, 0, 7, TASK_MSG_REPLY, 1},
      {"word 3 at the signed bottom", kWords, 3, intptr_t{INT32_MIN}, 0, true, 0, 7, TASK_MSG_REPLY, 1},
      {"word 0 too large", kWords, 0, kTooLarge, 0, true, kRefused, 0, TASK_MSG_REPLY, 0},
      {"word 3 too small", kWords, 3, kTooSmall, 0, true, kRefused, 0, TASK_MSG_REPLY, 0},
      {"word 1 not read", kWords, 1, kTooLarge, 0, true, 0, 7, TASK_MSG_REPLY, 1},
      {"extra word 4 too large", kExtra, 4, kTooLarge, 0, true, kRefused, 0, TASK_MSG_REPLY, 0},
      {"extra word 5 too small", kExtra, 5, INTPTR_MIN, 0, true, kRefused, 0, TASK_MSG_REPLY, 0},
      {"extra word 5 sound", kExtra, 5, -1, 0, true, 0, 7, TASK_MSG_REPLY, 1},
      {"object held", kObject, -1, 0, 0x1234, true, 0, 7, TASK_MSG_REPLY, 1},
      {"object not held", kObject, -1, 0, 0x4321, true, kRefused, 0, TASK_MSG_REPLY, 0},
      {"object without a check", kObject, -1, 0, 0x1234, false, kRefused, 0, TASK_MSG_REPLY, 0},
      {"handler replies", kItself, -1, 0, 0, true, 0, 8, TASK_MSG_DONE, 1},
      {"handler replies, word refused", kItself, 1, kTooSmall, 0, true, kRefused, 0, TASK_MSG_REPLY, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The service is built fresh each time, so object_sound is set only for cases with an object
    // check. Without it, "object without a check" is refused even with the live object.
    RequestService<Counter> service{kRoutes, kUnknown, kRefused};
    if (c.object_service) service.object_sound = ObjectLive;
    // 0x1234 is the live object, so "object held" passes and 0x4321 is refused.
    Counter counter{0, 0x1234};
    Message message;
    _MESSAGE* m = message.m;
    m->command = c.command;
    m->object = c.object;
    // Presetting 99 makes each expectation prove the service wrote status and secondary, 0
    // included.
    m->secondary = 99;
    m->status = 99;
    // Indexes 0-3 land in argument[] and 4-5 in extra[0] and extra[1]; -1 touches neither.
    if (c.argument >= 0 && c.argument < 4) m->argument[c.argument] = c.value;
    if (c.argument >= 4) m->extra[c.argument - 4] = c.value;
    EXPECT_EQ(RequestServe(service, counter, m), c.result);
    EXPECT_EQ(m->status, c.status);
    EXPECT_EQ(m->secondary, c.secondary);
    EXPECT_EQ(counter.served, c.served);
  }
}

TEST(RequestService, RefusesBuffersOutsideThePublicMemoryWhenAsked) {
  Counter counter;
  char local[16] = "outside";
  struct Case {
    const char* what;
    // A buffer_max of 0 turns the buffer check off, as the case "buffers not checked" accepts a
    // stack buffer. Otherwise a public buffer passes while its size is at most the limit: 64
    // passes with 64 and is refused with 63.
    uint64_t buffer_max;
    bool local_buffer;
    uint32_t size;
    int32_t status;
  };
  const Case cases[] = {
      {"public buffer", 1024, false, 64, 0},
      {"public buffer at the limit", 64, false, 64, 0},
      {"public buffer beyond the limit", 63, false, 64, kRefused},
      {"buffer in the task's own memory", 1024, true, 0, kRefused},
      {"buffers not checked", 0, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RequestService<Counter> service{kRoutes, kUnknown, kRefused, c.buffer_max};
    Message message(0, c.size, 0, 0);
    _MESSAGE* m = message.m;
    m->command = kPlain;
    // Points buffer 0 at the 16-byte stack array, which is not public memory.
    if (c.local_buffer) m->buffer[0] = {local, sizeof local, sizeof local};
    RequestServe(service, counter, m);
    EXPECT_EQ(m->status, c.status);
    // The message is then deleted with no pointer to the stack array left in it.
    m->buffer[0] = {};
  }
}

// Text stops at the first NUL, at the buffer's length or at max, whichever comes first. For
// example, "longer than the limit" has 8 bytes and max 3, giving "ABC". The array form is handed
// max + 1 bytes, which leaves room for those three characters and a NUL.
TEST(RequestService, ReadsBufferTextsWithinTheBufferAndTheLimit) {
  struct Case {
    const char* what;
    const char* bytes;
    uint32_t extent;  // length and capacity of the buffer
    size_t max;
    std::string text;
  };
  const Case cases[] = {
      {"text and NUL", "GROUP\0rest", 10, 255, "GROUP"},
      {"no NUL inside the buffer", "ABCDEFGH", 4, 255, "ABCD"},
      {"longer than the limit", "ABCDEFGH", 8, 3, "ABC"},
      {"empty text", "\0ABC", 4, 255, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Message message(c.extent, 0, 0, 0);
    std::memcpy(message.m->buffer[0].pointer, c.bytes, c.extent);
    EXPECT_EQ(RequestBufferText(message.m, 0, c.max), c.text);
    char out[256];
    ASSERT_EQ(RequestBufferText(message.m, 0, out, c.max + 1), out);
    EXPECT_EQ(std::string(out), c.text);
  }
  // A message made with no sizes has no buffers to read. Indexes 7 and -1 are outside the buffers,
  // so the string form gives "" and the array form gives nullptr and leaves out unchanged.
  Message none;
  char out[8] = "kept";
  EXPECT_EQ(RequestBufferText(none.m, 0, 255), "");
  EXPECT_EQ(RequestBufferText(none.m, 7, 255), "");
  EXPECT_EQ(RequestBufferText(none.m, -1, out, sizeof out), nullptr);
  EXPECT_EQ(RequestBufferText(none.m, 1, out, sizeof out), nullptr);
  EXPECT_STREQ(out, "kept");
}

// Buffer 2 has a capacity of 6. A text write needs its length plus the NUL to fit, so "SIXSIX"
// needs 7 and fails while "FIVE5" needs 6 and fits. A raw write sets the length to its byte count,
// 2 here, and 7 bytes fail. Buffer 0 has no capacity and index 4 is outside the buffers.
TEST(RequestService, WritesBuffersOnlyWithinTheirCapacity) {
  Message message(0, 0, 6, 0);
  _MESSAGE* m = message.m;
  EXPECT_FALSE(RequestBufferTextWrite(m, 2, "SIXSIX"));  // its NUL does not fit
  EXPECT_EQ(m->buffer[2].length, 6u);
  EXPECT_TRUE(RequestBufferTextWrite(m, 2, "FIVE5"));
  EXPECT_STREQ(static_cast<const char*>(m->buffer[2].pointer), "FIVE5");
  EXPECT_EQ(m->buffer[2].length, 6u);
  EXPECT_TRUE(RequestBufferWrite(m, 2, "AB", 2));
  EXPECT_EQ(m->buffer[2].length, 2u);
  EXPECT_FALSE(RequestBufferWrite(m, 2, "ABCDEFG", 7));
  EXPECT_FALSE(RequestBufferWrite(m, 0, "A", 1));  // no buffer given
  EXPECT_FALSE(RequestBufferTextWrite(m, 4, "A"));
}

TEST(RequestService, KnowsOnlyTheRuntimesPorts) {
  // PortFind(nullptr) yields the calling process's own port. A zeroed _PORT that the runtime never
  // made is not known, and neither is null.
  _PORT* own = PortFind(nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(RequestPortKnown(own));
  _PORT fake{};
  EXPECT_FALSE(RequestPortKnown(&fake));
  EXPECT_FALSE(RequestPortKnown(nullptr));
}

}  // namespace
