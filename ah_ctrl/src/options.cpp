/*
 * Applies one command-line argument to the options: the keyword's zero-based index in kNames picks
 * the field, so only HIDE and DUCKTIME change anything.
 */
#include "options.h"

#include <strings.h>

#include <cstdlib>

#include "tasklib/task.h"

namespace ah_ctrl {

void OptionApply(CtrlOptions& options, const char* argument) {
  static const char* const kNames[] = {"FILE", "START_DELAY", "HIDE", "DUCKTIME"};
  const char* value = nullptr;
  switch (TaskKeywordFind(argument, kNames, 4, &value)) {
    case 2:
      // Compared without regard to letter case; any other value turns hiding off.
      options.hide = strcasecmp(value, "ON") == 0;
      break;
    case 3:
      options.duck_time_ms = DuckTimeFrom(std::strtoll(value, nullptr, 10));
      break;
    default:
      break;
  }
}

}  // namespace ah_ctrl
