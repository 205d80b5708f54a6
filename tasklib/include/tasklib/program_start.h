// Starting another program: posix_spawn with an argument vector, never through a shell, with
// its working directory, environment, standard streams and process group chosen by the caller.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// Where one standard stream of the started program goes. With neither a descriptor nor a path
// the program inherits this process's stream.
struct ProgramStream {
  int descriptor = -1;          // a descriptor of this process handed over as the stream
  const char* path = nullptr;   // else a file opened for it: read for input; for output made
                                // (mode 0600) and truncated, or appended to with `append`
  bool append = false;
};

struct ProgramStartOptions {
  const char* directory = nullptr;     // its working directory; null: this process's
  char* const* environment = nullptr;  // "NAME=value" entries ending in null; null: this process's
  ProgramStream input, output, error;
  bool error_to_output = false;    // standard error goes where standard output goes (`error` unused)
  bool own_process_group = false;  // a group of its own: a terminal's Ctrl-C reaches this process alone
  bool search_path = false;        // a path without '/' is looked up on PATH
};

// Starts the program at `path` with the argument vector `argv` (argv[0] its name, ending in
// null). Descriptors this process opened with close-on-exec stay closed in the program, except
// those handed over as its streams; this process keeps its own copies of those and closes them
// itself. Result: the program's process id, which the caller reaps with waitpid; -1 with errno
// set when it could not be started (no such program or one not executable, a directory or
// stream file that cannot be opened, no process left), and then no process was made.
pid_t ProgramStart(const char* path, char* const argv[], const ProgramStartOptions& options);

// This process's environment with the "NAME=value" entries given put over it: an entry of this
// process with one of their names is left out. Result: the entries, for a program's environment.
std::vector<std::string> ProgramEnvironmentWith(std::vector<std::string> overrides);
