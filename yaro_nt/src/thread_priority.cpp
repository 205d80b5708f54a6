/*
 * Sets the calling thread's scheduling policy through pthread_setschedparam, and reads or sets its
 * nice value through getpriority and setpriority on its own thread id, which Linux applies to that
 * thread alone; each call returns 0 on success and -1 on failure.
 */
#include "yaro/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace {

id_t OwnThread() { return static_cast<id_t>(gettid()); }

}  // namespace

int ThreadPolicySet(int policy, int priority) {
  int system_policy = SCHED_OTHER;
  switch (policy) {
    case THREAD_NORMAL:
      if (priority != 0) return -1;
      break;
    case THREAD_ROUND_ROBIN:
    case THREAD_FIFO:
      // Real-time policies take priorities 1 to 99, and the normal policy takes only 0.
      if (priority < 1 || priority > 99) return -1;
      system_policy = policy == THREAD_FIFO ? SCHED_FIFO : SCHED_RR;
      break;
    default:
      return -1;
  }
  sched_param param{};
  param.sched_priority = priority;
  return pthread_setschedparam(pthread_self(), system_policy, &param) == 0 ? 0 : -1;
}

int ThreadNiceGet(int* nice) {
  if (!nice) return -1;
  // −1 is also a nice value: only errno tells a failure.
  errno = 0;
  const int value = getpriority(PRIO_PROCESS, OwnThread());
  if (errno) return -1;
  *nice = value;
  return 0;
}

int ThreadNiceSet(int nice) { return setpriority(PRIO_PROCESS, OwnThread(), nice) == 0 ? 0 : -1; }
