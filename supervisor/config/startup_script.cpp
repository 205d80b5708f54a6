// The start-up script (TYPE CLI: in MARVANE3.cfg): assigns, extra public memory, programs to
// start and the index sizes.
#include <spawn.h>
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/supervisor.h"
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

// Starts the program with its arguments split as every task splits its command line; never
// through a shell.
int ProgramRun(const std::string& program, const char* arguments) {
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
  const int error = path.find('/') == std::string::npos
                        ? posix_spawnp(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ)
                        : posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error) Printf("ERROR %d starting <%s>\n", error, program.c_str());
  return error;
}

}  // namespace

void MemorySegmentAdd(int megabytes) {
  if (megabytes < 1 || megabytes >= 200) return;
  if (!PublicSegmentAdd(static_cast<size_t>(megabytes) << 20))
    Printf("ERRROR This must be the only Aplication running\n");
}

void ScriptLineRun(const char* line) {
  Supervisor& sv = Sv();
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
    FileAssignSet(name.c_str(), path.c_str());
  } else if (CommandIs(p, "memadd")) {
    p += 6;
    std::string operand;
    if (!Operand(&p, &operand)) {
      Printf("Invalid assign args <%s>\n", line);
      return;
    }
    const int megabytes = std::atoi(operand.c_str());
    if (megabytes > 1 && megabytes < 200) MemorySegmentAdd(megabytes);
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
    ProgramRun(program, arguments);
  } else if (CommandIs(p, "indexsize_cart")) {
    sv.index_capacity = std::max(std::atoi(p + 14), kCartIndexMin);
  } else if (CommandIs(p, "indexsize_artist")) {
    sv.artist_capacity = std::max(std::atoi(p + 16), kArtistIndexMin);
  } else {
    Printf("ERROR unknown command <%s>\n", line);
  }
}
