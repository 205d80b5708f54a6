// Drawing and hit-testing a list of entries inside a gadget.
#include "entry_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "file_lists.h"
#include "file_paths.h"
#include "icons.h"
#include "yaro/image.h"

namespace yaro::req {
namespace {

// Pixel width of the scroll bar that ViewCreate puts right of the list.
constexpr int kScrollWidth = 15;
constexpr int kTextLeft = 4, kTextLift = 3, kIconGap = 3;
constexpr uint32_t kRowFill = PaletteColour(10), kMarkedFill = PaletteColour(8), kOliveText = PaletteColour(17),
                   kBlack = PaletteColour(3), kFace = PaletteColour(18);

// Gadget rectangle in window coordinates where y grows upwards: y is the bottom edge, and top (y
// plus height) is the top edge from which the header and rows are measured.
struct Area {
  int x, y, width, height, top;
};

// The first four coordinates are taken as x, y, width and height. Example: y 132 and height 200
// give top 332.
Area AreaOf(_GADGET* gadget) {
  int g[5];
  GadgetCoords(gadget, reinterpret_cast<uintptr_t>(g));
  return {g[0], g[1], g[2], g[3], g[1] + g[3]};
}

// Draw procedure that ViewCreate registers; the view comes back through the gadget's user word 0,
// and a null pointer skips drawing. It reports 1 in every case.
int DrawView(_GADGET* gadget, uint32_t) {
  if (auto* view = reinterpret_cast<EntryView*>(gadget->user[0])) ViewDraw(*view);
  return 1;
}

// The characters of the text that fit in the width.
int Fitting(_WINDOW* window, const std::string& text, int width) {
  // Starts from at most one character per 3 pixels of width, then drops one character at a time
  // until ImgTextWidth fits. Example: width 60 and a 30-character text start at 20; a negative
  // width gives 0.
  int length = static_cast<int>(std::min<size_t>(text.size(), static_cast<size_t>(std::max(width, 0) / 3)));
  while (length > 0 && ImgTextWidth(window, text.c_str(), length) > width) --length;
  return length;
}

}  // namespace

void ViewCreate(EntryView& view, _WINDOW* window, uint32_t id, uint32_t bar_id, int x, int y, int width, int height,
                uint32_t placement) {
  view.area = GadgetCreate(window, nullptr, GA_ID, id, GA_X, x, GA_Y, y, GA_WIDTH, width, GA_HEIGHT, height, GA_FLAGS,
                           GFLAG_ACTIVE | placement << 8, GA_REPORT, GMASK_INSIDE | GEV_LEFT_DOWN, GA_DRAW_PROC,
                           reinterpret_cast<void*>(DrawView), GA_USER, &view);
  // The bar sits right of the list: same placement, but it keeps its width.
  const uint32_t bar_placement = (placement & ~GPLACE_GROW_WIDTH) | ((placement & GPLACE_GROW_WIDTH) ? GPLACE_FROM_RIGHT : 0);
  const int bar_x = x + width;
  // The bar starts at total 1, visible 1 and position 0; ViewSetCount later fills in the real
  // figures.
  view.bar = GadgetScrollCreate(window, nullptr, GA_ID, bar_id, GA_X, bar_x, GA_Y, y, GA_WIDTH, kScrollWidth, GA_HEIGHT,
                                height, GA_FLAGS, bar_placement << 8, GS_TOTAL, 1, GS_VISIBLE, 1, GS_POSITION, 0);
}

int ViewRows(const EntryView& view) {
  if (!view.area) return 0;
  const Area area = AreaOf(view.area);
  // Height less the 4-pixel offset of the first row and 2 more pixels, in whole 14-pixel rows.
  // Example: height 200 gives 194 / 14 = 13 rows; a small or missing gadget gives 0.
  return std::max(0, (area.height - kEntryRowsFrom - 2) / kEntryRowHeight);
}

int ViewEntryAt(const EntryView& view, long y) {
  if (!view.area) return -1;
  const Area area = AreaOf(view.area);
  // Rows count downward from first_top, and a point is on a row only below it and at or above the
  // bottom edge. Example: first_top 328 puts y 327 down to 314 in row 0 and y 313 in row 1.
  const long first_top = area.top - kEntryRowsFrom;
  if (y >= first_top || y < area.y) return -1;
  const long row = (first_top - 1 - y) / kEntryRowHeight;
  if (row >= ViewRows(view)) return -1;
  const long index = row + view.top;
  return index < view.count ? static_cast<int>(index) : -1;
}

void ViewSetCount(EntryView& view, int count) {
  // Negative counts become 0; top may reach the last entry but is 0 on an empty list, and a
  // current entry past the end is dropped.
  view.count = std::max(0, count);
  view.top = std::clamp(view.top, 0, std::max(0, view.count - 1));
  if (view.current >= view.count) view.current = -1;
  if (GadgetScrollBar* state = view.bar ? GadgetScrollGet(view.bar) : nullptr) {
    // Visible stays at least 1, so a gadget too small for one row never gives the bar zero visible
    // rows.
    state->total = view.count + 1;
    state->visible = std::max(1, ViewRows(view));
    state->position = view.top;
  }
}

void ViewSetCurrent(EntryView& view, int index) {
  if (view.count == 0) return;
  view.current = std::clamp(index, 0, view.count - 1);
  const int rows = std::max(1, ViewRows(view));
  // Scrolls only as far as needed. Example: with 10 rows and top 0, current 12 sets top to 3, so
  // entries 3 to 12 show.
  if (view.current < view.top) view.top = view.current;
  if (view.current >= view.top + rows) view.top = view.current - rows + 1;
}

void ViewDraw(EntryView& view) {
  if (!view.area) return;
  _WINDOW* window = view.area->window;
  const Area area = AreaOf(view.area);
  // The image state is restored after the rows, so the pens, modes and font set here do not carry
  // over to other drawing.
  const ImageState saved = window->image;
  ImgSetFrontMix(window, MIX_COPY);
  ImgSetBackMix(window, BACKMIX_TRANSPARENT);
  ImgSetFont(window, 1);
  // The header above the list.
  if (view.header) {
    char header[64];
    std::snprintf(header, sizeof header, view.header, view.count);
    ImgSetPen(window, 1, kFace);
    ImgDrawRectFill(window, area.x, area.top, area.width, kEntryRowHeight + 2);
    ImgSetMode(window, IMG_TEXT_COLOUR, kBlack);
    ImgPrintXY(window, area.x + 2, area.top + kTextLift, header, -1);
  }
  ImgSetPen(window, 1, kRowFill);
  ImgDrawRectFill(window, area.x, area.y, area.width, area.height);
  ImgSetPen(window, 1, kBlack);
  ImgDrawRect(window, area.x, area.y, area.width, area.height, 0, 0);
  const int rows = ViewRows(view);
  for (int row = 0; row < rows && view.top + row < view.count; ++row) {
    const int index = view.top + row;
    const ReqFileEntry& entry = view.entries[index];
    // Bottom edge of this row: 4 pixels under the top edge, then 14 pixels for each row up to and
    // including this one.
    const int bottom = area.top - kEntryRowsFrom - (row + 1) * kEntryRowHeight;
    if (entry.flags & REQE_MARKED) {
      ImgSetPen(window, 1, kMarkedFill);
      ImgDrawRectFill(window, area.x + 1, bottom, area.width - 2, kEntryRowHeight);
    }
    if (index == view.current) {
      ImgSetPen(window, 1, kBlack);
      ImgDrawRect(window, area.x + 1, bottom, area.width - 2, kEntryRowHeight, 0, 0);
    }
    const char* shown = EntryShownText(entry, view.second_text_flag);
    // Caps the read at max_characters and at what is left of the text array after the shown text's
    // offset, keeping one byte, so strnlen stays inside the entry.
    const size_t limit = std::min<size_t>(static_cast<size_t>(std::max(view.max_characters, 0)),
                                          sizeof entry.text - static_cast<size_t>(shown - entry.text) - 1);
    std::string text = Printable(std::string_view(shown, strnlen(shown, limit)));
    // The same bit means olive text among a caller's entries and a directory among files.
    const bool olive = view.caller_entries && (entry.flags & REQE_OLIVE);
    int text_left = area.x + kTextLeft;
    Icon icon;
    if (view.icons != EntryIcons::kNone && EntryIcon(entry.flags, view.icons == EntryIcons::kDevices, &icon)) {
      IconDraw(window, icon, text_left, bottom + (kEntryRowHeight - kIconSize) / 2);
      text_left += kIconSize + kIconGap;
    } else if (view.icons != EntryIcons::kNone) {
      text_left += kIconSize + kIconGap;  // texts line up whether an entry has an icon or not
    }
    ImgSetMode(window, IMG_TEXT_COLOUR, olive ? kOliveText : kBlack);
    ImgPrintXY(window, text_left, bottom + kTextLift, text.c_str(),
               Fitting(window, text, area.x + area.width - kTextLeft - text_left));
  }
  window->image = saved;
  if (view.bar) {
    // Reapplying the count re-clamps top and current and copies total, visible and position into
    // the bar before it is set up again.
    ViewSetCount(view, view.count);
    GadgetScrollSetup(view.bar, 1);
  }
}

bool ViewScroll(EntryView& view, _GADGET* part, _MESSAGE* event) {
  if (!GadgetDefProcScroll(part, event)) return false;
  const GadgetScrollBar* state = GadgetScrollGet(view.bar);
  view.top = std::clamp(state->position, 0, std::max(0, view.count - 1));
  return true;
}

bool ViewOwnsBarPart(const EntryView& view, const _GADGET* gadget) {
  return view.bar && gadget && (gadget == view.bar || gadget->parent == view.bar);
}

}  // namespace yaro::req
