/*
 * Checks the thread scheduling wrappers. ThreadNiceGet and ThreadNiceSet read and change the
 * calling thread's nice value, and clamp requests that fall outside the range. ThreadPolicySet
 * maps THREAD_* policies onto system policies and refuses a bad pair without touching the thread.
 * Each test makes its changes on a thread of its own, so the process's main thread keeps its
 * settings, and SystemPolicy reads back what the system really holds.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <thread>

#include "yaro/thread_priority.h"

namespace {

// Runs the body on a thread of its own, so that what it changes ends with that thread.
template <class Body>
void OnOwnThread(Body body) {
  std::thread thread(body);
  thread.join();
}

int SystemPolicy(int* priority) {
  int policy = -1;
  sched_param param{};
  // The value is read through pthread directly, so the wrappers are checked against the system
  // rather than against themselves; policy stays -1 if the call fails.
  pthread_getschedparam(pthread_self(), &policy, &param);
  *priority = param.sched_priority;
  return policy;
}

TEST(ThreadPriority, NiceValuesChangeTheCallingThreadOnly) {
  int mine = 0;
  ASSERT_EQ(ThreadNiceGet(&mine), 0);
  EXPECT_EQ(ThreadNiceGet(nullptr), -1);
  OnOwnThread([mine] {
    int nice = 100;
    ASSERT_EQ(ThreadNiceGet(&nice), 0);
    EXPECT_EQ(nice, mine) << "a thread starts with its creator's value";
    // The step up by one is skipped when the value is already at 19, the top of the range.
    if (nice < 19) {
      ASSERT_EQ(ThreadNiceSet(nice + 1), 0) << "a higher value is always allowed";
      ASSERT_EQ(ThreadNiceGet(&nice), 0);
      EXPECT_EQ(nice, mine + 1);
    }
    // 1000 lies beyond the range and is held at 19.
    ASSERT_EQ(ThreadNiceSet(1000), 0);
    ASSERT_EQ(ThreadNiceGet(&nice), 0);
    EXPECT_EQ(nice, 19) << "beyond the range: the nearer end";
  });
  // Back on the calling thread, the value is unchanged, which shows that the changes applied to
  // the other thread only.
  int after = 100;
  ASSERT_EQ(ThreadNiceGet(&after), 0);
  EXPECT_EQ(after, mine);
}

TEST(ThreadPriority, PoliciesAreTakenOrRefusedWhole) {
  OnOwnThread([] {
    int before_priority = 0;
    const int before = SystemPolicy(&before_priority);
    struct Wrong {
      int policy;
      int priority;
    };
    // Each pair is refused: FIFO or round-robin priorities of 0, 100, -5 and 1 << 30,
    // THREAD_NORMAL with a nonzero priority, and the unknown policies 99 and -1. Each must return
    // -1 and leave both the system policy and the priority as they were.
    const Wrong wrongs[] = {{THREAD_FIFO, 0},   {THREAD_FIFO, 100},          {THREAD_ROUND_ROBIN, -5},
                            {THREAD_NORMAL, 3}, {THREAD_NORMAL, -1},         {99, 0},
                            {-1, 10},           {THREAD_ROUND_ROBIN, 1 << 30}};
    for (const Wrong& w : wrongs) {
      EXPECT_EQ(ThreadPolicySet(w.policy, w.priority), -1) << w.policy << " " << w.priority;
      int priority = 0;
      EXPECT_EQ(SystemPolicy(&priority), before);
      EXPECT_EQ(priority, before_priority);
    }
    // Real-time needs a privilege the test may not have: taken whole, or not at all.
    struct RealTime {
      int policy;
      int system_policy;
      int priority;
    };
    // Each real-time request either succeeds and reads back as SCHED_FIFO 60 or SCHED_RR 2, or
    // returns -1 with the policy left unchanged.
    for (const RealTime& r : {RealTime{THREAD_FIFO, SCHED_FIFO, 60}, RealTime{THREAD_ROUND_ROBIN, SCHED_RR, 2}}) {
      const int result = ThreadPolicySet(r.policy, r.priority);
      int priority = 0;
      const int policy = SystemPolicy(&priority);
      if (result == 0) {
        EXPECT_EQ(policy, r.system_policy);
        EXPECT_EQ(priority, r.priority);
      } else {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(policy, before);
      }
    }
    // Going back to THREAD_NORMAL with 0 leaves the thread at SCHED_OTHER, priority 0.
    EXPECT_EQ(ThreadPolicySet(THREAD_NORMAL, 0), 0) << "leaving real-time is always allowed";
    int priority = -1;
    EXPECT_EQ(SystemPolicy(&priority), SCHED_OTHER);
    EXPECT_EQ(priority, 0);
  });
}

}  // namespace
