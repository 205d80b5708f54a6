// The text console in a window: the 64-line history Printf feeds, and its redrawing.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>

#include "console_internal.h"
#include "window/backend.h"
#include "yaro/gadget.h"
#include "yaro/image.h"
#include "yaro/text_console.h"

namespace {

// With the relative flags, width and height are offsets from the window's size. kOpaque fills each
// row with the back colour before its text is drawn.
constexpr uint32_t kRelativeHeight = 0x1, kRelativeWidth = 0x2, kOpaque = 0x10;
// A line longer than this starts a new line with the next text instead of growing.
constexpr size_t kLineSoftLimit = 128;
constexpr int kBaselineLift = 3;

struct Console {
  _WINDOW* window = nullptr;
  uint32_t flags = kRelativeHeight | kRelativeWidth | kOpaque;
  // By default, in a window 400 wide, the area is 400 − 6 − 6 = 388 pixels wide.
  int left = 6, bottom = 6, width = -6, height = -25;
  int line_height = 14;
  uint32_t text_colour = PaletteColour(3), back_colour = PaletteColour(10);
  uintptr_t font = 0;
  // Entry 0 is the newest line; Redraw draws from it upward.
  std::array<std::string, kConsoleLines> history;  // [0] newest
};

std::recursive_mutex g_lock;
Console g_console;

// A new line starts only when the newest line ends with a line feed or is over 128 bytes.
// Otherwise the text is appended, even text with inner line feeds. The rotate moves the oldest
// line to the front, where it is cleared. Appending stops at kConsoleLineMax bytes.
void AddText(std::string_view text) {
  std::string& newest = g_console.history[0];
  if (!newest.empty() && (newest.back() == '\n' || newest.size() > kLineSoftLimit)) {
    std::rotate(g_console.history.rbegin(), g_console.history.rbegin() + 1, g_console.history.rend());
    g_console.history[0].clear();
  }
  std::string& line = g_console.history[0];
  line.append(text.substr(0, kConsoleLineMax - std::min<size_t>(line.size(), kConsoleLineMax)));
}

// Draws the history bottom-up into the console area; the image's own state is left as it was.
void Redraw() {
  _WINDOW* window = g_console.window;
  if (!window || !window->image.context) return;
  // Only the thread that owns the window draws into it; others leave the redraw to its next print.
  if (yaro::win::Extra(window)->thread != gettid()) return;
  const ImageState saved = window->image;
  // With kRelativeWidth, a window 400 wide, left 6 and width −6 gives 388.
  const int width = g_console.width + ((g_console.flags & kRelativeWidth) ? window->width - g_console.left : 0);
  const int height = g_console.height + ((g_console.flags & kRelativeHeight) ? window->height - g_console.bottom : 0);
  // Rows are placed from bottom upward, and a row is drawn only while its top stays at or below
  // this y.
  const int top = g_console.bottom + height;
  ImgSetFrontMix(window, MIX_COPY);
  ImgSetBackMix(window, BACKMIX_TRANSPARENT);
  if (g_console.font) ImgSetFont(window, g_console.font);
  int y = g_console.bottom + kBaselineLift;
  for (const std::string& line : g_console.history) {
    if (y + g_console.line_height > top) break;
    // Lines of several parts (inner line feeds) stack with their last part lowest.
    std::string body = line;
    if (!body.empty() && body.back() == '\n') body.pop_back();
    const int parts = static_cast<int>(std::count(body.begin(), body.end(), '\n')) + 1;
    size_t start = 0;
    for (int part = 0; part < parts; ++part) {
      const size_t end = std::min(body.find('\n', start), body.size());
      // Part 0 lands highest and the last part lowest. For example, "a\nb" puts "a" one line above
      // "b".
      const int row_y = y + (parts - 1 - part) * g_console.line_height;
      if (row_y + g_console.line_height <= top) {
        if (g_console.flags & kOpaque) {
          ImgSetPen(window, 1, g_console.back_colour);
          ImgDrawRectFill(window, g_console.left, row_y, width, g_console.line_height);
        }
        ImgSetPen(window, 1, g_console.text_colour);
        ImgPrintXY(window, g_console.left, row_y + kBaselineLift, body.c_str() + start, static_cast<int>(end - start));
      }
      start = end + 1;
    }
    y += parts * g_console.line_height;
  }
  window->image = saved;
}

// Called through the hook for every Printf text. It does nothing once the window has been
// forgotten.
void OnPrint(std::string_view text) {
  std::lock_guard guard(g_lock);
  if (!g_console.window) return;
  AddText(text);
  Redraw();
}

}  // namespace

// Unknown tags are ignored, and the line height is held at 1 or more. The hook is installed only
// while a window is set, so clearing the window stops the history from growing.
int PrintfSetUpList(TagItem* tags) {
  std::lock_guard guard(g_lock);
  TagListWalk(tags, [&](uintptr_t tag, uintptr_t value) {
    const int v = static_cast<int>(value);
    switch (tag) {
      case PF_WINDOW: case PF_WINDOW2: g_console.window = reinterpret_cast<_WINDOW*>(value); break;
      case PF_LEFT: case PF_LEFT2: g_console.left = v; break;
      case PF_BOTTOM: case PF_BOTTOM2: g_console.bottom = v; break;
      case PF_WIDTH: g_console.width = v; break;
      case PF_HEIGHT: g_console.height = v; break;
      case PF_LINE_HEIGHT: g_console.line_height = std::max(v, 1); break;
      case PF_FONT: g_console.font = value; break;
      default: break;
    }
  });
  yaro::g_console_text_hook = g_console.window ? OnPrint : nullptr;
  return 0;
}

// −1 clears every line, and an index out of range clears nothing; the console is redrawn either
// way.
int PrintfClear(int line) {
  std::lock_guard guard(g_lock);
  if (line == -1)
    for (std::string& text : g_console.history) text.clear();
  else if (line >= 0 && line < kConsoleLines)
    g_console.history[line].clear();
  Redraw();
  return 0;
}

int PrintfHistory() {
  std::lock_guard guard(g_lock);
  Redraw();
  return 0;
}

// The pointer goes into the stored string, so it is valid only until that line changes or is
// rotated; the lock is released on return.
const char* PrintfLine(int line) {
  std::lock_guard guard(g_lock);
  if (line < 0 || line >= kConsoleLines) return nullptr;
  return g_console.history[line].c_str();
}

_WINDOW* PrintfWindow() {
  std::lock_guard guard(g_lock);
  return g_console.window;
}

// Gadget messages reach the default handler only for gadgets whose id has the top bit set, or for
// border and title gadgets; others return 0. A repaint fills the window with palette entry 10,
// draws the gadgets and then the console text if this is the console window.
intptr_t WinPrintfProc(_MESSAGE* message) {
  if (!message) return 0;
  auto* window = reinterpret_cast<_WINDOW*>(message->object);
  if (message->code == MSG_GADGET) {
    // The frame's gadgets (border, title, window order) move and size the window as usual.
    auto* gadget = reinterpret_cast<_GADGET*>(message->cart_list);
    if (!GadgetValid(window, gadget) || !(gadget->id >> 31 || (gadget->kind & GKIND_MASK) == GKIND_BORDER ||
                                          (gadget->kind & GKIND_MASK) == GKIND_TITLE))
      return 0;
    GadgetDefaultProc(nullptr, message);
    return 0x10000000;
  }
  if (message->code != MSG_REPAINT) return 0;
  if (!window || !window->image.context) return 0;
  const ImageState saved = window->image;
  ImgSetFrontMix(window, MIX_COPY);
  ImgSetPen(window, 1, PaletteColour(10));
  ImgDrawRectFill(window, 0, 0, window->width, window->height);
  window->image = saved;
  GadgetWindowDraw(window, 0, 0);
  std::lock_guard guard(g_lock);
  if (g_console.window == window) Redraw();
  return 0x10000000;
}

namespace yaro {

// Only the current console window is forgotten; any other window leaves the console as it is.
void ConsoleForgetWindow(_WINDOW* window) {
  std::lock_guard guard(g_lock);
  if (g_console.window != window) return;
  g_console.window = nullptr;
  yaro::g_console_text_hook = nullptr;
}

}  // namespace yaro
