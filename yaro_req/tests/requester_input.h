// What an operator does to a requester window, posted as the window system would queue it:
// positions from the window's bottom-left corner, y up.
#pragma once
#include <cctype>

#include "yaro_nt/tests/window_fixture.h"

namespace requester_input {

inline void Post(_WINDOW* window, uint32_t message, int x, int y, uintptr_t keys = 0, uint32_t virtual_key = 0,
                 uint32_t character = 0) {
  SystemEvent event = window_test::Event(window, message);
  event.x = x;
  event.y = window->height - 1 - y;
  event.wparam = keys;
  event.keys = static_cast<uint32_t>(keys);
  event.virtual_key = virtual_key;
  event.character = character;
  WindowPostSystemEvent(&event);
}
inline void Click(_WINDOW* window, int x, int y, uintptr_t keys = 0) {
  Post(window, SYSMSG_LBUTTONDOWN, x, y, keys | SYSKEYS_LBUTTON);
  Post(window, SYSMSG_LBUTTONUP, x, y, keys);
}
inline void DoubleClick(_WINDOW* window, int x, int y) {
  Click(window, x, y);
  Post(window, SYSMSG_LBUTTONDBLCLK, x, y, SYSKEYS_LBUTTON);
  Post(window, SYSMSG_LBUTTONUP, x, y);
}
inline void KeyPress(_WINDOW* window, uint32_t key, uint32_t character = 0) {
  Post(window, SYSMSG_KEYDOWN, 0, 0, 0, key, character);
  Post(window, SYSMSG_KEYUP, 0, 0, 0, key, character);
}
// Types letters, digits and a few signs with the virtual keys a keyboard gives them.
inline void Type(_WINDOW* window, const char* text) {
  for (const char* c = text; *c; ++c) {
    uint32_t key = static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(*c)));
    if (*c == '.') key = 0xBE;
    if (*c == ';') key = 0xBA;
    if (*c == '*') key = 0x6A;
    if (*c == '/') key = 0xBF;
    KeyPress(window, key, static_cast<uint8_t>(*c));
  }
}

}  // namespace requester_input
