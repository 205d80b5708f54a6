// The wall clock the ALSA devices hold themselves to when the device itself does not pace them
// (a file or the null device): seconds of the monotonic clock.
#pragma once
#include <time.h>

namespace ah_mm {

inline double WallSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace ah_mm
