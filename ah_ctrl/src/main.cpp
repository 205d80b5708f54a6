// st_ah_ctrl: the conductor of the cart lists. Every 100 ms, on every port signal and at the
// moments a pass asks for, it runs the control pass over the lists that ask for its service.

#include <algorithm>
#include <cmath>

#include "audio_calls.h"
#include "controller.h"
#include "handler_latency.h"
#include "options.h"
#include "window.h"
#include "tasklib/request.h"
#include "tasklib/task.h"
#include "tasklib/time_values.h"
#include "yaro/clock.h"
#include "yaro/console.h"
#include "yaro/thread_priority.h"
#include "yaro/timer.h"
#include "yaro_nt.h"

namespace ah_ctrl {
namespace {

constexpr int kLatencyRetryPasses = 50;     // while no handler has told its latency
constexpr int kLatencyRefreshPasses = 3000;  // a handler started again may have another
// Wall-clock time a pass may take on a loaded machine before its requests reach the handler.
constexpr double kGuardWallMs = 40;

struct CtrlTask {
  CtrlOptions options;
  Controller controller{HandlerAudio(), PassSettings{}};
  CartListHeader* lists = nullptr;
  int32_t latency_ms = -1;
  int passes_since_latency = 0;
  uint32_t wake_timer = 0;  // the one-shot timer's identifier while it runs, else 0
};

void LatencyRefresh(CtrlTask& task) {
  const int every = task.latency_ms < 0 ? kLatencyRetryPasses : kLatencyRefreshPasses;
  if (task.passes_since_latency++ % every != 0) return;
  const int32_t latency = HandlersLatencyMs();
  if (latency < 0) return;
  task.latency_ms = latency;
  task.passes_since_latency = 1;
  PassSettings& s = task.controller.settings();
  const double guard = kGuardWallMs * std::max(1.0, YaroClockRate());
  s.handover_ms = s.pass_ms + latency + static_cast<int32_t>(std::lround(guard));
  s.latency_ms = latency;
}

void RunPass(CtrlTask& task) {
  LatencyRefresh(task);
  const int32_t wake = task.controller.Pass(task.lists, TimeOfStation(YaroClockNow()));
  // A running wake timer is restarted rather than joined by another.
  if (wake >= 0) task.wake_timer = SetTimer(nullptr, task.wake_timer, static_cast<uint32_t>(std::max(wake, 1)));
}

int Message(void* context, _MESSAGE* m) {
  CtrlTask& task = *static_cast<CtrlTask*>(context);
  if (m->code & MSGC_REPLIED) {
    // A returned request: the supervisor's read of the station file with nothing read ends us.
    const bool end = (m->code & MSGC_CODE_MASK) == MSG_REQUEST && m->command == SV_READ_CONFIG_FILE && m->argument[0] == 0;
    MsgDelete(m);
    if (end) TaskStop();
    return TASK_MSG_DONE;
  }
  switch (m->code & (MSGC_CODE_MASK | MSGC_WINDOW_EVENT)) {
    case MSG_REQUEST:
      if (m->command == CTRL_STOP) m->command = CMD_QUIT;
      return TASK_MSG_UNHANDLED;  // quit, or status 1 for anything else
    case MSG_TIMER:
      if (task.wake_timer && m->command == task.wake_timer) {
        KillTimer(nullptr, task.wake_timer);
        task.wake_timer = 0;
      }
      RunPass(task);
      return TASK_MSG_REPLY;
    case MSG_PORT_SIGNAL:
      RunPass(task);
      return TASK_MSG_REPLY;
    case MSG_KEY:
      Printf("%s", KeyEventLine(m->command, static_cast<uint32_t>(m->argument[2]), static_cast<uintptr_t>(m->argument[3])).c_str());
      return TASK_MSG_REPLY;
    default:
      return TASK_MSG_UNHANDLED;
  }
}

void Keyword(void* context, const char* argument) { OptionApply(static_cast<CtrlTask*>(context)->options, argument); }

// The conductor runs ahead of every other thread of the station when the system allows it:
// one step above the lowest real-time priority.
void RaisePriority() {
  if (ThreadPolicySet(THREAD_ROUND_ROBIN, 2) != 0) Printf("Running at normal priority\n");
}

int CtrlMain(int argc, char** argv) {
  static CtrlTask task;
  const TaskIdentity* identity = TaskIdentityFind("st_ah_ctrl");
  TaskStartUp(identity, argc, argv, Keyword, &task, TASK_START_RETRY | TASK_START_NAME_LAST);
  intptr_t lists = 0;
  if (TaskRequest(SupervisorPort(), &lists, SV_CART_LISTS, nullptr, 0, 0, 0, 0) != REQ_OK || !lists) TaskStop();
  task.lists = reinterpret_cast<CartListHeader*>(lists);
  CtrlWindowOpen(task.options.hide);
  task.controller.settings().duck_time_ms = task.options.duck_time_ms;
  task.controller.settings().pass_ms = static_cast<int32_t>(identity->timer_ms);
  if (!SetTimer(nullptr, 0, identity->timer_ms)) TaskStop();
  RaisePriority();
  const TaskLoopSetup loop{Message, &task, REQ_UNKNOWN_SUPERVISOR};
  TaskLoop(&loop);
}

}  // namespace
}  // namespace ah_ctrl

int main(int argc, char** argv) { TaskStart(argc, argv, ah_ctrl::CtrlMain); }
