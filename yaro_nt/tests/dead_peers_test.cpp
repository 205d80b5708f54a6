// Tasks that end or die while others depend on them: a waiting request comes back, the
// messages of a sender that died are freed, segments added while others are attached reach
// every process, and the wake-up channels stay this user's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "peer_process.h"
#include "pool_stats.h"
#include "yaro_nt.h"

namespace {

// Kills the peer when it has not ended by the deadline, so that a hang fails instead of
// holding the suite.
class Deadline {
 public:
  Deadline(PeerProcess& peer, std::chrono::seconds limit)
      : watch_([this, &peer, limit] {
          const auto until = std::chrono::steady_clock::now() + limit;
          while (!done_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          if (!done_) peer.Signal(SIGKILL);
        }) {}
  ~Deadline() {
    done_ = true;
    watch_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread watch_;
};

TEST(DeadPeers, AWaitingRequestComesBackWhenItsReceiverIsGone) {
  struct Case {
    const char* how;
    const char* outcome;
  };
  const Case cases[] = {
      {"kill-queued", "status -1"},  // what the dead left queued is replied as refused
      {"exit-queued", "status -1"},  // so is what a receiver closing down leaves
      {"kill-taken", "none"},        // taken and never replied: the wait gives up
  };
  for (const Case& c : cases) {
    const std::string name = std::string("Mute ") + c.how;
    PeerProcess receiver({"mute", name, c.how});
    ASSERT_EQ(receiver.ReadLine(), "ready") << c.how;
    PeerProcess sender({"request", name});
    std::string line;
    {
      Deadline deadline(sender, std::chrono::seconds(10));
      line = sender.ReadLine();
    }
    EXPECT_EQ(line, c.outcome) << c.how;
    EXPECT_EQ(sender.Wait(), 0) << c.how;
    receiver.Wait();
  }
}

TEST(DeadPeers, TheMessageOfASenderThatDiedIsFreedAtTheReply) {
  _PORT* own = PortFind(nullptr);
  ASSERT_NE(own, nullptr);
  PortSetName(own, "Reply Keeper");
  ASSERT_EQ(MsgGet(own, nullptr, 0, nullptr, 0), nullptr);  // the first wait sets up its event records
  for (const bool reap_first : {true, false}) {
    const uint32_t in_use = PublicStats().in_use;
    PeerProcess sender({"send-die", "Reply Keeper"});
    EXPECT_EQ(sender.Wait(), 128 + SIGKILL);
    _MESSAGE* message = MsgGet(own, nullptr, 0, nullptr, 0);
    ASSERT_NE(message, nullptr);
    EXPECT_GT(PublicStats().in_use, in_use);
    if (reap_first) {
      EXPECT_EQ(YaroReapDeadProcesses(), 1);
    }
    EXPECT_EQ(MsgReply(nullptr, message), reap_first ? nullptr : message);
    if (!reap_first) {
      EXPECT_EQ(YaroReapDeadProcesses(), 1);
    }
    EXPECT_EQ(PublicStats().in_use, in_use) << (reap_first ? "reaped first" : "reaped after the reply");
    // Nor does it keep the slots it took in the locks it used: the pools' and this port's.
    const auto* pool_lock = reinterpret_cast<const _SEMAPHORE*>(SystemVarableGet(SYSVAR_PUBLIC_SEMAPHORE));
    for (const _SEMAPHORE* lock : {pool_lock, static_cast<const _SEMAPHORE*>(&own->semaphore)})
      for (const SemaphoreSlot& slot : lock->slots) EXPECT_NE(slot.pid.load(), sender.pid()) << lock->name;
  }
}

TEST(DeadPeers, ASegmentAddedWhileOthersAreAttachedReachesThemAll) {
  PeerProcess grower({"grow", "8"});
  ASSERT_EQ(grower.ReadLine(), "added 1");
  const std::string line = grower.ReadLine();
  void* block = nullptr;
  ASSERT_EQ(std::sscanf(line.c_str(), "block %p", &block), 1) << line;
  ASSERT_NE(block, nullptr);
  // Only the new segment holds 4 MB: this process maps it on its way through the pool.
  void* own = MemAlloc(OWNER_NONE, 0, 4u << 20, MEMF_PUBLIC);
  ASSERT_NE(own, nullptr);
  EXPECT_STREQ(static_cast<const char*>(block), "written by the peer");
  EXPECT_GT(PublicStats().total, 8u << 20);
  MemFree(own);
  grower.CloseInput();
  EXPECT_EQ(grower.Wait(), 0);
}

TEST(DeadPeers, WakeUpChannelsLiveInAPrivateDirectory) {
  _PORT* own = PortFind(nullptr);
  ASSERT_NE(own, nullptr);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string instance = YaroInstanceName();
  const std::filesystem::path candidates[] = {
      std::string(runtime ? runtime : "/nonexistent") + "/yaro/" + instance,
      "/tmp/yaro-" + std::to_string(geteuid()) + "/" + instance};
  const std::string channel = std::to_string(getpid()) + "." + std::to_string(own->owner_tid);
  bool found = false;
  for (const auto& directory : candidates) {
    struct stat st {};
    if (lstat((directory / channel).c_str(), &st) != 0) continue;
    found = true;
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ASSERT_EQ(lstat(directory.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u) << directory;
  }
  EXPECT_TRUE(found) << "no channel " << channel;
}

}  // namespace
