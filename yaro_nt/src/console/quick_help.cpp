// Quick help: one small pale-yellow tip window per process showing a gadget's help text, shown
// on the second tick of its 500 ms timer and removed on the fifteenth.
#include <algorithm>
#include <cstring>
#include <string>

#include "yaro/gadget.h"
#include "yaro/image.h"
#include "yaro/text_console.h"
#include "yaro/timer.h"

namespace {

constexpr int kTipHeight = 18;
constexpr int kTipMaxWidth = 400;
constexpr int kTipPadding = 5;
constexpr int kTipBelow = 30;
constexpr uint32_t kTipTimer = 1;
constexpr uint32_t kTipTickMs = 500;
// The tick counter starts at 0, so the tip is shown when it reads 1 (about 1 s after creation) and
// is removed when it reaches 14 (about 7.5 s).
constexpr int kShowTick = 1, kLastTick = 14;
constexpr size_t kTipTextMax = 1024;
constexpr uint32_t kTipColour = RgbColour(255, 255, 200);

struct Tip {
  _WINDOW* window = nullptr;
  std::string text;
  int ticks = 0;
};
// There is one tip per thread; QHelpTextProc ignores every window except this thread's current
// tip.
thread_local Tip t_tip;

// The window's left edge on the screen: its own x plus those of its parents.
int ScreenLeft(_WINDOW* window) {
  int left = 0;
  // The depth cap of 64 ends the walk on an overly deep or looping parent chain.
  for (int depth = 0; window && depth < 64; window = window->parent, ++depth) left += window->x;
  return left;
}

// The image state is saved first and restored at the end, so the caller's pens and mixes are
// unchanged. The baseline centres the ascent-plus-descent box: with a height of 18, ascent 12 and
// descent 4, it sits at (18 − 16) / 2 + 4 = 5.
void Paint(_WINDOW* window) {
  if (!window->image.context) return;
  const ImageState saved = window->image;
  ImgSetFrontMix(window, MIX_COPY);
  ImgSetPen(window, 1, kTipColour);
  ImgDrawRectFill(window, 0, 0, window->width, window->height);
  ImgSetPen(window, 1, PaletteColour(3));
  ImgDrawRect(window, 0, 0, window->width, window->height, 0, RECT_FRAME);
  int ascent = 0, descent = 0;
  ImgFontMetrics(window, &ascent, &descent);
  ImgSetBackMix(window, BACKMIX_TRANSPARENT);
  ImgSetMode(window, IMG_TEXT_COLOUR, PaletteColour(3));
  ImgPrintXY(window, 3, (window->height - ascent - descent) / 2 + descent, t_tip.text.c_str(), -1);
  window->image = saved;
}

}  // namespace

// Any earlier tip is removed first, even when no new one is made. Explicit text overrides the
// gadget's help, and the text is capped at 1024 bytes. The width is the text width plus 5, at most
// 400. The tip goes 30 below the gadget's y and is pulled back onto the screen horizontally. For
// example, with screen_left 100, x 900, width 200 and a screen 1024 wide, the right edge 1200
// overshoots, so x becomes 724. Returns 0 in every case.
int QHelpWindowGadgetShow(_GADGET* gadget, const char* text) {
  QHelpWindowKill();
  if (!gadget || !gadget->window) return 0;
  if (!text) text = gadget->help;
  if (!text || !*text) return 0;
  _WINDOW* parent = gadget->window;
  t_tip.text.assign(text, strnlen(text, kTipTextMax));
  const int width = std::min(ImgTextWidth(parent, t_tip.text.c_str(), -1) + kTipPadding, kTipMaxWidth);
  int x = static_cast<int>(GadgetCoords(gadget, 0));
  const int y = static_cast<int>(GadgetCoords(gadget, 1)) - kTipBelow;
  int screen_width = 0;
  WindowGetSize(nullptr, nullptr, nullptr, &screen_width, nullptr);
  const int screen_left = ScreenLeft(parent);
  if (screen_left + x + width > screen_width) x = screen_width - width - screen_left;
  // A tip wider than the screen keeps its left edge at the screen's left edge.
  x = std::max(x, -screen_left);
  t_tip.window = WindowCreate(parent, nullptr, WA_PARENT, parent, WA_MODE, WindowKind(WKIND_CHILD_MENU) | WMODE_TOPMOST,
                              WA_X, x, WA_Y, y, WA_WIDTH, width, WA_HEIGHT, kTipHeight, WA_IMAGE, 1, WA_PROC,
                              QHelpTextProc);
  if (!t_tip.window) return 0;
  t_tip.ticks = 0;
  // The first tick does not paint; the window is shown and painted at tick kShowTick.
  SetTimer(t_tip.window, kTipTimer, kTipTickMs);
  return 0;
}

void QHelpWindowKill() {
  if (!t_tip.window) return;
  KillTimer(t_tip.window, kTipTimer);
  WindowDelete(t_tip.window);
  t_tip = Tip{};
}

_WINDOW* QHelpWindow() { return t_tip.window; }

intptr_t QHelpTextProc(_WINDOW* window, _MESSAGE* message) {
  // The same value is returned for every message, whether or not it was handled.
  if (!window || !message || window != t_tip.window) return 0x10000000;
  if (message->code == MSG_REPAINT) Paint(window);
  if (message->code == MSG_TIMER && message->command == kTipTimer) {
    if (t_tip.ticks >= kLastTick) {
      // Killing resets t_tip, so the window this proc was called for is already deleted when it
      // returns.
      QHelpWindowKill();
      return 0x10000000;
    }
    if (t_tip.ticks == kShowTick) {
      WindowSetMode(window, 0x1000000);  // shown, the focus left where it is
      Paint(window);
    }
    ++t_tip.ticks;
  }
  return 0x10000000;
}
