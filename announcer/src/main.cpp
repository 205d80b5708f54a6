// st_announcer: keeps the on-air list and runs the programme unattended or at the operator's
// word. Everything it does is reachable through its port "Marvane Announcer".
#include "announcer.h"
#include "messages.h"
#include "tasklib/request.h"
#include "tasklib/task.h"
#include "yaro/console.h"
#include "yaro/timer.h"

namespace announcer {
namespace {

constexpr uint32_t kTimerId = 1;

int Message(void* context, _MESSAGE* m) { return MessageServe(*static_cast<Announcer*>(context), m); }

void Keyword(void* context, const char* argument) { OptionApply(static_cast<Announcer*>(context)->options, argument); }

// The stop: fail-safe off, every entry stopped and logged; the lists close with the task.
void Stopping(void* context) {
  Announcer& a = *static_cast<Announcer*>(context);
  a.failsafe.state = -1;
  if (!a.onair) return;
  ClearList(a, true);
  a.work().current = a.work().selected = nullptr;
}

CartList* Open() { return static_cast<CartList*>(TaskCartListOpen(nullptr, 0)); }

int AnnouncerMain(int argc, char** argv) {
  static Announcer a;
  const TaskIdentity* identity = TaskIdentityFind("st_announcer");
  TaskStopHookSet(Stopping, &a, 0);
  TaskStartUp(identity, argc, argv, Keyword, &a, TASK_START_RETRY);
  a.registration = TaskRegistration();
  CartList* onair = Open();
  a.clipboard = Open();
  a.hot = Open();
  a.preview = Open();
  if (!onair || !a.clipboard || !a.hot || !a.preview) {
    Printf("Cannot open the announcer's cart lists\n");
    TaskStop();
  }
  onair->flags |= ONAIR_LIST_FLAG;
  for (uint8_t& option : OnAirWork(onair)->options) option = 1;
  OnAirWork(a.hot)->options[ONAIR_OPT_SERVE] = 1;
  OnAirWork(a.preview)->options[ONAIR_OPT_SERVE] = 1;
  OnAirWork(a.preview)->default_play_bus = kPreviewPlayBus;
  a.onair = onair;
  a.failsafe.state = a.options.failsafe ? 1 : 0;
  if (!SetTimer(nullptr, kTimerId, identity->timer_ms)) TaskStop();
  const TaskLoopSetup loop{Message, &a, REQ_UNKNOWN_TASK};
  TaskLoop(&loop);
}

}  // namespace
}  // namespace announcer

int main(int argc, char** argv) { TaskStart(argc, argv, announcer::AnnouncerMain); }
