// The console's standard-error side: complete lines, each prefixed with the task's port name.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "console_internal.h"
#include "yaro/console.h"
#include "yaro/port.h"

namespace {

thread_local std::string t_pending;  // text of a line not yet ended

std::string Prefix() {
  const _PORT* port = PortFind(nullptr);
  if (port && port->name[0]) return std::string(port->name, ::strnlen(port->name, sizeof port->name));
  return program_invocation_short_name;
}

void WriteAll(const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::atomic<yaro::ConsoleTextHook> yaro::g_console_text_hook{nullptr};

int Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length > 0) {
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    if (const yaro::ConsoleTextHook hook = yaro::g_console_text_hook.load()) hook(text);
    t_pending += text;
  }
  va_end(args);
  for (size_t end; (end = t_pending.find('\n')) != std::string::npos;) {
    // One write per line, so lines of several processes sharing a terminal never interleave.
    WriteAll(Prefix() + ": " + t_pending.substr(0, end + 1));
    t_pending.erase(0, end + 1);
  }
  return 0;
}
