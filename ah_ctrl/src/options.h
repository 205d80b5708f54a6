// The control task's command-line options (NAME=value): FILE and START_DELAY are recognised
// and have no effect, HIDE=ON hides the window, DUCKTIME sets the ramp time of ducking.
#pragma once
#include <cstdint>

#include "timing_rules.h"

namespace ah_ctrl {

struct CtrlOptions {
  int32_t duck_time_ms = kDuckTimeDefaultMs;
  bool hide = false;
};

// Applies one argument; unknown names and plain arguments are ignored.
void OptionApply(CtrlOptions& options, const char* argument);

}  // namespace ah_ctrl
