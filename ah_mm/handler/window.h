// The handler's window: the LIMITER, MEDIA, Sample Rate and SOUND CARDS sections drawn from the
// configuration, the window's keys handed to the panel, its fields editable (window_fields.h).
#pragma once
#include <cstdint>
#include <string>

#include "ah_mm/handler/config.h"
#include "ah_mm/handler/panel.h"
#include "yaro/window.h"

namespace ah_mm {

// A card's line in the SOUND CARDS list.
std::string CardLine(const CardEntry& card);
// The panel key a key press stands for; false when it stands for none.
bool PanelKeyOf(uint32_t virtual_key, PanelKey* key);
// Opens the window as the task's main window, hidden with HIDE=ON. Returns it, or null.
_WINDOW* HandlerWindowOpen(Handler& handler, HandlerPanel& panel);
// Draws the whole window.
void HandlerWindowDraw(_WINDOW* window);
// Draws the capture ring's status line again while F2 has it on and the window is shown.
void HandlerWindowRingStatus(_WINDOW* window);

}  // namespace ah_mm
