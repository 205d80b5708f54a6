// The window frame's gadgets: border, title bar and the close, minimise and window-order
// buttons (window tags 540–546), their places, and moving and sizing the window by them.
#include <algorithm>
#include <cstring>

#include "gadget/gadget_internal.h"
#include "window/backend.h"
#include "yaro/image.h"
#include "yaro/list_range.h"
#include "yaro/memory.h"

namespace {

// Passed as the border's bevel, so it also sets the layout's inset and, with kEdgeReach, the edge
// zone: 4+2 gives 6 pixels.
constexpr int kBorderWidth = 4;
constexpr int kTitleHeight = 20;
constexpr int kButtonSize = 16;
// Without a title bar, the button row is 16 + 2×2 = 20 high.
constexpr int kButtonGap = 2;
constexpr int kTitleTextMax = 256;
constexpr int kEdgeReach = 2;  // beyond the bevel, still counted as the edge

// Shared by the border and the title: unlocked, they report a left press inside; locked, they
// report the release and left-button moves.
constexpr uint32_t kDragFlags = GFLAG_ACTIVE | GadgetLockMode(6) | GadgetReleaseMode(7);
constexpr uint32_t kDragReport = GMASK_INSIDE | GEV_LEFT_DOWN;
constexpr uint32_t kDragReportLocked = GEV_LEFT_UP | GEV_MOVE_LEFT;

// Edges being dragged.
constexpr uint32_t kLeft = 1, kBottom = 2, kRight = 4, kTop = 8;

// One drag per thread. A gadget that goes away is cleared by FrameForgetGadget.
struct Drag {
  _GADGET* gadget = nullptr;
  intptr_t x = 0, y = 0;  // the pointer's place in the window when the drag last moved it
  uint32_t edges = 0;     // none: the window moves
};
thread_local Drag t_drag;

// Both axes give 3 for top with right or bottom with left, and 4 for the other two corners. One
// axis gives 1 for vertical and 2 for horizontal; no edge gives 5.
uint32_t PointerShape(uint32_t edges) {
  const bool vertical = edges & (kTop | kBottom), horizontal = edges & (kLeft | kRight);
  if (vertical && horizontal) return ((edges & kTop) != 0) == ((edges & kRight) != 0) ? 3 : 4;
  if (vertical) return 1;
  if (horizontal) return 2;
  return 5;
}

uint32_t EdgesAt(_GADGET* gadget, intptr_t x, intptr_t y) {
  // Only a border sizes; a title drag always moves the window.
  if ((gadget->kind & GKIND_MASK) != GKIND_BORDER) return 0;
  int g[5];
  GadgetCoords(gadget, reinterpret_cast<uintptr_t>(g));
  const int reach_x = gadget->bevel_x + kEdgeReach, reach_y = gadget->bevel_y + kEdgeReach;
  uint32_t edges = 0;
  // For a border at x 0, 200 wide with reach 6, x below 6 is the left edge and x 194 or more is
  // the right. A corner takes both of its edges.
  if (x < g[0] + reach_x) edges |= kLeft;
  if (x >= g[0] + g[2] - reach_x) edges |= kRight;
  if (y < g[1] + reach_y) edges |= kBottom;
  if (y >= g[1] + g[3] - reach_y) edges |= kTop;
  return edges;
}

_GADGET* MakeGadget(_WINDOW* window, YaroList* list, uintptr_t extra, TagItem* own) {
  // The tag array must end in two TAG_DONE items. The first becomes TAG_MORE linking the caller's
  // extra tags, or stays done when there are none.
  const size_t count = [&] {
    size_t n = 0;
    while (own[n].tag != TAG_DONE) ++n;
    return n;
  }();
  own[count] = {extra ? TAG_MORE : TAG_DONE, extra};
  return GadgetCreateTags(window, list, own);
}

_GADGET* MakeButton(_WINDOW* window, uint32_t id, uintptr_t extra) {
  auto* title = static_cast<_GADGET*>(window->title_gadget);
  TagItem tags[] = {{GA_ID, id},
                    {GA_WIDTH, kButtonSize},
                    {GA_HEIGHT, kButtonSize},
                    {GA_CHILD_OF, reinterpret_cast<uintptr_t>(title)},
                    {TAG_DONE, 0},
                    {TAG_DONE, 0}};
  _GADGET* button = MakeGadget(window, nullptr, extra, tags);
  // Without a title bar the buttons come first, so that they are found before anything under them.
  if (button && !title) {
    NodeRemove(&button->link);
    ListAddHead(&window->gadgets, &button->link);
  }
  return button;
}

}  // namespace

namespace yaro::win {

void FrameGadgetsCreate(_WINDOW* window, const FrameTags& tags) {
  // Each part is made only when asked for and not already present, so repeated calls add nothing
  // twice.
  if (tags.border && !window->border_gadget) {
    TagItem own[] = {{GA_KIND, GKIND_BORDER},
                     {GA_FLAGS, kDragFlags | (GPLACE_FRAME_ONLY | GPLACE_GROW_WIDTH | GPLACE_GROW_HEIGHT) << 8},
                     {GA_BEVEL_X, kBorderWidth},
                     {GA_BEVEL_Y, kBorderWidth},
                     {GA_REPORT, kDragReport},
                     {GA_REPORT_LOCKED, kDragReportLocked},
                     {TAG_DONE, 0},
                     {TAG_DONE, 0}};
    window->border_gadget = MakeGadget(window, nullptr, tags.border_extra, own);
  }
  if (tags.title && !window->title_gadget) {
    TagItem own[] = {{GA_KIND, GKIND_TITLE},
                     {GA_FLAGS, kDragFlags | (GPLACE_FROM_TOP | GPLACE_GROW_WIDTH) << 8},
                     {GA_HEIGHT, kTitleHeight},
                     {GA_REPORT, kDragReport},
                     {GA_REPORT_LOCKED, kDragReportLocked},
                     {TAG_DONE, 0},
                     {TAG_DONE, 0}};
    auto* title = MakeGadget(window, nullptr, tags.title_extra, own);
    if (title) {
      // The buffer is zeroed, and strncpy copies at most 255 characters, so the title stays
      // terminated. If allocation fails the text stays null and TitleSet returns 3.
      auto* text = static_cast<char*>(MemAlloc(title, 0, kTitleTextMax, MEMF_LOCAL | MEMF_CLEAR));
      if (text) {
        std::strncpy(text, Extra(window)->title.c_str(), kTitleTextMax - 1);
        title->text = text;
      }
      // The title goes first, its buttons being its children: they are found before it and drawn over it.
      NodeRemove(&title->link);
      ListAddHead(&window->gadgets, &title->link);
    }
    window->title_gadget = title;
  }
  if (tags.close && !window->close_gadget) window->close_gadget = MakeButton(window, GID_EXIT, tags.close_extra);
  // Both close ids fill the same slot, so a second close button is made only when there is no
  // first.
  if (tags.close1 && !window->close_gadget) window->close_gadget = MakeButton(window, GID_XIT2, tags.close1_extra);
  // Minimise has no slot in the window and is found by id.
  if (tags.minimise && !GadgetFind(window, GID_WMIN)) MakeButton(window, GID_WMIN, tags.minimise_extra);
  if (tags.order && !window->order_gadget) window->order_gadget = MakeButton(window, GID_WODR, tags.order_extra);
  // Places all frame gadgets, including ones that already existed.
  GadgetFrameLayout(window);
}

int TitleSet(_WINDOW* window, const char* text) {
  auto* title = static_cast<_GADGET*>(window->title_gadget);
  // Returns 2 without a title bar and 3 without a text buffer; text is cut at 255 characters.
  if (!title) return 2;
  if (!title->text) return 3;
  std::strncpy(title->text, text, kTitleTextMax - 1);
  title->text[kTitleTextMax - 1] = '\0';
  GadgetDraw(title, GDRAW_DEFAULT, 0);
  return 0;
}

// Border and title bar: a press starts a drag that moves the window, or sizes it by the edges
// the border was taken at; the release ends it and asks for a repaint.
intptr_t FrameDrag(_GADGET* gadget, _MESSAGE* event) {
  _WINDOW* window = gadget->window;
  const uint32_t bits = event->command;
  const intptr_t x = event->argument[0], y = event->argument[1];
  if (bits & GEV_LEFT_DOWN) {
    t_drag = Drag{gadget, x, y, EdgesAt(gadget, x, y)};
    MousePointerSet(window, PointerShape(t_drag.edges));
    return 0;
  }
  // Moves and releases are ignored unless this gadget started the current drag.
  if (t_drag.gadget != gadget) return 0;
  if (bits & GEV_MOVE_LEFT) {
    const int dx = static_cast<int>(x - t_drag.x), dy = static_cast<int>(y - t_drag.y);
    const uint32_t edges = t_drag.edges;
    if (!edges) {
      // No edges: the window moves with the pointer. Its place within the window then stays the
      // same, so the start point is kept.
      WindowSetZSize(window, WSIZE_ADD_X | WSIZE_ADD_Y, dx, dy, 0, 0, 0);
    } else {
      int move_x = 0, move_y = 0, grow_w = 0, grow_h = 0;
      // A left drag moves the origin and shrinks the width by the same amount, so the right edge
      // stays put. For example, dx -10 gives a move of -10 and growth of +10.
      if (edges & kLeft) move_x = dx, grow_w = -dx;
      // Right and top drags leave the origin in place, so the start point is re-based to the
      // pointer's new place.
      if (edges & kRight) grow_w = dx, t_drag.x = x;
      if (edges & kBottom) move_y = dy, grow_h = -dy;
      if (edges & kTop) grow_h = dy, t_drag.y = y;
      // Never smaller than the runtime's least window.
      if (window->width + grow_w < kWindowMinSize) {
        if (edges & kLeft) move_x -= kWindowMinSize - (window->width + grow_w);
        grow_w = kWindowMinSize - window->width;
      }
      if (window->height + grow_h < kWindowMinSize) {
        if (edges & kBottom) move_y -= kWindowMinSize - (window->height + grow_h);
        grow_h = kWindowMinSize - window->height;
      }
      WindowSetZSize(window, WSIZE_ADD_X | WSIZE_ADD_Y | WSIZE_ADD_WIDTH | WSIZE_ADD_HEIGHT, move_x, move_y, grow_w,
                     grow_h, 0);
    }
    return 0;
  }
  if (bits & GEV_LEFT_UP) {
    // The release clears the drag, restores pointer shape 0 and asks for a repaint.
    t_drag = Drag{};
    MousePointerSet(window, 0);
    WindowSendPaintMsg(window);
  }
  return 0;
}

void FrameForgetGadget(_GADGET* gadget) {
  // Must run before a gadget is gone, so that neither the drag nor the window keeps pointing at
  // it. The minimise button is held by neither.
  if (t_drag.gadget == gadget) t_drag = Drag{};
  _WINDOW* window = gadget->window;
  if (!window) return;
  if (window->title_gadget == gadget) window->title_gadget = nullptr;
  if (window->border_gadget == gadget) window->border_gadget = nullptr;
  if (window->close_gadget == gadget) window->close_gadget = nullptr;
  if (window->order_gadget == gadget) window->order_gadget = nullptr;
}

}  // namespace yaro::win

int GadgetFrameLayout(_WINDOW* window) {
  if (!window) return 0;
  auto* border = static_cast<_GADGET*>(window->border_gadget);
  auto* title = static_cast<_GADGET*>(window->title_gadget);
  // The inset is the border's larger bevel, or 0 without a border.
  const int inset = border ? std::max(border->bevel_x, border->bevel_y) : 0;
  if (title) {
    // Offsets for the title's from-top, grow-width placement: inset 4 and height 20 give x 4, y
    // -24, and a width 8 less than the area it grows by.
    title->x = inset;
    title->y = -(inset + title->height);
    title->width = -2 * inset;
  }
  // Buttons from the right: close, minimise, window order.
  const uint32_t order[] = {GID_EXIT, GID_XIT2, GID_WMIN, GID_WODR};
  // Without a title bar, the buttons are looked up in the window's own list and sit in a row 20
  // high.
  YaroList* list = title ? &title->children : &window->gadgets;
  const int row_height = title ? title->height : kButtonSize + 2 * kButtonGap;
  int right = inset + kButtonGap;
  for (const uint32_t id : order)
    for (_GADGET* button : ListRange<_GADGET>(list)) {
      if (button->id != id) continue;
      // The old placement bits are cleared and replaced with from-top and from-right.
      button->flags = (button->flags & ~0x3F00) | (GPLACE_FROM_TOP | GPLACE_FROM_RIGHT) << 8;
      right += button->width;
      button->x = -right;
      // With inset 4, the first button 16 wide gets x -22 (2 of gap plus its width after the 4 of
      // inset), and the next gets x -40. In a row 20 high, a 16-high button gets y -(4+18) = -22.
      button->y = -(inset + (row_height + button->height) / 2);
      right += kButtonGap;
    }
  return 0;
}
