// What the gadget layer shares with the window layer.
#pragma once
#include "yaro/gadget.h"

namespace yaro::win {

// The frame tags a WindowSetTags call gave (540–546), created together in one order.
struct FrameTags {
  bool title = false, border = false, close = false, order = false, minimise = false, close1 = false;
  uintptr_t title_extra = 0, border_extra = 0, close_extra = 0, order_extra = 0, minimise_extra = 0, close1_extra = 0;
  bool Any() const { return title || border || close || order || minimise || close1; }
};
void FrameGadgetsCreate(_WINDOW* window, const FrameTags& tags);
// Copies the text into the title gadget and redraws it: 0, 2 no title gadget, 3 no buffer.
int TitleSet(_WINDOW* window, const char* text);
// The standard behaviour of the border and the title bar.
intptr_t FrameDrag(_GADGET* gadget, _MESSAGE* event);
// Clears the window's and the drag's references to a gadget being deleted.
void FrameForgetGadget(_GADGET* gadget);

}  // namespace yaro::win
