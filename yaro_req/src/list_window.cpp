// The list requester's window: its making, its rows, its procedure and the modal loop.
#include <algorithm>

#include "req_internal.h"
#include "yaro/image.h"
#include "yaro/memory.h"

namespace {

using yaro::req::kAnswered;
constexpr intptr_t kClosed = WPROC_CLOSED;
constexpr int kTitleHeight = 17;      // the list's own title bar at the top
constexpr int kFrameRoom = 20;        // title and bottom margin besides the rows
// For example, with a row height of 20 and 40 items, 800 ≥ 580, so the list shows 580 / 20 = 29
// rows.
constexpr int kTallestAuto = 580;     // rows × row height at which an unsized list stops growing
constexpr int kHighestAuto = 600;
constexpr int kScrollWidth = 15;
constexpr int kScrollBottom = 20, kScrollShorter = 60;
constexpr int kTextLeft = 8, kTextLift = 2;
constexpr int kTitleFontSlot = 63;
constexpr uint32_t kScrollId = GadgetCode("SCRL");
constexpr uint32_t kMarkedFill = PaletteColour(4), kRowFill = PaletteColour(18);
// Bits of window user word 1: the buttons whose press happened inside the list.
constexpr uintptr_t kPressedLeft = 1, kPressedMiddle = 2, kPressedRight = 4;

// user[0] is set through WA_USER0 at creation and zeroed on close. After that, ListProc and
// DrawTitle see no list and do nothing with it.
_REQLIST* ListOf(_WINDOW* window) { return reinterpret_cast<_REQLIST*>(window->user[0]); }
// Never less than 1, so the row divisions elsewhere cannot divide by zero.
int RowHeight(const _REQLIST* list) { return std::max(1, list->row_height); }
// Clamped to the range 0 to capacity, so no loop reads past the item array.
int Count(const _REQLIST* list) { return std::clamp(list->count, 0, list->capacity); }
// Window y counts from the bottom, so this is the y just below the title bar, and rows are laid
// downward from it.
int TitleBottom(const _WINDOW* window) { return window->height - kTitleHeight; }

void Notify(_REQLIST* list, int event, int index) {
  if (list->callback) list->callback(event, list, index);
}

_GADGET* ScrollBar(_WINDOW* window) { return GadgetFind(window, kScrollId); }

int RowWidth(_WINDOW* window) { return window->width - (ScrollBar(window) ? kScrollWidth : 0); }

// Visible rows as the window holds them.
int VisibleRows(_WINDOW* window, const _REQLIST* list) {
  // For example, a window 200 high gives a title bottom of 183; (183 − 1) / 16 = 11 rows at a row
  // height of 16. A positive list->rows lowers that further.
  const int fit = std::max(1, (TitleBottom(window) - 1) / RowHeight(list));
  return list->rows > 0 ? std::min(list->rows, fit) : fit;
}

// Marking an item unmarks every other item in a group its mask names, unless Ctrl keeps them
// (for items that allow several).
void Mark(_REQLIST* list, int index, bool marked, bool ctrl) {
  // Marking an item clears REQI_MARKED on every other item whose group_bits share a bit with this
  // item's group_mask. An item with a zero mask clears none.
  ReqListItem& item = list->items[index];
  item.flags = marked ? item.flags | REQI_MARKED : item.flags & ~REQI_MARKED;
  if (!marked || (ctrl && (item.flags & REQI_MULTI))) return;
  for (int other = 0; other < Count(list); ++other)
    if (other != index && (list->items[other].group_bits & item.group_mask)) list->items[other].flags &= ~REQI_MARKED;
}

// Outlines the current-item marker at the row's left edge as a closed three-segment path. The pen
// is set again afterwards with its last argument back at 1.
void DrawTriangle(_WINDOW* window, int left, int bottom) {
  ImgSetSPen(window, 1, 0, PaletteColour(3), 2);
  ImgDrawMove(window, left + 2, bottom + 2);
  ImgDrawLine(window, left + 7, bottom + 6, 0);
  ImgDrawLine(window, left + 2, bottom + 10, 0);
  ImgDrawLine(window, left + 2, bottom + 2, 0);
  ImgSetSPen(window, 1, 0, PaletteColour(3), 1);
}

// Rows are drawn downward from the title bar, starting at list->top. Drawing stops when items run
// out or the next row would fall below y = 0. Afterwards the image state is restored and the
// scroll bar is moved to list->top.
void DrawRows(_WINDOW* window, _REQLIST* list) {
  const ImageState saved = window->image;
  ImgSetFrontMix(window, MIX_COPY);
  ImgSetBackMix(window, BACKMIX_TRANSPARENT);
  ImgSetFont(window, 1);
  const int row_height = RowHeight(list), width = RowWidth(window);
  int top_edge = TitleBottom(window);
  // For example, a title bottom of 183 with a row height of 16 puts the first row's bottom at 167,
  // then 151, and so on, while bottom ≥ 0.
  for (int index = std::max(0, list->top); index < Count(list) && top_edge - row_height >= 0; ++index) {
    const int bottom = top_edge - row_height;
    const ReqListItem& item = list->items[index];
    ImgSetPen(window, 1, (item.flags & REQI_MARKED) ? kMarkedFill : kRowFill);
    ImgDrawRectFill(window, 1, bottom, width - 2, row_height);
    // A slot not in use gets only its fill, with no text.
    if (item.flags & REQI_IN_USE) {
      ImgSetMode(window, IMG_TEXT_COLOUR, item.pen);
      ImgPrintXY(window, kTextLeft, bottom + kTextLift, item.text, -1);
    }
    if (index == list->current) DrawTriangle(window, 0, bottom);
    top_edge = bottom;
  }
  ImgSetPen(window, 1, kRowFill);
  // Fills the space below the last drawn row, so rows that scrolled away do not linger there.
  ImgDrawRectFill(window, 1, 1, width - 2, top_edge - 1);
  window->image = saved;
  if (_GADGET* bar = ScrollBar(window)) {
    if (GadgetScrollBar* state = GadgetScrollGet(bar)) state->position = list->top;
    GadgetScrollSetup(bar, 1);
  }
}

// Draws a one-pixel border. The left column and the row at height − 1 use one palette colour; the
// right column and the row at y = 0 use another.
void DrawFrame(_WINDOW* window) {
  ImgSetPen(window, 1, PaletteColour(10));
  ImgDrawRectFill(window, 0, 0, 1, window->height);
  ImgDrawRectFill(window, 0, window->height - 1, window->width, 1);
  ImgSetPen(window, 1, PaletteColour(3));
  ImgDrawRectFill(window, window->width - 1, 0, 1, window->height);
  ImgDrawRectFill(window, 0, 0, window->width, 1);
}

// The list's own title bar: dark blue with the title in white.
int DrawTitle(_GADGET* title, uint32_t) {
  _WINDOW* window = title->window;
  const ImageState saved = window->image;
  int g[5];
  // g[0] and g[1] are used as the gadget's origin, and g[2] and g[3] as its size.
  GadgetCoords(title, reinterpret_cast<uintptr_t>(g));
  ImgSetFrontMix(window, MIX_COPY);
  ImgSetPen(window, 1, PaletteColour(12));
  ImgDrawRectFill(window, g[0], g[1], g[2], g[3]);
  // Slot kTitleFontSlot is opened by ReqListCreateWindow. If it is not there, the window's current
  // font is used.
  if (FontGetStruct(kTitleFontSlot)) ImgSetFont(window, kTitleFontSlot);
  ImgSetBackMix(window, BACKMIX_TRANSPARENT);
  ImgSetMode(window, IMG_TEXT_COLOUR, PaletteColour(10));
  int descent = 0;
  ImgFontMetrics(window, nullptr, &descent);
  // The text is lifted by half the font's descent. Once the list has been detached, only the bar
  // is drawn.
  if (_REQLIST* list = ListOf(window)) ImgPrintXY(window, g[0] + 3, g[1] + 3 + descent / 2, list->title, -1);
  window->image = saved;
  return 1;
}

// The order is: current-item notice, whole-window fill, REQL_REPAINT notice, rows, gadgets, then
// the frame last, so the border stays on top.
void Repaint(_WINDOW* window, _REQLIST* list) {
  Notify(list, REQL_CURRENT, list->current);
  const ImageState saved = window->image;
  ImgSetFrontMix(window, MIX_COPY);
  ImgSetPen(window, 1, kRowFill);
  ImgDrawRectFill(window, 0, 0, window->width, window->height);
  window->image = saved;
  Notify(list, REQL_REPAINT, 0);
  DrawRows(window, list);
  GadgetWindowDraw(window, 0x1F0000, 0);
  DrawFrame(window);
}

// The current item moves by one; the visible rows follow it.
void Step(_WINDOW* window, _REQLIST* list, int by) {
  // With no items there is nothing to step to. The current item is clamped into the range 0 to
  // Count − 1.
  if (Count(list) == 0) return;
  const int previous = list->current;
  list->current = std::clamp(list->current + by, 0, Count(list) - 1);
  const int rows = VisibleRows(window, list);
  if (list->current < list->top) list->top = list->current;
  // For example, with top 5, 10 visible rows and current going from 14 to 15: 15 ≥ 5 + 10, so top
  // becomes 6.
  if (list->current >= list->top + rows) list->top = list->current - rows + 1;
  Notify(list, REQL_LEFT, previous);
  Notify(list, REQL_CURRENT, list->current);
  DrawRows(window, list);
}

bool InList(const _REQLIST* list, int index) { return index >= 0 && index < Count(list); }

// Mouse events: returns whether the list closes.
bool Mouse(_WINDOW* window, _REQLIST* list, const _MESSAGE* message) {
  MousePointerSet(window, 0);
  const auto qualifier = static_cast<uint32_t>(message->argument[2]);
  const bool ctrl = qualifier & QUAL_CTRL;
  // user[1] keeps the press bits between messages, so a release can tell whether its press began
  // inside the list.
  uintptr_t& pressed = window->user[1];
  auto release = [&](uintptr_t bit) {
    const bool ours = pressed & bit;
    pressed &= ~bit;
    return ours;  // a release whose press was elsewhere changes nothing
  };
  switch (message->command) {
    case MOUSE_LEFT_DOWN: {
      pressed |= kPressedLeft;
      // The distance down from the title bar. For example, a title bottom of 183 and a mouse at y
      // 150 gives offset 32; at a row height of 16 that is row 2 below list->top.
      const long offset = TitleBottom(window) - 1 - static_cast<long>(message->argument[1]);
      if (offset < 0) return false;
      const long row = offset / RowHeight(list) + list->top;
      // The bound keeps the long in range before it is narrowed to int. A click below the last
      // item does nothing.
      if (row > kReqListMaxItems + 64 || !InList(list, static_cast<int>(row))) return false;
      list->current = static_cast<int>(row);
      Mark(list, list->current, !(list->items[list->current].flags & REQI_MARKED), ctrl);
      DrawRows(window, list);
      return false;
    }
    // Closes only when the press began in the list, Ctrl is not held, the current item exists, and
    // that item has REQI_CLICK_CLOSES.
    case MOUSE_LEFT_UP:
      return release(kPressedLeft) && !ctrl && InList(list, list->current) &&
             (list->items[list->current].flags & REQI_CLICK_CLOSES);
    case MOUSE_MIDDLE_DOWN:
      pressed |= kPressedMiddle;
      if (InList(list, list->current)) Mark(list, list->current, true, ctrl);
      DrawRows(window, list);
      return false;
    case MOUSE_MIDDLE_UP:
      // A middle release whose press began in the list marks the current item and closes, unless
      // Ctrl is held.
      if (!release(kPressedMiddle) || ctrl) return false;
      if (InList(list, list->current)) Mark(list, list->current, true, ctrl);
      return true;
    case MOUSE_RIGHT_DOWN: pressed |= kPressedRight; return false;
    case MOUSE_RIGHT_UP: release(kPressedRight); return false;
    case MOUSE_WHEEL: {
      // The wheel amount is the signed high 16 bits of extra[0]. Whatever its size, a positive
      // amount moves one row up and a negative one moves one row down.
      const auto delta = static_cast<int16_t>(static_cast<uintptr_t>(message->extra[0]) >> 16);
      if (delta) Step(window, list, delta > 0 ? -1 : 1);
      return false;
    }
    default: return false;
  }
}

// On KEY_DOWN, Return (not auto-repeated) toggles the current item's mark, and the arrow keys
// step; none of these close the list. On any other key command, Return without Ctrl accepts and
// closes, and Escape closes.
bool Key(_WINDOW* window, _REQLIST* list, const _MESSAGE* message) {
  const auto key = static_cast<uint32_t>(message->argument[3]) & 0xFFFF;
  const auto qualifier = static_cast<uint32_t>(message->argument[2]);
  if (message->command == KEY_DOWN) {
    if (key == VKEY_RETURN && !(qualifier & QUAL_REPEAT) && InList(list, list->current)) {
      Mark(list, list->current, !(list->items[list->current].flags & REQI_MARKED), qualifier & QUAL_CTRL);
      Notify(list, REQL_TOGGLED, list->current);
      DrawRows(window, list);
    }
    if (key == VKEY_UP) Step(window, list, -1);
    if (key == VKEY_DOWN) Step(window, list, 1);
    return false;
  }
  if (key == VKEY_RETURN && !(qualifier & QUAL_CTRL)) {
    Notify(list, REQL_ACCEPTED, list->current);
    return true;
  }
  if (key == VKEY_ESCAPE) {
    Notify(list, REQL_ESCAPED, list->current);
    return true;
  }
  return false;
}

// The close gadget closes the list only when the release lands on it. Scroll bar parts set
// list->top from the bar's position. Every other gadget gets the default handling and is redrawn.
bool Gadget(_WINDOW* window, _REQLIST* list, _MESSAGE* message) {
  _GADGET* gadget = yaro::req::EventGadget(window, message);
  if (!gadget) return false;
  if (gadget->id == GID_XIT2) {
    GadgetDefProcSys(gadget, message);
    GadgetDraw(gadget, GDRAW_DEFAULT, 0);
    return yaro::req::ReleasedOn(message);
  }
  if (gadget->parent && gadget->parent->id == kScrollId) {
    if (GadgetDefProcScroll(gadget, message)) {
      list->top = GadgetScrollGet(gadget->parent)->position;
      DrawRows(window, list);
    }
    return false;
  }
  GadgetDefaultProc(nullptr, message);
  GadgetDraw(gadget, GDRAW_DEFAULT, 0);
  return false;
}

// Returns kAnswered for every message the list handles, plus kClosed when the window goes. A
// message not yet replied to is replied to here first.
intptr_t ListProc(_WINDOW* window, _MESSAGE* message) {
  _REQLIST* list = ListOf(window);
  if (!list) return 0;
  bool close = false;
  switch (message->code) {
    case MSG_MOUSE: close = Mouse(window, list, message); break;
    case MSG_KEY: close = Key(window, list, message); break;
    case MSG_GADGET: close = Gadget(window, list, message); break;
    case MSG_REPAINT: Repaint(window, list); break;
    case MSG_ACTIVATION:
      // An activation with command 0 accepts the current item and closes. If the middle-button
      // qualifier is set, the item is marked first.
      if (message->command == 0) {
        if ((static_cast<uint32_t>(message->argument[2]) & QUAL_MBUTTON) && InList(list, list->current))
          Mark(list, list->current, true, false);
        Notify(list, REQL_ACCEPTED, list->current);
        close = true;
      }
      break;
    default: break;
  }
  if (!(message->code & MSGC_REPLIED)) MsgReply(nullptr, message);
  if (!close) return kAnswered;
  // list->window and user[0] are cleared before WindowDelete. That ends ReqListReq's loop and
  // makes later messages find no list.
  list->window = nullptr;
  window->user[0] = 0;
  WindowDelete(window);
  return kAnswered | kClosed;
}

}  // namespace

_WINDOW* ReqListCreateWindow(_REQLIST* list, _WINDOW* parent, int x, int y, int width, int height) {
  if (!list) return nullptr;
  // A list that already has a window gets that window back, and nothing is rebuilt.
  if (list->window) return list->window;
  const int row_height = RowHeight(list);
  const int count = Count(list);
  list->rows = std::max(0, list->rows);
  // With a height, rows = (height − 20) / row height; for example, (300 − 20) / 16 = 17. Without
  // one, rows is the item count, up to the kTallestAuto limit.
  if (list->rows == 0) {
    if (height > 0) list->rows = std::max(0, (height - kFrameRoom) / row_height);
    else list->rows = static_cast<long>(count) * row_height >= kTallestAuto ? kTallestAuto / row_height : count;
  }
  const long shown = std::min(count, list->rows);
  int bottom = y;
  // A height of −1 hangs the window down from y, capped at y. For example, 10 rows of 16 need 180,
  // but with y = 150 the height is 150 and the bottom is 0. A height of 0 is capped at
  // kHighestAuto instead.
  if (height == -1) {
    height = static_cast<int>(std::min<long>(shown * row_height + kFrameRoom, std::max(y, 0)));
    bottom = y - height;
  } else if (height == 0) {
    height = static_cast<int>(std::min<long>(shown * row_height + kFrameRoom, kHighestAuto));
  }
  // With a parent, the window is a menu-kind window owned by that parent. Otherwise it is a
  // topmost frame owned by the task.
  const uint32_t mode = parent ? WindowKind(WKIND_MENU) : WindowKind(WKIND_FRAME) | WMODE_TOPMOST;
  _WINDOW* window = WindowCreate(parent ? static_cast<void*>(parent) : OWNER_TASK, nullptr, WA_PARENT, parent, WA_MODE, mode,
                                 WA_STYLE, WS_VISIBLE_STYLE, WA_X, x, WA_Y, bottom, WA_WIDTH, width, WA_HEIGHT, height,
                                 WA_IMAGE, 1, WA_TITLE_TEXT, list->title, WA_CLOSE1, 0, WA_USER0, list);
  if (!window) return nullptr;
  list->window = window;
  FontOpen(0, nullptr, FONT_SLOT, kTitleFontSlot, FONT_HEIGHT, 15, FONT_WEIGHT, 100, FONT_STYLE, FONTS_MODERN);
  // The title gadget is moved into the kTitleHeight strip and drawn by DrawTitle, and the frame is
  // laid out again to match.
  if (auto* title = static_cast<_GADGET*>(window->title_gadget)) {
    title->y = -kTitleHeight;
    title->height = kTitleHeight;
    title->custom_draw = reinterpret_cast<void*>(DrawTitle);
    GadgetFrameLayout(window);
  }
  if (auto* close = static_cast<_GADGET*>(window->close_gadget)) {
    close->x += 7;
    close->y += 4;
    close->width -= 2;
    close->height -= 2;
  }
  // A scroll bar is made only when the rows shown are fewer than the items. RowWidth and DrawRows
  // look for it by kScrollId.
  if (list->rows < count)
    GadgetScrollCreate(window, nullptr, GA_ID, kScrollId, GA_X, window->width - kScrollWidth, GA_Y, kScrollBottom, GA_WIDTH,
                       kScrollWidth, GA_HEIGHT, window->height - kScrollShorter, GS_TOTAL, count, GS_VISIBLE, list->rows,
                       GS_POSITION, list->top);
  // The procedure last: the window's first repaint comes through the loop, with the list set up.
  WindowSetTags(window, WA_PROC, ListProc);
  Repaint(window, list);
  return window;
}

// A modal loop on the task's port. Messages for the list's window go to ListProc, and all others
// are passed on. The loop ends when ListProc clears list->window on close, or when no port or
// message is available. It always returns 0.
int ReqListReq(_REQLIST* list) {
  _PORT* port = PortFind(nullptr);
  while (list && list->window && port) {
    _MESSAGE* message = MsgWait(port, 0, nullptr);
    if (!message) break;
    _WINDOW* window = yaro::req::EventWindow(message);
    if (window && window == list->window) {
      if (!(ListProc(window, message) & kAnswered)) MsgReply(nullptr, message);
      continue;
    }
    yaro::req::PassOn(message);
  }
  return 0;
}
