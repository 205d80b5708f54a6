/*
 * Starts a child program through posix_spawn and gives back its process id, or -1 with errno set
 * to the error number of the step that failed. ProgramStart turns the options into spawn file
 * actions and attributes: the working directory first, then the three standard streams in order,
 * then the process group, then either a direct spawn or a PATH search with the given or the
 * inherited environment. ProgramEnvironmentWith builds such an environment from the process's own
 * with some entries replaced.
 */
#include "tasklib/program_start.h"

#include <fcntl.h>
#include <spawn.h>

#include <cerrno>

extern char** environ;

namespace {

// Adds the file actions that set standard stream `target`; 0 or an error number.
int StreamSet(posix_spawn_file_actions_t* actions, int target, const ProgramStream& stream) {
  // A given descriptor wins over a path; with neither, the child keeps the parent's stream.
  if (stream.descriptor >= 0) return posix_spawn_file_actions_adddup2(actions, stream.descriptor, target);
  if (!stream.path) return 0;
  // Standard input opens read-only; an output stream is created with mode 0600 if missing and
  // truncated unless append is set.
  const int flags = target == 0 ? O_RDONLY : O_WRONLY | O_CREAT | (stream.append ? O_APPEND : O_TRUNC);
  return posix_spawn_file_actions_addopen(actions, target, stream.path, flags, 0600);
}

}  // namespace

pid_t ProgramStart(const char* path, char* const argv[], const ProgramStartOptions& options) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int error = posix_spawn_file_actions_init(&actions);
  if (error) {
    errno = error;
    return -1;
  }
  error = posix_spawnattr_init(&attributes);
  if (error) {
    posix_spawn_file_actions_destroy(&actions);
    errno = error;
    return -1;
  }
  // The chdir action is a non-portable extension (the _np suffix); it is added before the opens,
  // so a relative stream path is taken from the new directory.
  if (options.directory) error = posix_spawn_file_actions_addchdir_np(&actions, options.directory);
  if (!error) error = StreamSet(&actions, 0, options.input);
  if (!error) error = StreamSet(&actions, 1, options.output);
  // Duplicating 1 onto 2 after output's actions makes stderr follow stdout's redirection; done
  // before them, it would keep the old stdout.
  if (!error)
    error = options.error_to_output ? posix_spawn_file_actions_adddup2(&actions, 1, 2)
                                    : StreamSet(&actions, 2, options.error);
  if (!error && options.own_process_group) {
    // Group 0 puts the child in a new process group whose id is its own pid.
    error = posix_spawnattr_setpgroup(&attributes, 0);
    if (!error) error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  }
  pid_t pid = -1;
  if (!error) {
    char* const* environment = options.environment ? options.environment : environ;
    error = options.search_path ? posix_spawnp(&pid, path, &actions, &attributes, argv, environment)
                                : posix_spawn(&pid, path, &actions, &attributes, argv, environment);
  }
  // Both objects are released whether or not the spawn happened.
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error) {
    errno = error;
    return -1;
  }
  return pid;
}

std::vector<std::string> ProgramEnvironmentWith(std::vector<std::string> overrides) {
  const size_t given = overrides.size();
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // The key keeps its '=', so "PATH=/x" replaces PATH but not PATHEXT. Only the given overrides
    // are compared, never the environ entries already appended.
    const std::string key = text.substr(0, text.find('=') + 1);
    bool overridden = false;
    for (size_t i = 0; i < given; ++i) overridden |= overrides[i].compare(0, key.size(), key) == 0;
    if (!overridden) overrides.push_back(text);
  }
  return overrides;
}
