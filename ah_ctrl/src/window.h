// The control task's small window "AH_Control": its console, where key events are printed.
#pragma once
#include <cstdint>
#include <string>

#include "yaro/window.h"

namespace ah_ctrl {

// Opens the window as the task's main window (hidden with HIDE=ON). Returns it, or null.
_WINDOW* CtrlWindowOpen(bool hide);
// The console line of a key event: its command word, qualifier word, the character (printable
// between angle brackets, else its code) and the virtual key.
std::string KeyEventLine(uint32_t command, uint32_t qualifier, uintptr_t key_word);

}  // namespace ah_ctrl
