#include "os/process.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace yaro::os {

int32_t CurrentPid() {
  static const int32_t pid = static_cast<int32_t>(getpid());
  return pid;
}

int32_t CurrentTid() {
  thread_local const int32_t tid = static_cast<int32_t>(syscall(SYS_gettid));
  return tid;
}

uint64_t ProcessStartTime(int32_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* file = std::fopen(path, "re");
  if (!file) return 0;
  char line[1024];
  const size_t n = std::fread(line, 1, sizeof line - 1, file);
  std::fclose(file);
  line[n] = '\0';
  // The command name may hold blanks and brackets: fields are counted after its last ')'.
  const char* p = std::strrchr(line, ')');
  if (!p) return 0;
  int field = 2;
  for (; *p && field < 22; ++p)
    if (*p == ' ') ++field;
  return std::strtoull(p, nullptr, 10);
}

bool ProcessAlive(int32_t pid, uint64_t start_time) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  if (start_time == 0) return true;
  const uint64_t now = ProcessStartTime(pid);
  return now == 0 || now == start_time;
}

}  // namespace yaro::os
