// The handler's console lines about audio files.
#pragma once

namespace ah_mm {

void AudioLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ah_mm
