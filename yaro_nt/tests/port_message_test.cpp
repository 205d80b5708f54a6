/*
 * Tests ports and messages together: named and per-thread task ports, the fixed port table, and
 * message creation, sending, selection, replies and waits. Every thread has its own task port,
 * which PortFind(nullptr) returns and PortCreate with no name reuses. Sending queues a message on
 * a port, MsgGet takes the first one that matches a filter, and MsgReply returns a message to its
 * reply port or frees it. Helper threads act as servers, so the reply waits are checked while
 * other messages keep arriving.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pool_stats.h"
#include "yaro_nt.h"

namespace {

TEST(Port, FindByExactNameOnly) {
  _PORT* port = PortCreateType(0, 0, 0, "Station Supervisor");
  ASSERT_NE(port, nullptr);
  // Lookup is exact and case-sensitive: neither a different case nor a prefix matches.
  EXPECT_EQ(PortFind("Station Supervisor"), port);
  EXPECT_EQ(PortFind("station supervisor"), nullptr);
  EXPECT_EQ(PortFind("Station"), nullptr);
  PortDelete(port);
  EXPECT_EQ(PortFind("Station Supervisor"), nullptr);
}

TEST(Port, TaskPortIsReusedWithItsOpenCount) {
  _PORT* task = PortFind(nullptr);
  ASSERT_NE(task, nullptr) << "loading the runtime made this thread's task port";
  // open_count is a uint8_t. A second PortCreate with no name on this thread returns the existing
  // task port and raises the count, and PortDelete lowers it again but leaves the port in use.
  const uint8_t opened = task->open_count;
  EXPECT_EQ(PortCreate(0, 0, nullptr), task);
  EXPECT_EQ(task->open_count, opened + 1);
  PortDelete(task);
  EXPECT_EQ(task->open_count, opened);
  EXPECT_TRUE(task->flags & PORTF_IN_USE);
  // A new thread gets its own task port, and on that thread PortFind(nullptr) then returns it.
  std::thread([&] {
    _PORT* other = PortCreate(0, 0, "second thread");
    EXPECT_NE(other, task);
    EXPECT_EQ(PortFind(nullptr), other);
    PortDelete(other);
  }).join();
}

TEST(Port, NamesAreCutAndCanBeChanged) {
  // The 32-character name is cut to 31 characters, so a lookup by the full name fails.
  _PORT* port = PortCreateType(0, 0, 0, "0123456789012345678901234567890X");
  ASSERT_NE(port, nullptr);
  EXPECT_STREQ(port->name, "0123456789012345678901234567890");
  EXPECT_EQ(port->name_ptr, port->name);
  EXPECT_EQ(PortFind("0123456789012345678901234567890X"), nullptr);
  // PortSetName returns 1 on a live port; a null name clears the name. After PortDelete,
  // PortSetName returns 0 and PortSignal returns -1.
  EXPECT_EQ(PortSetName(port, "Renamed"), 1);
  EXPECT_EQ(PortFind("Renamed"), port);
  EXPECT_EQ(PortSetName(port, nullptr), 1);
  EXPECT_EQ(port->name[0], '\0');
  PortDelete(port);
  EXPECT_EQ(PortSetName(port, "gone"), 0);
  EXPECT_EQ(PortSignal(port, 1), -1);
}

TEST(Port, TableHoldsTwoHundredFiftySixAndNextWalksDownNamedOnes) {
  int named_before = 0;
  for (_PORT* p = PortNext(nullptr); p; p = PortNext(p)) ++named_before;
  std::vector<_PORT*> ports;
  // Keeps creating ports until PortCreateType fails, which means the table is full.
  for (;;) {
    std::string name = "p";
    name += std::to_string(ports.size());
    _PORT* port = PortCreateType(0, 0, 0, name.c_str());
    if (!port) break;
    ports.push_back(port);
  }
  int in_use = 0;
  for (_PORT* p = PortNext(nullptr); p; p = PortNext(p)) ++in_use;
  EXPECT_EQ(in_use, named_before + static_cast<int>(ports.size()));
  // Records already taken: the named ones counted before, this thread's task port, and any
  // unnamed port a killed peer left behind until the next attach clears it.
  EXPECT_GE(ports.size(), 250u - named_before);
  // The table has 256 records. If only this thread's task port is taken besides the named ones,
  // 255 - named_before can still be created; the lower bound allows for up to five stale unnamed
  // ports.
  EXPECT_LE(ports.size(), 255u - named_before);
  EXPECT_EQ(PortCreateType(0, 0, 0, "one too many"), nullptr);
  // The port created last holds the highest index, and PortNext starts from the top.
  EXPECT_EQ(PortNext(nullptr), ports.back()) << "highest index first";
  PortDelete(ports[10]);
  _PORT* reused = PortCreateType(0, 0, 0, "again");
  // Every record below ports[10] is still taken, so the record it left is the lowest free one.
  EXPECT_EQ(reused, ports[10]) << "the lowest free record is taken";
  for (_PORT* p : ports) PortDelete(p);
}

// Creates a message with no buffers. command serves the tests as an identifier.
_MESSAGE* Make(uint32_t code, uint32_t command) {
  _MESSAGE* message = MsgCreate(code, 0, 0, 0, 0);
  message->command = command;
  return message;
}

TEST(Message, CreateSetsTheRecordAndOwnsItsBuffers) {
  const uint32_t free_before = PublicStats().free;
  // The length arguments give buffers 0 and 2 of 100 and 3000 bytes; a zero length leaves buffer 1
  // without a pointer.
  _MESSAGE* message = MsgCreate(MSG_REQUEST, 100, 0, 3000, 0);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->length, sizeof(_MESSAGE));
  EXPECT_EQ(message->code & MSGC_CODE_MASK, MSG_REQUEST);
  EXPECT_EQ(message->flags, MSGF_CREATED);
  EXPECT_EQ(message->buffer[0].length, 100u);
  EXPECT_EQ(message->buffer[0].capacity, 100u);
  EXPECT_EQ(message->buffer[1].pointer, nullptr);
  EXPECT_EQ(message->buffer[2].length, 3000u);
  MsgDelete(message);
  // MsgDelete frees the record and its buffers, and public free returns to its earlier value.
  EXPECT_EQ(PublicStats().free, free_before);

  // A 0x7FFFFFFF-byte buffer cannot be had, so MsgCreate returns null and gives back whatever it
  // had already taken.
  EXPECT_EQ(MsgCreate(MSG_REQUEST, 0x7FFFFFFF, 0, 0, 0), nullptr);
  EXPECT_EQ(PublicStats().free, free_before) << "a failed buffer leaks nothing";
}

TEST(Message, SelectionRules) {
  _PORT* port = PortCreateType(0, 0, 0, "selection");
  char window_a, window_b;
  struct Queued {
    uint32_t code;
    void* window;
  };
  const Queued queue[] = {
      {MSG_REQUEST, nullptr},                         // 0
      {MSG_TEXT_COMMAND | MSGC_TASK_BIT, nullptr},    // 1
      {MSG_MOUSE, &window_b},                         // 2
      {MSG_KEY, &window_a},                           // 3
      {MSG_TIMER, nullptr},                           // 4
  };
  struct Case {
    const char* what;
    void* window;
    uint32_t filter;
    int expected;  // index into queue, -1 none
  };
  // A filter of 0 takes the head of the queue. A code matches that code, and a bit matches any
  // message carrying it. A window pointer matches a message's object. When window and code are
  // both given they must both match, and window_b's message is a mouse event, not a key. No queued
  // message carries the replied bit.
  const Case cases[] = {
      {"no filter takes the head", nullptr, 0, 0},
      {"code", nullptr, MSG_TIMER, 4},
      {"task bit", nullptr, MSGC_TASK_BIT, 1},
      {"window-event bit", nullptr, MSGC_WINDOW_EVENT, 2},
      {"window", &window_a, 0, 3},
      {"window and code", &window_b, MSG_KEY & MSGC_CODE_MASK, -1},
      {"code absent", nullptr, MSG_ACTIVATION & MSGC_CODE_MASK, -1},
      {"replied bit", nullptr, MSGC_REPLIED, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<_MESSAGE*> sent;
    for (const Queued& q : queue) {
      _MESSAGE* m = Make(q.code, static_cast<uint32_t>(sent.size()));
      // object carries the window pointer that the window filter compares against.
      m->object = reinterpret_cast<intptr_t>(q.window);
      ASSERT_EQ(MsgSend(port, m), m);
      sent.push_back(m);
    }
    _MESSAGE* got = MsgGet(port, c.window, c.filter, nullptr, 0);
    EXPECT_EQ(got, c.expected < 0 ? nullptr : sent[c.expected]);
    // A match takes one of the five messages away; no match leaves all five queued.
    EXPECT_EQ(port->queued.load(), c.expected < 0 ? 5 : 4);
    // Drains the queue with no filter, so each case starts from an empty port.
    while (MsgGet(port, nullptr, 0, nullptr, 0)) {
    }
    EXPECT_EQ(port->queued.load(), 0);
    for (_MESSAGE* m : sent) MsgDelete(m);
  }
  PortDelete(port);
}

TEST(Message, SendClearsAndReplySetsTheRepliedBit) {
  _PORT* port = PortCreateType(0, 0, 0, "bits");
  _MESSAGE* m = Make(MSG_REQUEST, 1);
  // When MsgSend is given no port, it uses the destination_port word.
  m->destination_port = port;
  ASSERT_EQ(MsgSend(nullptr, m), m) << "the destination word stands in for a missing port";
  EXPECT_EQ(m->code & MSGC_REPLIED, 0u);
  ASSERT_EQ(MsgGet(port, nullptr, 0, nullptr, 0), m);
  m->reply_port = port;
  // With no port given, the reply goes to reply_port and the replied bit is set, so a filter on
  // that bit then selects it.
  ASSERT_EQ(MsgReply(nullptr, m), m);
  EXPECT_EQ(m->code & MSGC_REPLIED, MSGC_REPLIED);
  EXPECT_EQ(MsgGet(port, nullptr, MSGC_REPLIED, nullptr, 0), m);
  MsgDelete(m);
  PortDelete(port);
  _MESSAGE* lost = Make(MSG_REQUEST, 2);
  // After PortDelete the port refuses messages, whether named directly or through the destination
  // word.
  EXPECT_EQ(MsgSend(port, lost), nullptr) << "a port no longer in use queues nothing";
  EXPECT_EQ(MsgSend(nullptr, lost), nullptr);
  MsgDelete(lost);
}

TEST(Message, ReplyToNoPortFreesACreatedMessage) {
  const uint32_t free_before = PublicStats().free;
  _MESSAGE* m = MsgCreate(MSG_TEXT_COMMAND, 64, 0, 0, 0);
  // The message has no reply port, so MsgReply frees it because MSGF_CREATED is set, and returns
  // null.
  EXPECT_EQ(MsgReply(nullptr, m), nullptr);
  EXPECT_EQ(PublicStats().free, free_before);
}

TEST(Message, PollingAnEmptyQueueReturnsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  // MsgGet never blocks: it returns null at once both with no port and with an empty port, well
  // within 50 ms.
  EXPECT_EQ(MsgGet(nullptr, nullptr, 0, nullptr, 0), nullptr);
  _PORT* plain = PortCreateType(0, 0, 0, "plain");
  EXPECT_EQ(MsgGet(plain, nullptr, 0, nullptr, 0), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  PortDelete(plain);
}

// A port signal arrives as an event record; replying to it only frees the record.
TEST(Message, PortSignalArrivesAsAnEventRecord) {
  _PORT* own = PortFind(nullptr);
  // PortSignal returns a positive value on success, and the signal's value arrives as the event's
  // command.
  ASSERT_GT(PortSignal(own, 4711), 0);
  _MESSAGE* event = MsgWait(own, 0, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->code, MSG_PORT_SIGNAL);
  EXPECT_EQ(event->command, 4711u);
  // The event record lacks MSGF_CREATED, so replying marks it free with the replied bit instead of
  // releasing memory.
  EXPECT_EQ(event->flags & MSGF_CREATED, 0u);
  const uint32_t free_before = PublicStats().free;
  EXPECT_EQ(MsgReply(nullptr, event), nullptr);
  EXPECT_EQ(event->code & MSGC_REPLIED, MSGC_REPLIED) << "free again";
  EXPECT_EQ(PublicStats().free, free_before) << "event records are never freed";
}

// The requester waits for its own reply; other messages that arrive meanwhile stay queued,
// in the order they came.
TEST(Message, ReplyWaitLeavesOtherMessagesQueuedInOrder) {
  _PORT* own = PortFind(nullptr);
  _PORT* server_port = nullptr;
  // server_port is written before ready is set, so the main thread reads a valid port once its
  // spin ends.
  std::atomic<bool> ready{false};
  std::thread server([&] {
    server_port = PortCreate(0, 0, "threaded server");
    ready = true;
    _MESSAGE* request = MsgWait(server_port, 0, nullptr);
    // Before answering, two unrelated messages reach the requester.
    for (uint32_t i = 1; i <= 2; ++i) {
      _MESSAGE* note = Make(MSG_TEXT_COMMAND, i);
      MsgSend(own, note);
      // The pause lets the requester wake on each note as it arrives, so each time it has to pass
      // over a message that is not its reply.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    request->secondary = 42;
    MsgReply(nullptr, request);
    PortDelete(server_port);
  });
  while (!ready) std::this_thread::yield();
  _MESSAGE* request = Make(MSG_REQUEST, 9);
  request->reply_port = own;
  ASSERT_EQ(MsgSend(server_port, request), request);
  // With a message as the third argument, MsgWait returns only when that message comes back as a
  // reply.
  EXPECT_EQ(MsgWait(own, 0, request), request);
  EXPECT_EQ(request->secondary, 42);
  server.join();
  // Both notes are still queued, in the order they were sent.
  EXPECT_EQ(own->queued.load(), 2);
  _MESSAGE* first = MsgGet(own, nullptr, 0, nullptr, 0);
  _MESSAGE* second = MsgGet(own, nullptr, 0, nullptr, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->command, 1u);
  EXPECT_EQ(second->command, 2u);
  for (_MESSAGE* m : {request, first, second}) MsgDelete(m);
}

// A requester whose port holds another message sleeps until its reply comes: the message
// that is not for it does not keep it awake (the reply comes long after any spin).
TEST(Message, ReplyWaitSleepsWhileOtherMessagesWait) {
  _PORT* own = PortFind(nullptr);
  _MESSAGE* note = Make(MSG_TEXT_COMMAND, 1);
  // The note is already queued before the wait begins, so a wait that woke on any queued message
  // would spin.
  ASSERT_EQ(MsgSend(own, note), note);
  _PORT* server_port = nullptr;
  std::atomic<bool> ready{false};
  std::thread server([&] {
    server_port = PortCreate(0, 0, "slow server");
    ready = true;
    _MESSAGE* request = MsgWait(server_port, 0, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    MsgReply(nullptr, request);
    PortDelete(server_port);
  });
  while (!ready) std::this_thread::yield();
  _MESSAGE* request = Make(MSG_REQUEST, 9);
  request->reply_port = own;
  timespec cpu_before, cpu_after;
  // Measures CPU time for this thread, not elapsed time; a busy wait would use close to the
  // server's 400 ms.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_before);
  ASSERT_EQ(MsgSend(server_port, request), request);
  EXPECT_EQ(MsgWait(own, 0, request), request);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_after);
  server.join();
  const double cpu_ms = (cpu_after.tv_sec - cpu_before.tv_sec) * 1e3 + (cpu_after.tv_nsec - cpu_before.tv_nsec) / 1e6;
  EXPECT_LT(cpu_ms, 200.0) << "the wait kept its core busy for most of the 400 ms";
  EXPECT_EQ(MsgGet(own, nullptr, 0, nullptr, 0), note);
  for (_MESSAGE* m : {request, note}) MsgDelete(m);
}

TEST(Message, TaskCallbackHandlesUnrelatedMessages) {
  // With no callback set, MsgProcTaskDefault returns 0.
  EXPECT_EQ(MsgProcTaskDefault(nullptr), 0);
  auto callback = +[](void*, _MESSAGE* m) -> intptr_t { return m ? m->command : -1; };
  // MsgProcTaskSet returns the callback it was given, and MsgProcTaskDefault then returns that
  // callback's result.
  EXPECT_EQ(MsgProcTaskSet(callback), callback);
  _MESSAGE* m = Make(MSG_REQUEST, 33);
  EXPECT_EQ(MsgProcTaskDefault(m), 33);
  // Clears the callback so that later tests see the default.
  MsgProcTaskSet(nullptr);
  MsgDelete(m);
}

// A registered descriptor (here a pipe, as a timer or the window connection would be) wakes
// the task wait and becomes an event.
TEST(Message, WaitSourcesBecomeEvents) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The handler fills the event record from the byte it reads and returns 1. It returns 0 when the
  // read fails.
  auto handler = +[](void*, int fd, short, _MESSAGE* record) -> int {
    char byte;
    if (read(fd, &byte, 1) != 1) return 0;
    record->code = MSG_TIMER;
    record->command = static_cast<uint32_t>(byte);
    return 1;
  };
  ASSERT_EQ(WaitSourceAdd(fds[0], POLLIN, handler, nullptr), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    char byte = 7;
    ASSERT_EQ(write(fds[1], &byte, 1), 1);
  });
  // With no port, MsgWait waits on this thread's task port and on every registered source.
  _MESSAGE* event = MsgWait(nullptr, 0, nullptr);
  writer.join();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->code, MSG_TIMER);
  EXPECT_EQ(event->command, 7u);
  MsgReply(nullptr, event);
  EXPECT_EQ(WaitSourceRemove(fds[0]), 0);
  // Removing a descriptor that is no longer registered fails with -1.
  EXPECT_EQ(WaitSourceRemove(fds[0]), -1);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
