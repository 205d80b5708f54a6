// The handler's console lines about audio files: what failed (always printed) and the debug
// lines that follow each file's header, positions and closing (printed only when YARO_DEBUG asks
// for them). Both go to standard output, time-stamped when YARO_CONSOLE_TIMES asks for it.
#pragma once

namespace ah_mm {

void AudioLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void AudioDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ah_mm
