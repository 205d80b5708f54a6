// A small task for the supervisor's tests, started by the start-up script's "run" lines:
//   helper_task NAME=port ORDER=n LOG=path
// It registers with the shutdown order it is given and, when asked to quit, appends its name to
// the log, so that a test sees who was asked and in which order.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tasklib/request.h"
#include "tasklib/task.h"
#include "yaro_nt.h"

namespace {

struct Helper {
  std::string name = "Helper";
  int32_t order = 0;
  std::string log;
};

void Stopping(void* context) {
  const auto* helper = static_cast<Helper*>(context);
  if (helper->log.empty()) return;
  const int fd = open(helper->log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  const std::string line = helper->name + "\n";
  if (write(fd, line.data(), line.size()) < 0) Printf("log write failed\n");
  close(fd);
}

int HelperMain(int argc, char** argv) {
  static Helper helper;
  static const char* const kKeywords[] = {"NAME", "ORDER", "LOG"};
  for (int i = 1; i < argc; ++i) {
    const char* value = nullptr;
    switch (TaskKeywordFind(argv[i], kKeywords, 3, &value)) {
      case 0: helper.name = value; break;
      case 1: helper.order = std::atoi(value); break;
      case 2: helper.log = value; break;
      default: break;
    }
  }
  const TaskIdentity identity{"helper_task", helper.name.c_str(), 5, helper.order, 1000, 0};
  TaskStopHookSet(Stopping, &helper, 0);
  TaskStartUp(&identity, argc, argv, nullptr, nullptr, TASK_START_RETRY);
  const TaskLoopSetup loop{nullptr, nullptr, REQ_UNKNOWN_TASK};
  TaskLoop(&loop);
}

}  // namespace

int main(int argc, char** argv) { TaskStart(argc, argv, HelperMain); }
