// The command line: splitting it into the argument vector, joining argv into one, and the
// NAME=value keywords.
#include <strings.h>

#include <cstring>

#include "tasklib/task.h"
#include "yaro/console.h"

namespace {

// Characters below the blank end the line. Compared unsigned: bytes of UTF-8 text are text.
bool EndsLine(char c) { return static_cast<unsigned char>(c) < ' '; }

bool NeedsQuotes(const char* argument) {
  return !*argument || std::strpbrk(argument, " ;") != nullptr;
}

}  // namespace

int TaskArgNext(char* destination, const char* source, const char** cursor) {
  if (!destination) return -1;
  const char* p = source ? source : (cursor ? *cursor : nullptr);
  if (!p) {
    *destination = '\0';
    return -1;
  }
  while (*p == ' ') ++p;
  int stored = -1;
  if (!EndsLine(*p)) {
    stored = 0;
    bool quoted = false;
    bool cut = false;
    for (; !EndsLine(*p) && (quoted || (*p != ' ' && *p != ';')); ++p) {
      if (*p == '"') {
        quoted = !quoted;
      } else if (stored < kTaskTokenMax) {
        destination[stored++] = *p;
      } else {
        cut = true;  // the rest of an over-long token is skipped, never a token of its own
      }
    }
    destination[stored] = '\0';
    if (cut) Printf("ERROR args to large <%s>\n", destination);
  } else {
    *destination = '\0';
  }
  if (cursor) *cursor = p;
  return stored;
}

void TaskArgsBuild(const char* command_line, TaskArgs* args) {
  static char cli_name[] = "YARO_CLI";
  args->count = 0;
  std::memset(args->slot, 0, sizeof args->slot);
  args->slot[0] = cli_name;
  const char* cursor = command_line;
  int offset = 0;
  for (int i = 0; i < kTaskArgSlots; ++i) {
    char* token = args->buffer + offset;
    args->slot[i] = token;
    const int length = TaskArgNext(token, nullptr, &cursor);
    if (length < 0) break;
    offset += length + 1;
    if (offset > kTaskArgTextLimit) {
      *token = '\0';  // dropped: the slot after the last argument reads empty
      break;
    }
    ++args->count;
  }
}

std::string TaskCommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i) line += ' ';
    const bool quote = NeedsQuotes(argv[i]);
    if (quote) line += '"';
    line += argv[i];
    if (quote) line += '"';
  }
  return line;
}

int TaskKeywordFind(const char* argument, const char* const* names, int count, const char** value) {
  const char* equals = argument ? std::strchr(argument, '=') : nullptr;
  if (!equals) return -1;
  const size_t length = static_cast<size_t>(equals - argument);
  for (int i = 0; i < count; ++i) {
    if (std::strlen(names[i]) == length && strncasecmp(argument, names[i], length) == 0) {
      if (value) *value = equals + 1;
      return i;
    }
  }
  return -1;
}
