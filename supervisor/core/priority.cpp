#include "supervisor/core/priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The nice value the process started with; Linux keeps nice per thread.
int g_normal = 0;
bool g_raised = false;

int OwnNice() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return errno ? g_normal : nice;
}

void SetOwnNice(int nice) { setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice); }

}  // namespace

void PriorityRaise() {
  g_normal = OwnNice();
  SetOwnNice(g_normal - 1);
  g_raised = OwnNice() < g_normal;
}

NormalPriority::NormalPriority() : raised_(g_raised ? OwnNice() : g_normal) {
  if (g_raised) SetOwnNice(g_normal);
}

NormalPriority::~NormalPriority() {
  if (g_raised) SetOwnNice(raised_);
}
