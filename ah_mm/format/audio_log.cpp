/*
 * Formats printf-style messages to standard output and flushes each one. A message gets the
 * console's line stamp first when the console returns one. Debug messages print only when the
 * console asks for them.
 */
#include "audio_log.h"

#include <cstdarg>
#include <cstdio>

#include "yaro/console.h"

namespace ah_mm {
namespace {

void Print(const char* format, va_list args) {
  char stamp[32];
  if (ConsoleLineStamp(stamp, sizeof stamp) > 0) std::fputs(stamp, stdout);
  std::vfprintf(stdout, format, args);
  std::fflush(stdout);
}

}  // namespace

void AudioLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Print(format, args);
  va_end(args);
}

void AudioDebug(const char* format, ...) {
  if (!ConsoleDebugWanted()) return;
  va_list args;
  va_start(args, format);
  Print(format, args);
  va_end(args);
}

}  // namespace ah_mm
