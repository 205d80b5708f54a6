#include "supervisor/core/priority.h"

#include "yaro/thread_priority.h"

namespace {

// The nice value the process started with; Linux keeps nice per thread.
int g_normal = 0;
bool g_raised = false;

int OwnNice() {
  int nice = g_normal;
  ThreadNiceGet(&nice);
  return nice;
}

}  // namespace

void PriorityRaise() {
  g_normal = OwnNice();
  ThreadNiceSet(g_normal - 1);
  g_raised = OwnNice() < g_normal;
}

NormalPriority::NormalPriority() : raised_(g_raised ? OwnNice() : g_normal) {
  if (g_raised) ThreadNiceSet(g_normal);
}

NormalPriority::~NormalPriority() {
  if (g_raised) ThreadNiceSet(raised_);
}
