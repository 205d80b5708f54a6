// Helpers of the window tests: events posted as the window system would send them, and the
// messages the thread's wait turns them into.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "yaro/image.h"
#include "yaro/window.h"
#include "yaro_nt.h"

namespace window_test {

// Every event the thread's wait has ready now, replied to after copying.
inline std::vector<_MESSAGE> DrainEvents() {
  std::vector<_MESSAGE> events;
  while (_MESSAGE* message = MsgGet(nullptr, nullptr, 0, nullptr, 0)) {
    events.push_back(*message);
    MsgReply(nullptr, message);
  }
  return events;
}

inline SystemEvent Event(_WINDOW* window, uint32_t message) {
  SystemEvent event{};
  event.system_window = window ? window->system_window : nullptr;
  event.message = message;
  return event;
}

// The pixel at column x, row y of the window as the screen shows it (rows from the top).
inline long ScreenPixel(_WINDOW* window, int x, int row) { return ImgGetPixel(window, x, window->height - 1 - row); }

}  // namespace window_test
