// The console's standard-error side: complete lines, each prefixed with the task's port name
// (and, in a log, the time).
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "console_internal.h"
#include "yaro/clock.h"
#include "yaro/console.h"
#include "yaro/port.h"

namespace {

// A variable counts as on when it is set, not empty and not exactly "0": "1", "yes" and even "00"
// turn it on, while unset, "" and "0" leave it off.
bool EnvironmentSwitch(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] && std::strcmp(value, "0") != 0;
}

// Being thread_local, each thread keeps its own unfinished line, so a partial line from one thread
// is never completed by another thread's text.
thread_local std::string t_pending;  // text of a line not yet ended

// The prefix is the optional time stamp followed by the current task's port name. The name is cut
// at the array size when it has no terminator. With no port, or an empty name, the program's short
// invocation name is used instead.
std::string Prefix() {
  char stamp[32];
  std::string prefix(stamp, static_cast<size_t>(ConsoleLineStamp(stamp, sizeof stamp)));
  const _PORT* port = PortFind(nullptr);
  if (port && port->name[0]) return prefix + std::string(port->name, ::strnlen(port->name, sizeof port->name));
  return prefix + program_invocation_short_name;
}

// Partial writes continue from where they stopped and EINTR retries. Any other error, or a write
// of zero bytes, silently drops the rest of the text.
void WriteAll(const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

// Writes an empty string and returns 0 unless the times variable is on. Otherwise it writes
// "YYYY-MM-DD HH:MM:SS.mmm " from the station clock in local time. That is 24 characters, so size
// must be at least 25, or the stamp is dropped and 0 returned.
int ConsoleLineStamp(char* text, int size) {
  if (!text || size <= 0) return 0;
  text[0] = 0;
  if (!EnvironmentSwitch(YARO_CONSOLE_TIMES_ENV)) return 0;
  const int64_t now = YaroClockNow();
  const std::time_t seconds = static_cast<std::time_t>(now / 1000);
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return 0;
  char date[24];
  if (std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local) == 0) return 0;
  const int length = std::snprintf(text, static_cast<size_t>(size), "%s.%03d ", date, static_cast<int>(now % 1000));
  if (length < 0 || length >= size) {
    text[0] = 0;
    return 0;
  }
  return length;
}

int ConsoleDebugWanted() { return EnvironmentSwitch(YARO_DEBUG_ENV) ? 1 : 0; }

std::atomic<yaro::ConsoleTextHook> yaro::g_console_text_hook{nullptr};

// Formats once to measure and once to fill. The hook sees every formatted piece as it is, while
// standard error gets only complete lines. Always returns 0.
int Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The copy is needed because measuring with vsnprintf consumes the argument list; the original
  // is kept for the second pass.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length > 0) {
    std::string text(static_cast<size_t>(length), '\0');
    // The size + 1 lets vsnprintf write its terminator into the slot std::string keeps past the
    // end.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    if (const yaro::ConsoleTextHook hook = yaro::g_console_text_hook.load()) hook(text);
    t_pending += text;
  }
  va_end(args);
  // Each complete line goes out together with its line feed; whatever follows the last line feed
  // stays pending for the next call.
  for (size_t end; (end = t_pending.find('\n')) != std::string::npos;) {
    // One write per line, so lines of several processes sharing a terminal never interleave.
    WriteAll(Prefix() + ": " + t_pending.substr(0, end + 1));
    t_pending.erase(0, end + 1);
  }
  return 0;
}
