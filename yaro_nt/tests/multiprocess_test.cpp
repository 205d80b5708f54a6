// Real processes attached to the same instance: shared addresses, the public pool, requests
// and replies between tasks, and the recovery from processes that died.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "peer_process.h"
#include "yaro_nt.h"

namespace {

TEST(MultiProcess, APeerSeesTheSameAddresses) {
  PeerProcess peer({"alloc", "200"});
  const std::string line = peer.ReadLine();
  void* block = nullptr;
  ASSERT_EQ(std::sscanf(line.c_str(), "block %p", &block), 1) << line;
  EXPECT_STREQ(static_cast<const char*>(block), "written by the peer");
  // There are two attached processes: this one and the peer.
  EXPECT_EQ(SystemVarableGet(SYSVAR_ATTACH_COUNT), 2u);
  peer.CloseInput();
  EXPECT_EQ(peer.Wait(), 0);
  // The count drops back once the peer has exited.
  EXPECT_EQ(SystemVarableGet(SYSVAR_ATTACH_COUNT), 1u);
}

TEST(MultiProcess, PublicPoolExhaustionIsSharedAndRecoverable) {
  // Take every free block big enough for the peer's 200 KB.
  std::vector<void*> taken;
  for (;;) {
    MemStatsRecord stats{};
    MemStats(&stats, MEMF_PUBLIC);
    // Blocks are taken until no free run can hold the peer's 200000 bytes plus two resource
    // headers.
    if (stats.largest_free < 200000 + 2 * sizeof(ResourceHeader)) break;
    // Each request is the largest free run rounded down to a multiple of 64, less one header; for
    // example, 1000000 free asks for 999936 minus the header size.
    taken.push_back(MemAlloc(OWNER_NONE, 0, (stats.largest_free & ~63u) - sizeof(ResourceHeader), MEMF_PUBLIC));
    ASSERT_NE(taken.back(), nullptr);
  }
  {
    PeerProcess peer({"alloc", "200000"});
    peer.CloseInput();
    // The peer's alloc command exits with 3 when MemAlloc returns null, so this shows the peer
    // sees the same exhausted pool.
    EXPECT_EQ(peer.Wait(), 3) << "no room in the public pool";
  }
  for (void* block : taken) MemFree(block);
  PeerProcess peer({"alloc", "200000"});
  EXPECT_EQ(peer.ReadLine().rfind("block ", 0), 0u);
  peer.CloseInput();
  EXPECT_EQ(peer.Wait(), 0);
}

TEST(MultiProcess, RequestsAndRepliesWithAPeerServer) {
  PeerProcess server({"serve", "Test Server"});
  ASSERT_EQ(server.ReadLine().rfind("ready ", 0), 0u);
  _PORT* target = PortFind("Test Server");
  ASSERT_NE(target, nullptr);
  _PORT* own = PortFind(nullptr);
  // The request's second argument gives it the buffer that command 2 writes "pong" into; the
  // server skips command 2 when buffer 0 has no pointer.
  _MESSAGE* request = MsgCreate(MSG_REQUEST, 64, 0, 0, 0);
  request->reply_port = own;
  for (int i = 0; i < 200; ++i) {
    request->command = 1;
    request->argument[0] = i;
    request->argument[1] = 5;
    ASSERT_EQ(MsgSend(target, request), request);
    // The wait names this one request, so it returns only when that message comes back on the
    // process's own port.
    ASSERT_EQ(MsgWait(own, 0, request), request);
    ASSERT_EQ(request->secondary, i + 5);
  }
  request->command = 2;
  request->extra[0] = 77;
  MsgSend(target, request);
  MsgWait(own, 0, request);
  EXPECT_STREQ(static_cast<const char*>(request->buffer[0].pointer), "pong 77");
  request->command = 3;
  MsgSend(target, request);
  MsgWait(own, 0, request);
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_EQ(PortFind("Test Server"), nullptr) << "its port went with it";
  // With the server's task gone, MsgSend returns nullptr instead of queuing the request.
  EXPECT_EQ(MsgSend(target, request), nullptr) << "sending to a task that ended queues nothing";
  MsgDelete(request);
}

TEST(MultiProcess, APeerClientIsServedByThisProcess) {
  std::thread server([] {
    _PORT* port = PortCreate(0, 0, "Local Server");
    // Only command 1 messages count toward the 500; any other message is skipped without a reply.
    for (int served = 0; served < 500;) {
      _MESSAGE* m = MsgWait(port, 0, nullptr);
      if (!m || m->command != 1) continue;
      m->secondary = m->argument[0] + m->argument[1];
      MsgReply(nullptr, m);
      ++served;
    }
    PortDelete(port);
  });
  while (!PortFind("Local Server")) std::this_thread::yield();
  PeerProcess client({"client", "Local Server", "500"});
  EXPECT_EQ(client.ReadLine(), "done 500");
  EXPECT_EQ(client.Wait(), 0);
  server.join();
}

TEST(MultiProcess, PortSignalsCrossProcesses) {
  _PORT* own = PortFind(nullptr);
  PortSetName(own, "Signalled");
  PeerProcess peer({"signal", "Signalled", "99"});
  EXPECT_EQ(peer.ReadLine(), "signalled 1");
  _MESSAGE* event = MsgWait(own, 0, nullptr);
  ASSERT_NE(event, nullptr);
  // The signal arrives as an ordinary message on the named port, with the code MSG_PORT_SIGNAL and
  // the peer's number in command.
  EXPECT_EQ(event->code, MSG_PORT_SIGNAL);
  EXPECT_EQ(event->command, 99u);
  MsgReply(nullptr, event);
  // Clearing the name lets later tests reuse "Signalled".
  PortSetName(own, nullptr);
}

TEST(MultiProcess, ATaskKilledWithoutClosingDownIsClearedAtTheNextAttach) {
  PeerProcess server({"serve", "Doomed"});
  ASSERT_EQ(server.ReadLine().rfind("ready ", 0), 0u);
  EXPECT_EQ(SystemVarableGet(SYSVAR_ATTACH_COUNT), 2u);
  server.Kill();
  server.Wait();
  // A killed peer never closes down, so its port and attach slot stay until some other process
  // attaches.
  EXPECT_NE(PortFind("Doomed"), nullptr) << "nothing has noticed yet";
  PeerProcess next({"stats"});
  // When the stats peer attaches, it clears the dead server, so the count it prints is 2 (this
  // process and itself), not 3.
  EXPECT_NE(next.ReadLine().find("attached 2"), std::string::npos);
  next.Wait();
  EXPECT_EQ(PortFind("Doomed"), nullptr);
  EXPECT_EQ(SystemVarableGet(SYSVAR_ATTACH_COUNT), 1u);
}

TEST(MultiProcess, TheAttachCountFollowsTheProcessesThatLive) {
  // A process killed after it counted itself in and before it took its process slot would
  // leave one count too many: this stands in for it.
  auto* count = reinterpret_cast<std::atomic<int32_t>*>(SystemVarableGet(SYSVAR_ANCHOR) + 4);
  const uintptr_t attached = SystemVarableGet(SYSVAR_ATTACH_COUNT);
  count->fetch_add(1);
  PeerProcess killed({"serve", "Counted"});
  ASSERT_EQ(killed.ReadLine().rfind("ready ", 0), 0u);
  EXPECT_EQ(SystemVarableGet(SYSVAR_ATTACH_COUNT), attached + 1) << "the peer's attach set the count right";
  killed.Kill();
  killed.Wait();
  // Reaping finds the one killed peer, and the count falls back to where it was before the extra
  // increment.
  EXPECT_EQ(YaroReapDeadProcesses(), 1);
  EXPECT_EQ(SystemVarableGet(SYSVAR_ATTACH_COUNT), attached);
}

// A runtime whose processes all died (a crash, a reboot without clean-up) is rebuilt.
TEST(MultiProcess, AStaleRuntimeIsRebuiltNotTrusted) {
  // The suffixed instance name keeps these peers apart from the one this test process is attached
  // to.
  const std::string instance = std::string("YARO_INSTANCE=") + YaroInstanceName() + "-stale";
  std::string fresh;
  {
    PeerProcess first({"stats"}, {instance});
    fresh = first.ReadLine();
    EXPECT_EQ(first.Wait(), 0);
  }
  {
    PeerProcess crashing({"alloc", "300000"}, {instance});
    ASSERT_EQ(crashing.ReadLine().rfind("block ", 0), 0u);
    crashing.Kill();
    crashing.Wait();
  }
  PeerProcess after({"stats"}, {instance});
  // The crashing peer was the only process attached when it was killed, so the next attach must
  // find the same pool statistics as a fresh instance.
  EXPECT_EQ(after.ReadLine(), fresh) << "the 300000 bytes of the dead run are not there";
  EXPECT_EQ(after.Wait(), 0);
}

}  // namespace
