#include "audio_log.h"

#include <cstdarg>
#include <cstdio>

namespace ah_mm {

void AudioLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
}

}  // namespace ah_mm
