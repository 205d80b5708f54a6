// st_Logging: keeps the station's play log. Other tasks send one request per entry (command 5)
// without waiting; each becomes a line of the day's file under SHIFTS_LOG:. Entries that cannot
// be written wait in order and are retried on every tick of the task's timer.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "log_format.h"
#include "play_log.h"
#include "tasklib/request.h"
#include "tasklib/request_service.h"
#include "tasklib/task.h"
#include "yaro/console.h"
#include "yaro/timer.h"
#include "yaro_nt.h"

namespace logging {
namespace {

constexpr uint32_t kTimerId = 1;
constexpr uint32_t kTicksBetweenReminders = 120;  // a minute of 500 ms ticks
constexpr size_t kQueueCapacityMax = 1u << 16;

struct Logger {
  PlayLog log{kDefaultQueueCapacity};
  uint32_t ticks_waiting = 0;
};

// Says on the console how the waiting entries stand after a write or a retry.
void Report(Logger& logger, size_t waiting_before, size_t written) {
  const size_t waiting = logger.log.waiting();
  if (waiting && !waiting_before) {
    Printf("Play log cannot be written: %zu entries waiting\n", waiting);
    logger.ticks_waiting = 0;
  } else if (!waiting && waiting_before) {
    Printf("Play log written again: %zu waiting entries written\n", written);
  }
}

void WriteEntry(Logger& logger, const _MESSAGE* m) {
  const TimeStamp now = TimeNow();
  const std::string text = RequestBufferText(m, 0, kEntryTextMax);
  const LogRequest request{static_cast<uint32_t>(m->argument[0]), static_cast<int32_t>(m->argument[1]),
                           static_cast<uint32_t>(m->argument[2]), static_cast<int32_t>(m->argument[3]),
                           static_cast<int32_t>(m->extra[0]), text};
  // What waits goes first, so the console counts only entries that had to wait.
  if (const size_t waiting = logger.log.waiting()) Report(logger, waiting, logger.log.Retry());
  const size_t before = logger.log.waiting();
  logger.log.Add(LogFileName(now.day), LogEntryLines(request, now), now);
  Report(logger, before, before + 1 - std::min(before + 1, logger.log.waiting()));
}

void Tick(Logger& logger) {
  const size_t before = logger.log.waiting();
  if (!before) return;
  const size_t written = logger.log.Retry();
  Report(logger, before, written);
  if (logger.log.waiting() && ++logger.ticks_waiting % kTicksBetweenReminders == 0)
    Printf("Play log cannot be written: %zu entries waiting\n", logger.log.waiting());
}

int Message(void* context, _MESSAGE* m) {
  Logger& logger = *static_cast<Logger*>(context);
  if (m->code & MSGC_REPLIED) return TASK_MSG_UNHANDLED;
  switch (m->code & (MSGC_CODE_MASK | MSGC_WINDOW_EVENT)) {
    case MSG_REQUEST:
      if (m->command == CMD_QUIT) return TASK_MSG_UNHANDLED;
      if (m->command == LOG_ENTRY) WriteEntry(logger, m);
      return TASK_MSG_REPLY;  // the status stays as the sender set it
    case MSG_TIMER:
      Tick(logger);
      return TASK_MSG_REPLY;
    case MSG_MOUSE:
    case MSG_KEY:
      return TASK_MSG_REPLY;
    default:
      m->status = MSG_NOT_SERVED;
      return TASK_MSG_REPLY;
  }
}

// At the stop the waiting entries get a last try; what still cannot be written is printed on
// the console line by line, so the record survives in the task's output.
void Stopping(void* context) {
  Logger& logger = *static_cast<Logger*>(context);
  logger.log.Retry();
  if (!logger.log.waiting()) return;
  Printf("Play log not written: %zu entries, %d lost\n", logger.log.waiting(), logger.log.lost());
  logger.log.ForEachWaiting([](const std::string& file, const std::string& lines) {
    Printf("%s: %s", file.c_str(), lines.c_str());
  });
}

void Keyword(void* context, const char* argument) {
  static const char* const kKeywords[] = {"LOG_QUEUE"};
  const char* value = nullptr;
  if (TaskKeywordFind(argument, kKeywords, 1, &value) != 0) return;
  const long capacity = std::clamp<long>(std::strtol(value, nullptr, 10), 1, kQueueCapacityMax);
  static_cast<Logger*>(context)->log = PlayLog(static_cast<size_t>(capacity));
}

int LoggingMain(int argc, char** argv) {
  static Logger logger;
  const TaskIdentity* identity = TaskIdentityFind("st_Logging");
  TaskStopHookSet(Stopping, &logger, 0);
  TaskStartUp(identity, argc, argv, Keyword, &logger, TASK_START_RETRY);
  SetTimer(nullptr, kTimerId, identity->timer_ms);
  const TaskLoopSetup loop{Message, &logger, REQ_UNKNOWN_TASK};
  TaskLoop(&loop);
}

}  // namespace
}  // namespace logging

int main(int argc, char** argv) { TaskStart(argc, argv, logging::LoggingMain); }
