// A task's life: entry, start-up steps, the cart lists it owns, the loop and the stop.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "quit_signals.h"
#include "window_events.h"
#include "tasklib/request.h"
#include "tasklib/task.h"
#include "yaro/console.h"
#include "yaro/system.h"

extern "C" char __executable_start;  // the program's module base: its instance

namespace {

constexpr int kConnectAttempts = 60;
constexpr intptr_t kMessageAnswered = 0x40000000;

struct TaskState {
  uint32_t registration = 0;
  bool registered = false;
  std::vector<void*> cart_lists;
  TaskStopHook stop_hook = nullptr;
  void* stop_context = nullptr;
  uint32_t stop_flags = 0;
  bool stopping = false;
};

TaskState& State() {
  static TaskState state;
  return state;
}

// A supervisor request about a cart list: the status, the secondary result in *result.
int32_t CartListRequest(uint32_t command, void* list, intptr_t a0, intptr_t* result) {
  *result = 0;
  _MESSAGE* message = MsgCreate(MSG_REQUEST, 0, 0, 0, 0);
  if (!message) return REQ_NO_MEMORY;
  message->command = command;
  message->cart_list = reinterpret_cast<intptr_t>(list);
  message->argument[0] = a0;
  message->argument[1] = State().registration;
  int32_t status = REQ_NOT_FOUND;
  if (TaskSendWait(SupervisorPort(), message)) {
    status = message->status;
    *result = message->secondary;
  }
  MsgDelete(message);
  return status;
}

uint32_t MessageKind(const _MESSAGE* message) { return message->code & (uint32_t{MSGC_CODE_MASK} | MSGC_WINDOW_EVENT); }

}  // namespace

void TaskStart(int argc, char** argv, TaskMainFunction task_main) {
  static TaskArgs args;  // the task's arguments live as long as the task
  // The runtime attaches while the program loads; a task that is not attached can do nothing
  // but say why.
  if (*YaroAttachError()) {
    std::fprintf(stderr, "%s: cannot attach to the YARO runtime (instance %s): %s\n", argc > 0 ? argv[0] : "task",
                 YaroInstanceName(), YaroAttachError());
    std::exit(1);
  }
  const std::string line = TaskCommandLine(argc, argv);
  TaskArgsBuild(line.c_str(), &args);
  TaskSaveWinInstance(&__executable_start);
  std::exit(task_main(args.count, args.slot));
}

int TaskPortName(const char* name, bool refuse_taken) {
  _PORT* own = PortFind(nullptr);
  _PORT* holder = PortFind(name);
  if (!own || (refuse_taken && holder && holder != own)) return 0;
  return PortSetName(own, name);
}

int TaskConnect(int attempts) {
  for (int i = 0; i < std::max(attempts, 1); ++i) {
    if (i) sleep(1);
    if (SupervisorConnect()) return 1;
  }
  return 0;
}

int TaskRegister(int32_t registration_class, int32_t shutdown_order) {
  intptr_t bit = 0;
  const auto status = static_cast<int32_t>(
      TaskRequest(SupervisorPort(), &bit, SV_REGISTER, nullptr, registration_class, shutdown_order, 0, 0));
  if (status != REQ_OK) return status;
  State().registration = static_cast<uint32_t>(bit);
  State().registered = true;
  return REQ_OK;
}

uint32_t TaskRegistration() { return State().registration; }

void TaskStartUp(const TaskIdentity* identity, int argc, char** argv, TaskKeywordHandler handler,
                 void* context, uint32_t flags) {
  const bool name_last = flags & TASK_START_NAME_LAST;
  auto keywords = [&] {
    for (int i = 1; handler && i < argc; ++i) handler(context, argv[i]);
  };
  if (!name_last) {
    TaskPortName(identity->port_name, false);
    keywords();
  }
  if (!TaskConnect(flags & TASK_START_RETRY ? kConnectAttempts : 1) ||
      TaskRegister(identity->registration_class, identity->shutdown_order) != REQ_OK) {
    TaskStop();
    return;
  }
  if (name_last) {
    keywords();
    if (!TaskPortName(identity->port_name, true)) TaskStop();
  }
}

void* TaskCartListOpen(void* list, uint32_t flags) {
  intptr_t opened = 0;
  if (CartListRequest(SV_CART_LIST_OPEN, list, flags, &opened) != REQ_OK || !opened) return nullptr;
  auto* result = reinterpret_cast<void*>(opened);
  std::vector<void*>& lists = State().cart_lists;
  if (std::find(lists.begin(), lists.end(), result) == lists.end()) lists.push_back(result);
  return result;
}

int TaskCartListClose(void* list) {
  std::vector<void*>& lists = State().cart_lists;
  lists.erase(std::remove(lists.begin(), lists.end(), list), lists.end());
  intptr_t remaining = 0;
  return CartListRequest(SV_CART_LIST_CLOSE, list, 0, &remaining);
}

namespace {

const TaskLoopSetup* g_loop = nullptr;

// One message as the loop takes it: the handler, the window layer, the common handling, the reply.
void HandleMessage(const TaskLoopSetup* setup, _MESSAGE* message) {
  int handled = setup->handler ? setup->handler(setup->context, message) : TASK_MSG_UNHANDLED;
  if (handled == TASK_MSG_UNHANDLED && !(message->code & MSGC_REPLIED)) handled = tasklib::WindowMessage(message);
  if (handled == TASK_MSG_DONE) return;
  if (message->code & MSGC_REPLIED) {
    MsgDelete(message);  // a reply to a message sent without waiting
    return;
  }
  const uint32_t kind = MessageKind(message);
  if (kind == MSG_REQUEST && message->command == CMD_QUIT) {
    MsgReply(nullptr, message);  // the sender learns first, then the task stops
    TaskStop();
    return;
  }
  if (handled == TASK_MSG_UNHANDLED && (kind == MSG_REQUEST || kind == MSG_WINDOW_CONTROL)) {
    message->secondary = 0;
    message->status = kind == MSG_REQUEST ? setup->unknown_status : 0;
  }
  MsgReply(nullptr, message);
}

// Modal loops (requesters) hand the task's other messages here, so the task keeps serving
// requests while a dialog is open.
intptr_t ModalDefault(void*, _MESSAGE* message) {
  if (!message || !g_loop) return 0;
  HandleMessage(g_loop, message);
  return kMessageAnswered;
}

}  // namespace

void TaskLoop(const TaskLoopSetup* setup) {
  _PORT* own = PortFind(nullptr);
  if (!tasklib::QuitSignalsWatch()) Printf("SIGTERM and SIGINT end this task at once\n");
  g_loop = setup;
  MsgProcTaskSet(ModalDefault);
  for (;;) {
    _MESSAGE* message = MsgWait(own, 0, nullptr);
    if (!message) break;  // the port is gone: nothing more will arrive
    HandleMessage(setup, message);
  }
  TaskStop();
  std::exit(0);
}

void TaskStopHookSet(TaskStopHook hook, void* context, uint32_t flags) {
  TaskState& state = State();
  state.stop_hook = hook;
  state.stop_context = context;
  state.stop_flags = flags;
}

void TaskStop() {
  TaskState& state = State();
  if (state.stopping) return;
  state.stopping = true;
  if (state.stop_hook) state.stop_hook(state.stop_context);
  if (SupervisorPort()) {
    while (!state.cart_lists.empty()) TaskCartListClose(state.cart_lists.back());
    if (state.registered) {
      intptr_t ignored;
      TaskRequest(SupervisorPort(), &ignored, SV_UNREGISTER, nullptr, 0, 0, state.registration, 0);
      state.registered = false;
    }
  }
  if (state.stop_flags & TASK_STOP_FINISH_TEXT) Printf("Finish Cleanup\n");
  TaskRequestRelease();
  YAROCloseDown();
  std::exit(0);
}
