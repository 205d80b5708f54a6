// Periodic timers of a task thread. Each timer is served by the thread's one wait: every period
// a timer event (code MSG_TIMER, command word = the timer's identifier, object word = the
// window or null) arrives on the thread's task port. Ticks that pile up while the thread is
// busy come as one event. Periods follow the station clock's rate at the time of the call.
#pragma once
#include <cstdint>

// Starts or restarts a timer of the calling thread. With a window, the identifier names the
// timer of that window. Without one, an identifier already running on this thread is
// restarted; any other identifier gets a new one. Returns the identifier, or 0 on failure.
uint32_t SetTimer(void* window, uint32_t id, uint32_t period_ms);
// Stops a timer of the calling thread: 1 when stopped, 0 when there was no such timer.
int KillTimer(void* window, uint32_t id);
