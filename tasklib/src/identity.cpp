// The programs' start-up identities and the order in which the supervisor stops them.
#include <cstring>

#include "tasklib/ports.h"
#include "tasklib/task.h"

// Columns: program, port name, registration class, shutdown order, timer and second timer. The
// supervisor's order 256 means it is never asked to quit.
const TaskIdentity kTaskIdentities[] = {
    {"st_supervisor", kSupervisorPortName, kNoRegistration, kShutdownNeverAsked, 1000, 10000},
    {"st_manager", kManagerPortName, 3, 8, 1000, 0},
    {"st_production", kProductionPortName, 4, 0, 100, 0},
    {"st_announcer", kAnnouncerPortName, 5, 0, 200, 0},
    {"st_ftpweb", kWebPosterPortName, 5, 0, 5000, 0},
    {"st_RemotePulse", kRemotePulsePortName, 5, 0, 100, 0},
    {"st_meters", kMetersPortName, 0, 0, 100, 0},
    {"st_ah_ctrl", kControlPortName, 1, 64, 100, 0},
    {"st_Logging", kLoggingPortName, 6, 70, 500, 0},
    {"st_ah_mm", kAudioHandlerPortName, 2, 32, 200, 0},
};
const int kTaskIdentityCount = sizeof kTaskIdentities / sizeof kTaskIdentities[0];

// A null program matches no row and gives null.
const TaskIdentity* TaskIdentityFind(const char* program) {
  for (const TaskIdentity& identity : kTaskIdentities)
    if (program && std::strcmp(identity.program, program) == 0) return &identity;
  return nullptr;
}

int TaskShutdownPick(const int32_t orders[32], uint32_t registered) {
  int pick = -1;
  for (int slot = 0; slot < 32; ++slot) {
    if (!(registered & (1u << slot)) || orders[slot] >= kShutdownNeverAsked) continue;
    // Ties go to the later slot through <=: with slot 2 and slot 5 both at order 0 and slot 7 at
    // 8, slot 5 is picked first. Unregistered slots and orders of 256 or more are skipped.
    if (pick < 0 || orders[slot] <= orders[pick]) pick = slot;  // later slots win a tie
  }
  return pick;
}
