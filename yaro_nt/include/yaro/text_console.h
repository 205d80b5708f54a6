// The text console: Printf also writes into an area of one of the task's windows, which keeps
// the last 64 lines (line 0 the newest, at the bottom) and redraws them on every print and
// repaint. Without a console window Printf only writes to standard error.
#pragma once
#include <cstdint>

#include "yaro/port.h"
#include "yaro/tags.h"
#include "yaro/window.h"

constexpr int kConsoleLines = 64;
constexpr int kConsoleLineMax = 255;

// PrintfSetUp tags.
constexpr uintptr_t PF_WINDOW = 602, PF_WINDOW2 = 603, PF_LEFT = 604, PF_BOTTOM = 605, PF_WIDTH = 606,
                    PF_HEIGHT = 607, PF_LINE_HEIGHT = 608, PF_FONT = 609, PF_LEFT2 = 610, PF_BOTTOM2 = 611;

// Sets the console's window and area. Returns 0.
int PrintfSetUpList(TagItem* tags);
template <class... Tags>
int PrintfSetUp(Tags... tags) {
  auto list = yaro_detail::TagArray(tags...);
  return PrintfSetUpList(list.data());
}
// Empties one history line (0–63), or all with −1, and redraws. Returns 0.
int PrintfClear(int line);
// Redraws the console area. Returns 0.
int PrintfHistory();
// The window the console prints into, or null.
_WINDOW* PrintfWindow();
// A history line (0 the newest) as it stands, or null out of range.
const char* PrintfLine(int line);
// The ready-made procedure of console windows: a repaint clears the window to white and
// redraws the history. Returns 0x10000000 when handled, else 0.
intptr_t WinPrintfProc(_MESSAGE* message);


// Quick help: one tip window per thread with a gadget's help text (text null: the gadget's
// own), shown on the second tick of its 500 ms timer and removed after 7.5 s; a new tip
// removes the previous one, and no gadget or no text only removes it. Returns 0.
struct _GADGET;
int QHelpWindowGadgetShow(_GADGET* gadget, const char* text);
// Removes the tip window and its timer.
void QHelpWindowKill();
// The tip window, or null.
_WINDOW* QHelpWindow();
// The tip window's procedure (its timer and repaints). Returns 0x10000000.
intptr_t QHelpTextProc(_WINDOW* window, _MESSAGE* message);
