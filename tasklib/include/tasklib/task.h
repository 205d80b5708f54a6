// A task's life: entry and argument vector, keyword arguments, the start-up steps, the message
// loop and the stop sequence every program runs.
#pragma once
#include <cstdint>
#include <string>

#include "yaro/port.h"

struct _WINDOW;

// The argument vector: 32 slots pointing into one 1024-byte text buffer.
constexpr int kTaskArgSlots = 32;
constexpr int kTaskArgBuffer = 1024;
constexpr int kTaskArgTextLimit = 768;  // text beyond this offset is dropped
constexpr int kTaskTokenMax = 255;

struct TaskArgs {
  int count;
  char* slot[kTaskArgSlots + 1];  // the extra slot stays null, as main's vectors end
  char buffer[kTaskArgBuffer];
};

// Copies the next token of a command line into the destination (at least 256 bytes) and
// returns its length, or -1 at the end of the line. With a null source the scan goes on at the
// cursor; the cursor is left on the character that ended the token. Blanks separate tokens, an
// unquoted ';' ends the useful line, a double quote toggles quoting and is dropped.
int TaskArgNext(char* destination, const char* source, const char** cursor);
// Splits a command line into the argument vector by the rules of TaskArgNext.
void TaskArgsBuild(const char* command_line, TaskArgs* args);
// The process's command line: the arguments joined with blanks, each holding a blank or ';'
// (or empty) in double quotes, so that splitting it gives the arguments back.
std::string TaskCommandLine(int argc, char** argv);

using TaskMainFunction = int (*)(int argc, char** argv);
// The program's entry: builds the argument vector from the process's command line, saves the
// module instance and runs the task's main; ends the process with main's result. A process the
// runtime could not attach says why on stderr and ends with exit code 1.
[[noreturn]] void TaskStart(int argc, char** argv, TaskMainFunction task_main);

// Keyword arguments NAME=value: the index of the name (compared without regard to case) in
// the table, with the value behind the first '='; -1 for a plain argument or an unknown name.
int TaskKeywordFind(const char* argument, const char* const* names, int count, const char** value);

// What each program passes at start-up.
constexpr int32_t kNoRegistration = -1;  // the supervisor keeps the registry itself
constexpr int32_t kShutdownNeverAsked = 256;  // orders from here on are never asked to quit
struct TaskIdentity {
  const char* program;
  const char* port_name;
  int32_t registration_class;
  int32_t shutdown_order;
  uint32_t timer_ms;
  uint32_t second_timer_ms;  // 0: none
};
extern const TaskIdentity kTaskIdentities[];
extern const int kTaskIdentityCount;
// The identity of the program of that exact name (case matters), or null for none or null.
const TaskIdentity* TaskIdentityFind(const char* program);

// Which registered task the supervisor asks to quit next: the lowest order below 256, on equal
// orders the highest slot. -1 when none is left to ask.
int TaskShutdownPick(const int32_t orders[32], uint32_t registered);

// Start-up steps.
// Gives the calling thread's task port its name: 1, or 0 when the thread has no task port or
// refuse_taken and another port holds the name.
int TaskPortName(const char* name, bool refuse_taken);
// Connects to the supervisor, once or (attempts > 1) once a second until it answers: 1 when
// connected, 0 when it never answered.
int TaskConnect(int attempts);
// Registers with the supervisor; 0 and the registration bit kept, or the failing status.
int TaskRegister(int32_t registration_class, int32_t shutdown_order);
// The registration bit the supervisor gave, 0 before registering.
uint32_t TaskRegistration();

// Start-up in the common order: name the port, hand each keyword argument (slot 1 on) to the
// handler, connect, register. A failed step runs the stop sequence.
constexpr uint32_t TASK_START_RETRY = 0x1;      // wait up to 60 s for the supervisor
constexpr uint32_t TASK_START_NAME_LAST = 0x2;  // connect and register first, then take the
                                                // name, refusing to start when it is taken
using TaskKeywordHandler = void (*)(void* context, const char* argument);
void TaskStartUp(const TaskIdentity* identity, int argc, char** argv, TaskKeywordHandler handler,
                 void* context, uint32_t flags);

// Opens a cart list through the supervisor (a new one when null) and keeps it to be closed by
// the task's stop: the list, or null when the supervisor refused or cannot be reached.
void* TaskCartListOpen(void* list, uint32_t flags);
// Closes the list through the supervisor and forgets it: the request's status (0 when closed).
int TaskCartListClose(void* list);
// A port of the calling thread (no task flag) that the task's stop deletes; null as
// PortCreateType. Deleting it earlier with PortDelete is the caller's to do only once.
_PORT* TaskPortCreate(const char* name);

// The message loop. The handler sees every message first and answers how it dealt with it.
constexpr int TASK_MSG_UNHANDLED = 0;  // common handling; unknown requests get the loop's status
constexpr int TASK_MSG_REPLY = 1;      // results filled in: the loop replies
constexpr int TASK_MSG_DONE = 2;       // replied, kept or deleted by the handler
using TaskMessageHandler = int (*)(void* context, _MESSAGE* message);
struct TaskLoopSetup {
  TaskMessageHandler handler;
  void* context;
  int32_t unknown_status;  // REQ_UNKNOWN_TASK for small tasks
};
// Waits on the own port for ever; a quit request is replied, then the stop sequence runs.
// Window events the handler leaves go to their window's message procedure (tag 509), and
// failing that get the common handling: a mouse event resets the pointer shape, a gadget
// event gets its gadget's standard behaviour (the main window's close gadget runs the stop
// sequence; the pointer entering a gadget with help text shows its quick help tip), a repaint clears the window, draws its gadgets and reprints the console there;
// window control command 3 sets the main window's mode to the qualifier word. Modal loops
// (requesters) that run meanwhile hand the task's messages back to the same handling through
// MsgProcTaskDefault.
// SIGTERM and SIGINT arrive in the loop as a quit request to the task itself, so they stop
// it in order; a third one ends it at once.
[[noreturn]] void TaskLoop(const TaskLoopSetup* setup);

// The task's main window (window control and the close gadget act on it), or null for none.
// Returns the previous one; the window is not taken over.
_WINDOW* TaskMainWindowSet(_WINDOW* window);
// The main window while it exists, else null.
_WINDOW* TaskMainWindow();

// The stop sequence: the stop hook, close the cart lists, unregister, delete the extra ports,
// "Finish Cleanup" when asked, close down the runtime, exit 0. Entered once; a second call
// returns at once.
constexpr uint32_t TASK_STOP_FINISH_TEXT = 0x1;
using TaskStopHook = void (*)(void* context);
// Sets the hook the stop sequence calls first (null: none) and the TASK_STOP_* flags;
// replaces what was set before.
void TaskStopHookSet(TaskStopHook hook, void* context, uint32_t flags);
// Runs the stop sequence and ends the process with exit code 0; returns only when the
// sequence is already running.
void TaskStop();
