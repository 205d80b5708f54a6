#include "os/process.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

namespace {

// The fields of /proc/<pid>/stat behind the command name, which may hold blanks and brackets:
// they start after its last ')'. Empty when the process does not exist.
std::string StatFields(int32_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* file = std::fopen(path, "re");
  if (!file) return "";
  char line[1024];
  const size_t n = std::fread(line, 1, sizeof line - 1, file);
  std::fclose(file);
  line[n] = '\0';
  const char* p = std::strrchr(line, ')');
  return p ? std::string(p + 1) : "";
}

}  // namespace

uint64_t ProcessStartTime(int32_t pid) {
  const std::string fields = StatFields(pid);
  if (fields.empty()) return 0;
  // Field 3 (the state) follows the ')' after one blank; the start time is field 22.
  const char* p = fields.c_str();
  for (int field = 2; *p && field < 22; ++p)
    if (*p == ' ') ++field;
  return std::strtoull(p, nullptr, 10);
}

bool ProcessAlive(int32_t pid, uint64_t start_time) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  const std::string fields = StatFields(pid);
  if (fields.empty()) return true;  // no /proc: the signal test is all there is
  // A zombie (or a process being torn down) holds its pid but nothing of the runtime any more.
  const char state = fields.size() > 1 ? fields[1] : '?';
  if (state == 'Z' || state == 'X' || state == 'x') return false;
  if (start_time == 0) return true;
  const uint64_t now = ProcessStartTime(pid);
  return now == 0 || now == start_time;
}

}  // namespace yaro::os
