/*
 * Exercises the semaphore calls: a lock that one thread may take again while other threads time
 * out, an event beside it that stays set until reset, names that join records within and across
 * processes, and how Close treats the record's memory. Each test gets a record from
 * SemaphoreCreate, which allocates one when given nullptr. The lock is driven by SemaphoreWaitFree
 * and SemaphoreSignalFree, and the event by SemaphoreSetStatus and SemaphoreWaitSignal. A timeout
 * of 0 polls and -1 waits without limit. Tests across processes start PeerProcess helpers with a
 * command word and a name, then read lines from them to know when a peer holds the lock.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "peer_process.h"
#include "pool_stats.h"
#include "yaro_nt.h"

namespace {

TEST(Semaphore, LockIsRecursiveAndExclusiveBetweenThreads) {
  _SEMAPHORE* semaphore = SemaphoreCreate(nullptr, 0, nullptr);
  ASSERT_NE(semaphore, nullptr);
  EXPECT_EQ(semaphore->flags & SEMF_ALLOCATED, SEMF_ALLOCATED);
  // The second take by the same thread succeeds even with a zero timeout, and owner_value then
  // holds the latest value, 12.
  ASSERT_EQ(SemaphoreWaitFree(semaphore, 11, -1), SEMAPHORE_OK);
  ASSERT_EQ(SemaphoreWaitFree(semaphore, 12, 0), SEMAPHORE_OK);
  EXPECT_EQ(semaphore->owner_value, 12);
  int other = 99;
  // Another thread waiting up to 50 is refused with SEMAPHORE_TIMEOUT while this thread holds the
  // lock.
  std::thread([&] { other = SemaphoreWaitFree(semaphore, 13, 50); }).join();
  EXPECT_EQ(other, SEMAPHORE_TIMEOUT);
  // Two takes need two releases: only after both is the lock free for the thread started next.
  EXPECT_EQ(SemaphoreSignalFree(semaphore), 0);
  EXPECT_EQ(SemaphoreSignalFree(semaphore), 0);
  std::thread([&] {
    other = SemaphoreWaitFree(semaphore, 14, 0);
    SemaphoreSignalFree(semaphore);
  }).join();
  EXPECT_EQ(other, SEMAPHORE_OK);
  EXPECT_EQ(SemaphoreClose(semaphore), 0);
}

TEST(Semaphore, ReleaseByANonHolderFailsAndSetsNoEvent) {
  _SEMAPHORE* semaphore = SemaphoreCreate(nullptr, 0, nullptr);
  ASSERT_EQ(SemaphoreWaitFree(semaphore, 1, -1), SEMAPHORE_OK);
  // The event is reset first so that a zero-timeout SemaphoreWaitSignal shows whether a release
  // set it.
  ASSERT_EQ(SemaphoreSetStatus(semaphore, SEM_RESET_EVENT), 0);
  int result = 0;
  // A thread that does not hold the lock gets 1 back, and the holder keeps it.
  std::thread([&] { result = SemaphoreSignalFree(semaphore); }).join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(SemaphoreWaitSignal(semaphore, 0), SEMAPHORE_TIMEOUT);
  // The holder's release returns 0 and sets the event, so the poll that follows succeeds.
  EXPECT_EQ(SemaphoreSignalFree(semaphore), 0);
  EXPECT_EQ(SemaphoreWaitSignal(semaphore, 0), SEMAPHORE_OK);
  SemaphoreClose(semaphore);
}

TEST(Semaphore, EventIsManualResetAndWakesAWaiter) {
  _SEMAPHORE* semaphore = SemaphoreCreate(nullptr, 0, nullptr);
  EXPECT_EQ(SemaphoreWaitSignal(semaphore, 10), SEMAPHORE_TIMEOUT);
  std::atomic<int> woke{99};
  std::thread waiter([&] { woke = SemaphoreWaitSignal(semaphore, -1); });
  // The sleep gives the waiter time to block; woke still being 99 shows it did not return before
  // the event was set.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(woke.load(), 99);
  EXPECT_EQ(SemaphoreSetStatus(semaphore, SEM_SET_EVENT), 0);
  waiter.join();
  EXPECT_EQ(woke.load(), SEMAPHORE_OK);
  EXPECT_EQ(SemaphoreWaitSignal(semaphore, 0), SEMAPHORE_OK) << "stays set until reset";
  SemaphoreSetStatus(semaphore, SEM_RESET_EVENT);
  EXPECT_EQ(SemaphoreWaitSignal(semaphore, 0), SEMAPHORE_TIMEOUT);
  // The lock bits together with SEM_SET_EVENT in one call still return 0 and leave the event set.
  EXPECT_EQ(SemaphoreSetStatus(semaphore, SEM_TAKE | SEM_RELEASE | SEM_SET_EVENT), 0);
  EXPECT_EQ(SemaphoreWaitSignal(semaphore, 0), SEMAPHORE_OK);
  SemaphoreClose(semaphore);
}

TEST(Semaphore, NullRecordsGiveTheDocumentedResults) {
  // A null record gives 1 from SemaphoreWaitFree and SemaphoreSignalFree, -1 from
  // SemaphoreWaitSignal and 0 from SemaphoreClose.
  EXPECT_EQ(SemaphoreWaitFree(nullptr, 0, 0), 1);
  EXPECT_EQ(SemaphoreWaitSignal(nullptr, 0), -1);
  EXPECT_EQ(SemaphoreSignalFree(nullptr), 1);
  EXPECT_EQ(SemaphoreClose(nullptr), 0);
}

TEST(Semaphore, NamesShareOneLockAndBlankNamesAreUnnamed) {
  _SEMAPHORE a_record, b_record;
  // A caller's record is returned as is; the flags passed in come back cleared, as the check below
  // shows.
  _SEMAPHORE* a = SemaphoreCreate(&a_record, 0x101, "Shared lock");
  _SEMAPHORE* b = SemaphoreCreate(&b_record, 0, "Shared lock");
  ASSERT_EQ(a, &a_record);
  EXPECT_EQ(a->flags, 0u) << "bits 0 and 8 are cleared";
  ASSERT_EQ(SemaphoreWaitFree(a, 1, -1), SEMAPHORE_OK);
  int other = 99;
  // b names the same lock as a, so another thread is refused on b while this thread holds a.
  std::thread([&] { other = SemaphoreWaitFree(b, 2, 0); }).join();
  EXPECT_EQ(other, SEMAPHORE_TIMEOUT);
  SemaphoreSignalFree(a);

  _SEMAPHORE c_record, d_record;
  // A name beginning with a space or a tab is treated as blank: the record's name is emptied, and
  // the two blank-named records lock separately.
  _SEMAPHORE* c = SemaphoreCreate(&c_record, 0, " Shared lock");
  _SEMAPHORE* d = SemaphoreCreate(&d_record, 0, "\tx");
  EXPECT_EQ(c->name[0], '\0');
  ASSERT_EQ(SemaphoreWaitFree(c, 1, -1), SEMAPHORE_OK);
  std::thread([&] { other = SemaphoreWaitFree(d, 2, 0); }).join();
  EXPECT_EQ(other, SEMAPHORE_OK) << "unnamed semaphores are separate";
  std::thread([&] { SemaphoreSignalFree(d); }).join();
  SemaphoreSignalFree(c);
  for (_SEMAPHORE* s : {a, b, c, d}) EXPECT_EQ(SemaphoreClose(s), 0);
}

TEST(Semaphore, LongNamesAreCut) {
  _SEMAPHORE record;
  // A 40-character name keeps only its first 31 characters.
  SemaphoreCreate(&record, 0, "0123456789012345678901234567890123456789");
  EXPECT_STREQ(record.name, "0123456789012345678901234567890");
  SemaphoreClose(&record);
}

TEST(Semaphore, ClosingFreesOnlyWhatCreateAllocated) {
  // The public pool's free count drops when SemaphoreCreate allocates a record, and SemaphoreClose
  // restores it exactly.
  const uint32_t free_before = PublicStats().free;
  _SEMAPHORE* own = SemaphoreCreate(nullptr, 0, nullptr);
  ASSERT_LT(PublicStats().free, free_before);
  EXPECT_EQ(SemaphoreClose(own), 0);
  EXPECT_EQ(PublicStats().free, free_before);

  // For a record the caller allocated, SemaphoreCreate leaves SEMF_ALLOCATED unset, so Close keeps
  // the memory and the test frees it itself.
  auto* given = static_cast<_SEMAPHORE*>(MemAlloc(OWNER_NONE, 0, sizeof(_SEMAPHORE), MEMF_PUBLIC));
  SemaphoreCreate(given, 0, nullptr);
  EXPECT_EQ(given->flags & SEMF_ALLOCATED, 0u);
  EXPECT_EQ(SemaphoreClose(given), 0);
  EXPECT_LT(PublicStats().free, free_before) << "a caller's record stays allocated";
  MemFree(given);
}

TEST(Semaphore, ANamedLockIsSharedWithAnotherProcess) {
  // The first peer takes the named lock and prints "holding" only once it holds it, and only then
  // is the second peer started, so that peer's try meets a held lock; its result line and exit
  // status are checked.
  PeerProcess holder({"hold", "Station lock"});
  ASSERT_EQ(holder.ReadLine(), "holding");
  PeerProcess tries({"try", "Station lock"});
  EXPECT_EQ(tries.ReadLine(), "result -3");
  EXPECT_EQ(tries.Wait(), 0);
}

TEST(Semaphore, AHolderKilledWhileHoldingIsReportedOnceAndTheLockWorksOn) {
  // A local record shares its name with the one the peer takes.
  _SEMAPHORE* mine = SemaphoreCreate(nullptr, 0, "Killed holder");
  PeerProcess holder({"hold", "Killed holder"});
  ASSERT_EQ(holder.ReadLine(), "holding");
  EXPECT_EQ(SemaphoreWaitFree(mine, 5, 0), SEMAPHORE_TIMEOUT);
  holder.Kill();
  holder.Wait();
  // Once the holding process has been killed, the next wait reports SEMAPHORE_ABANDONED but still
  // takes the lock (owner_value becomes 5), so it must be released. The wait after that gets plain
  // SEMAPHORE_OK, so the abandonment is reported only once.
  EXPECT_EQ(SemaphoreWaitFree(mine, 5, 2000), SEMAPHORE_ABANDONED);
  EXPECT_EQ(mine->owner_value, 5);
  EXPECT_EQ(SemaphoreSignalFree(mine), 0);
  EXPECT_EQ(SemaphoreWaitFree(mine, 6, 0), SEMAPHORE_OK);
  SemaphoreSignalFree(mine);
  SemaphoreClose(mine);
}

TEST(Semaphore, AProcessKilledHoldingThePublicMemoryLockHangsNobody) {
  // The peer holds the lock of the public memory pools and is killed while holding it; a public
  // MemAlloc must still return a block instead of blocking forever.
  PeerProcess holder({"hold-pools"});
  ASSERT_EQ(holder.ReadLine(), "holding");
  holder.Kill();
  holder.Wait();
  void* block = MemAlloc(OWNER_NONE, 0, 100, MEMF_PUBLIC);
  EXPECT_NE(block, nullptr);
  MemFree(block);
}

}  // namespace
