// Stand-ins for the tests, run as processes of their own.
//   supervisor: serves "Marvane Supervisor" with a small group and handler list, registers
//               tasks, and answers as the audio handler "ECHO_AH" by remembering each request.
//   task NAME=... TIMER=...: a small task started the way every program starts.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "station_codes.h"
#include "tasklib/request.h"
#include "tasklib/request_service.h"
#include "tasklib/station.h"
#include "tasklib/task.h"
#include "tasklib/time_values.h"
#include "yaro_nt.h"

namespace {

template <class T>
T* NewPublic() {
  // Zeroed public memory owned by the task, so the other processes of the station can read the
  // records.
  return static_cast<T*>(MemAlloc(OWNER_TASK, 0, sizeof(T), MEMF_PUBLIC | MEMF_CLEAR));
}

// Copies at most size - 1 characters and leaves the last byte as it was, so a zeroed target stays
// terminated.
void CopyName(char* to, size_t size, const char* from) { std::strncpy(to, from, size - 1); }

// ---- supervisor -------------------------------------------------------------------------

struct Supervisor {
  // The answers hand these list heads to the tasks by pointer.
  YaroList* groups;  // heads in public memory: the tasks walk them
  YaroList* handlers;
  // One bit for each registration slot handed out, 32 slots in all.
  uint32_t registered = 0;
  // Counts SV_CART_LIST_CLOSE requests and is reported through kQueryRegistry.
  int32_t closed_lists = 0;
  intptr_t last_unregistered = 0;
  char last_text[256] = {};
  // A copy of the whole message of the last request in the AH_ range, read back by
  // kQueryLastRequest.
  _MESSAGE last_request{};  // the words of the last audio-handler request
};

void AddGroup(YaroList* list, const char* name, uint32_t flags, const char* path) {
  auto* group = NewPublic<GroupRecord>();
  group->flags = flags;
  CopyName(group->name, sizeof group->name, name);
  CopyName(group->path, sizeof group->path, path);
  ListNew(&group->assignments);
  ListAddTail(list, &group->link);
}

HandlerRecord* AddHandler(YaroList* list, const char* name, _PORT* port) {
  auto* handler = NewPublic<HandlerRecord>();
  CopyName(handler->name, sizeof handler->name, name);
  handler->port = port;
  ListNew(&handler->media);
  ListAddTail(list, &handler->link);
  return handler;
}

void AddMedia(HandlerRecord* handler, const char* name, uint32_t flags, const char* path) {
  auto* media = NewPublic<MediaRecord>();
  CopyName(media->name, sizeof media->name, name);
  media->flags = flags;
  CopyName(media->path, sizeof media->path, path);
  ListAddTail(&handler->media, &media->link);
}

int SupervisorMessage(void* context, _MESSAGE* message) {
  auto* sv = static_cast<Supervisor*>(context);
  // Replies to messages this process sent itself are left to the loop.
  if (message->code & MSGC_REPLIED) return TASK_MSG_UNHANDLED;
  // For text commands only the code part is compared. The text is kept for kQueryLastText.
  if ((message->code & MSGC_CODE_MASK) == MSG_TEXT_COMMAND) {
    CopyName(sv->last_text, sizeof sv->last_text, static_cast<const char*>(message->buffer[0].pointer));
    return TASK_MSG_REPLY;
  }
  // Here the full code is compared, so a request carrying any flag bits goes unhandled.
  if (message->code != MSG_REQUEST) return TASK_MSG_UNHANDLED;
  const intptr_t* a = message->argument;
  switch (message->command) {
    case CMD_STATUS_TEXT: {
      const std::string text = "Marvane SUPERVISOR V3.57 stand-in";
      RequestBufferTextWrite(message, 2, text);
      // The answer counts the terminator as well: a 5-character text answers 6.
      RequestAnswer(message, static_cast<intptr_t>(text.size() + 1), 0);
      return TASK_MSG_REPLY;
    }
    case SV_GROUP_LIST: RequestAnswer(message, reinterpret_cast<intptr_t>(sv->groups), 0); return TASK_MSG_REPLY;
    case SV_HANDLER_LIST: RequestAnswer(message, reinterpret_cast<intptr_t>(sv->handlers), 0); return TASK_MSG_REPLY;
    case SV_REGISTER:
      // Takes the lowest free slot, and its bit is both the answer and argument[2]. With all 32
      // slots taken the status is -1 and the bit is 0.
      for (int slot = 0; slot < 32; ++slot) {
        const uint32_t bit = 1u << slot;
        if (sv->registered & bit) continue;
        sv->registered |= bit;
        message->argument[2] = bit;
        RequestAnswer(message, bit, 0);
        return TASK_MSG_REPLY;
      }
      message->argument[2] = 0;
      RequestAnswer(message, 0, -1);
      return TASK_MSG_REPLY;
    case SV_UNREGISTER:
      // Clears whatever bits are given, not only a single one.
      sv->registered &= ~static_cast<uint32_t>(a[2]);
      sv->last_unregistered = a[2];
      RequestAnswer(message, 0, 0);
      return TASK_MSG_REPLY;
    case SV_CART_LIST_OPEN: {
      // Reuses the list the request carries, else creates a zeroed one. Either way the pointer is
      // the answer and is also written back into cart_list.
      void* list = message->cart_list ? reinterpret_cast<void*>(message->cart_list) : NewPublic<YaroList>();
      message->cart_list = reinterpret_cast<intptr_t>(list);
      RequestAnswer(message, message->cart_list, 0);
      return TASK_MSG_REPLY;
    }
    case SV_CART_LIST_CLOSE:
      ++sv->closed_lists;
      // Every close is counted, including one without a list, which gets status -3.
      RequestAnswer(message, 0, message->cart_list ? 0 : -3);
      return TASK_MSG_REPLY;
    case kQueryRegistry:
      message->argument[0] = sv->closed_lists;
      message->argument[1] = sv->last_unregistered;
      RequestAnswer(message, sv->registered, 0);
      return TASK_MSG_REPLY;
    case kQueryLastText:
      CopyName(static_cast<char*>(message->buffer[2].pointer), message->buffer[2].capacity, sv->last_text);
      RequestAnswer(message, 0, 0);
      return TASK_MSG_REPLY;
    case kQueryToday: {
      const TimeStamp now = TimeNow();
      message->argument[0] = now.ms;
      RequestAnswer(message, now.day, 0);
      return TASK_MSG_REPLY;
    }
    case kQueryLastRequest:
      message->object = sv->last_request.object;
      std::memcpy(message->argument, sv->last_request.argument, sizeof message->argument);
      RequestAnswer(message, sv->last_request.command, 0);
      return TASK_MSG_REPLY;
    default:
      break;
  }
  // Any command from AH_LOAD to AH_FREE_RECORD_TIME is recorded. AH_SEEK answers 10, AH_LENGTH
  // answers kEchoLength and every other one answers 1.
  if (message->command >= AH_LOAD && message->command <= AH_FREE_RECORD_TIME) {
    sv->last_request = *message;
    RequestAnswer(message, message->command == AH_SEEK ? 10 : message->command == AH_LENGTH ? kEchoLength : 1, 0);
    return TASK_MSG_REPLY;
  }
  return TASK_MSG_UNHANDLED;
}

int RunSupervisor() {
  static Supervisor sv;
  sv.groups = NewPublic<YaroList>();
  sv.handlers = NewPublic<YaroList>();
  ListNew(sv.groups);
  ListNew(sv.handlers);
  AddGroup(sv.groups, "Music", GI_RESIDENT | GI_DBASE, "");
  // The obsolete groups' paths form a chain in mixed letter case ("Deep" to "OLDMUSIC" to
  // "music"), a group naming itself, and two groups naming each other.
  AddGroup(sv.groups, "OldMusic", GI_OBSOLETE, "music");
  AddGroup(sv.groups, "Deep", GI_OBSOLETE, "OLDMUSIC");
  AddGroup(sv.groups, "Self", GI_OBSOLETE, "SELF");
  AddGroup(sv.groups, "A", GI_OBSOLETE, "b");
  AddGroup(sv.groups, "B", GI_OBSOLETE, "a");
  AddHandler(sv.handlers, kDefaultHandlerName, nullptr);
  HandlerRecord* echo = AddHandler(sv.handlers, "ECHO_AH", PortFind(nullptr));
  AddMedia(echo, "Studio", 0x1, "/srv/studio");
  AddMedia(echo, "Alias", MEDIA_ALIAS, "studio");
  // The media entries hold an alias to "studio", a two-alias loop, one excluded entry and a second
  // kind of flags.
  AddMedia(echo, "Loop1", MEDIA_ALIAS, "LOOP2");
  AddMedia(echo, "Loop2", MEDIA_ALIAS, "loop1");
  AddMedia(echo, "Hidden", 0x1 | MEDIA_EXCLUDED, "/srv/hidden");
  AddMedia(echo, "Rec", 0x2, "/srv/rec");
  // The port name is published only after both lists are built; if naming fails the process ends
  // with 0.
  if (!TaskPortName(kSupervisorPortName, true)) return 0;
  const TaskLoopSetup loop{SupervisorMessage, &sv, REQ_UNKNOWN_SUPERVISOR};
  TaskLoop(&loop);
}

// ---- a small task -----------------------------------------------------------------------

struct SmallTask {
  // The identifier from SetTimer, 0 until the timer is set.
  uint32_t timer = 0;
  intptr_t ticks = 0;
};

int TaskMessage(void* context, _MESSAGE* message) {
  auto* task = static_cast<SmallTask*>(context);
  const uint32_t code = message->code;
  // Only ticks of its own timer are counted, and the message then still returns
  // TASK_MSG_UNHANDLED.
  if (code == MSG_TIMER && message->command == task->timer) {
    ++task->ticks;
  } else if (code == MSG_TEXT_COMMAND) {
    const auto* text = static_cast<const char*>(message->buffer[0].pointer);
    Printf("text <%s>\n", text);
    // The text is printed and its length is the answer: "abc" answers 3.
    RequestAnswer(message, static_cast<intptr_t>(std::strlen(text)), 0);
    return TASK_MSG_REPLY;
  } else if (code == MSG_REQUEST && message->command == kQueryTicks) {
    RequestAnswer(message, task->ticks, 0);
    return TASK_MSG_REPLY;
  }
  return TASK_MSG_UNHANDLED;
}

// Prints "stopping" when the task stops.
void Stopping(void*) { Printf("stopping\n"); }

int TaskMain(int argc, char** argv) {
  static SmallTask task;
  static const char* const kKeywords[] = {"NAME", "TIMER"};
  std::string name = "Fake Task";
  uint32_t timer_ms = 100;
  // argv[0] is skipped and each argument is printed. Unknown keywords are ignored, and a later
  // NAME or TIMER overrides an earlier one.
  for (int i = 1; i < argc; ++i) {
    Printf("arg <%s>\n", argv[i]);
    const char* value = nullptr;
    switch (TaskKeywordFind(argv[i], kKeywords, 2, &value)) {
      case 0: name = value; break;
      // atoi gives 0 for a value that is not a number.
      case 1: timer_ms = static_cast<uint32_t>(std::atoi(value)); break;
      default: break;
    }
  }
  const TaskIdentity identity{"fake_task", name.c_str(), 5, 0, timer_ms, 0};
  // The stop hook is set before TaskStartUp.
  TaskStopHookSet(Stopping, nullptr, TASK_STOP_FINISH_TEXT);
  TaskStartUp(&identity, argc, argv, nullptr, nullptr, 0);
  // When no cart list can be opened, the task stops before its timer is set.
  if (!TaskCartListOpen(nullptr, 1)) TaskStop();
  task.timer = SetTimer(nullptr, 0, identity.timer_ms);
  Printf("started\n");
  const TaskLoopSetup loop{TaskMessage, &task, REQ_UNKNOWN_TASK};
  TaskLoop(&loop);
}

}  // namespace

// A first argument "supervisor" selects the supervisor role; anything else runs as a task through
// TaskStart.
int main(int argc, char** argv) {
  // A test that crashes must not leave its station behind.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A parent that already ended before prctl took effect leaves this process under pid 1, which
  // the death signal would never reach, so it ends at once.
  if (getppid() == 1) return 1;
  if (argc > 1 && std::strcmp(argv[1], "supervisor") == 0) return RunSupervisor();
  TaskStart(argc, argv, TaskMain);
}
