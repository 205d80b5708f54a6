// The control task's window: a console titled "AH_Control".
#include "window.h"

#include <cctype>
#include <cstdio>

#include "tasklib/task.h"
#include "yaro/memory.h"

namespace ah_ctrl {

_WINDOW* CtrlWindowOpen(bool hide) {
  constexpr int kWidth = 360, kHeight = 160;
  const uint32_t hidden = hide ? WMODE_HIDDEN : 0;
  _WINDOW* window = WindowCreate(OWNER_TASK, nullptr, WA_X, 40, WA_Y, 40, WA_WIDTH, kWidth, WA_HEIGHT, kHeight, WA_MODE,
                                 WindowKind(WKIND_FRAME) | hidden, WA_IMAGE, 1, WA_BORDER, 0, WA_TITLE_TEXT, "AH_Control",
                                 WA_MINIMISE, 0, WA_CONSOLE, 0);
  // On failure no main window is set and the caller gets null.
  if (!window) return nullptr;
  TaskMainWindowSet(window);
  WindowSendPaintMsg(window);
  return window;
}

std::string KeyEventLine(uint32_t command, uint32_t qualifier, uintptr_t key_word) {
  // The low 16 bits of the key word carry the virtual key, the next 16 bits the character code.
  const auto key = static_cast<uint32_t>(key_word & 0xFFFF);
  const auto character = static_cast<uint32_t>(key_word >> 16 & 0xFFFF);
  char line[96];
  // Only codes below 0x80 that isprint accepts are shown as the character itself; every other
  // code, wide ones included, is printed in hex.
  if (character < 0x80 && std::isprint(static_cast<int>(character)))
    std::snprintf(line, sizeof line, "%X %X <%c> 0x%X   \n", command, qualifier, static_cast<char>(character), key);
  else
    std::snprintf(line, sizeof line, "%X %X (0x%x) 0x%X  \n", command, qualifier, character, key);
  // The string copies the buffer; snprintf cuts any line longer than 95 characters.
  return line;
}

}  // namespace ah_ctrl
