// The start-up script (TYPE CLI: in MARVANE3.cfg): assigns, extra public memory, programs to
// start and the index sizes. The index sizes go into the state given; assigns, memory and
// program starts go through the actions given, so that the script can be read without them.
#include <spawn.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "supervisor/core/priority.h"
#include "supervisor/config/config.h"
#include "supervisor/core/supervisor.h"
#include "tasklib/task.h"
#include "yaro/console.h"
#include "yaro/file.h"
#include "yaro/memory.h"
#include "yaro/system.h"

extern char** environ;

namespace {

bool CommandIs(const char* line, const char* word) {
  const size_t n = std::strlen(word);
  return strncasecmp(line, word, n) == 0 && (line[n] == ' ' || line[n] == '\t');
}

const char* SkipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// One operand: quoted, or up to a blank (and for paths a control character).
bool Operand(const char** cursor, std::string* out) {
  const char* p = SkipBlanks(*cursor);
  out->clear();
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') out->push_back(*p++);
    if (*p == '"') ++p;
  } else {
    while (static_cast<unsigned char>(*p) > ' ') out->push_back(*p++);
  }
  *cursor = p;
  return out->size() < 255;
}

std::string ProgramPath(const std::string& program) {
  if (program.find_first_of("/\\:") == std::string::npos) {
    // Beside the running program first, then on PATH.
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      self[n] = '\0';
      std::string beside(self);
      beside = beside.substr(0, beside.rfind('/') + 1) + program;
      if (access(beside.c_str(), X_OK) == 0) return beside;
    }
    return program;
  }
  char system_path[1024];
  if (FilePathToSystem(system_path, sizeof system_path, program.c_str()) != 0) return program;
  return system_path;
}

// Starts the program with its arguments split as every task splits its command line, at normal
// priority; never through a shell.
void ProgramRun(const std::string& program, const char* arguments) {
  std::vector<std::string> words{program};
  char token[kTaskTokenMax + 1];
  const char* cursor = nullptr;
  for (int n = TaskArgNext(token, arguments, &cursor); n >= 0; n = TaskArgNext(token, nullptr, &cursor))
    words.emplace_back(token);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string path = ProgramPath(program);
  pid_t pid = 0;
  const NormalPriority normal;
  const int error = path.find('/') == std::string::npos
                        ? posix_spawnp(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ)
                        : posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error) Printf("ERROR %d starting <%s>\n", error, program.c_str());
}

void AssignSet(const char* name, const char* path) { FileAssignSet(name, path); }

// An index size: at least the minimum (silently, as always), at most what a station can hold;
// a larger or unreadable number is clamped with a console line instead of failing start-up.
int32_t IndexSize(const char* line, const char* operand, int32_t minimum, int32_t maximum) {
  const char* p = SkipBlanks(operand);
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(p, &end, 0);
  if (end == p) {
    Printf("ERROR no number in <%s>, using %d\n", line, minimum);
    return minimum;
  }
  if (errno == ERANGE || value > maximum) {
    Printf("%s too large, using %d\n", line, maximum);
    return maximum;
  }
  return static_cast<int32_t>(std::max<long long>(value, minimum));
}

}  // namespace

const ScriptActions kStationScript{AssignSet, MemorySegmentAdd, ProgramRun};

void MemorySegmentAdd(int megabytes) {
  if (megabytes < 1 || megabytes >= 200) return;
  if (!PublicSegmentAdd(static_cast<size_t>(megabytes) << 20))
    Printf("ERRROR This must be the only Aplication running\n");
}

void ScriptLineRun(Supervisor& sv, const ScriptActions& actions, const char* line) {
  const char* p = SkipBlanks(line);
  if (!*p || *p == ';') return;
  if (CommandIs(p, "assign")) {
    p += 6;
    std::string name, path;
    if (!Operand(&p, &name) || !Operand(&p, &path) || name.empty()) {
      Printf("Invalid assign args <%s>\n", line);
      return;
    }
    Printf("assign %s %s\n", name.c_str(), path.c_str());
    if (path.empty()) {
      char here[PATH_MAX];
      if (getcwd(here, sizeof here)) path = std::string("C::") + (here + 1) + "/";
    }
    actions.assign(name.c_str(), path.c_str());
  } else if (CommandIs(p, "memadd")) {
    p += 6;
    std::string operand;
    if (!Operand(&p, &operand)) {
      Printf("Invalid assign args <%s>\n", line);
      return;
    }
    const long megabytes = std::strtol(operand.c_str(), nullptr, 10);
    if (megabytes > 1 && megabytes < 200) actions.memory_add(static_cast<int>(megabytes));
  } else if (CommandIs(p, "run")) {
    p += 3;
    std::string program;
    if (!Operand(&p, &program)) {
      Printf("Invalid program args <%s>\n", line);
      return;
    }
    if (program.empty()) return;
    const char* arguments = SkipBlanks(p);
    Printf("%s <%s>\n", program.c_str(), arguments);
    actions.program_run(program, arguments);
  } else if (CommandIs(p, "indexsize_cart")) {
    sv.index_capacity = IndexSize(p, p + 14, kCartIndexMin, kCartIndexMax);
  } else if (CommandIs(p, "indexsize_artist")) {
    sv.artist_capacity = IndexSize(p, p + 16, kArtistIndexMin, kArtistIndexMax);
  } else {
    Printf("ERROR unknown command <%s>\n", line);
  }
}
