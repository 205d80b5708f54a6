// How the calling thread is scheduled against the rest of the machine. Linux schedules every
// thread on its own: each call changes the calling thread only, and a thread or program it
// starts afterwards inherits what it has then.
#pragma once

enum ThreadPolicy {
  THREAD_NORMAL,       // time-shared with the rest of the machine, weighted by the nice value
  THREAD_ROUND_ROBIN,  // real-time: ahead of every normal thread, sharing time with its equals
  THREAD_FIFO,         // real-time: ahead of every normal thread, running until it waits
};

// Puts the calling thread under a policy. A real-time policy takes a priority from 1 (lowest)
// to 99; THREAD_NORMAL takes 0 and leaves the nice value as it is. Returns 0, or −1 when the
// system refuses (a real-time policy without the privilege or RLIMIT_RTPRIO for it) or the
// arguments are wrong (an unknown policy, a priority out of its range): the thread keeps its
// scheduling.
int ThreadPolicySet(int policy, int priority);

// The calling thread's nice value (−20 … 19; a lower value is served first) into *nice.
// Returns 0, or −1 when it cannot be read, leaving *nice as it was.
int ThreadNiceGet(int* nice);
// Gives the calling thread a nice value; one beyond −20 … 19 is taken as the nearer end.
// Returns 0, or −1 when the system refuses a lower value than the thread may take (without
// the privilege or RLIMIT_NICE for it): the value stays.
int ThreadNiceSet(int nice);
