// Drawing gadgets: draw lists interpreted by GDIDraw, and the standard looks of buttons,
// system buttons, title bars, borders, text fields and scroll bars.
#include <algorithm>
#include <cstring>
#include <string>

#include "window/backend.h"
#include "yaro/gadget.h"
#include "yaro/image.h"
#include "yaro/list_range.h"

namespace {

constexpr uint32_t kFace = PaletteColour(18);     // light grey 208
constexpr uint32_t kLight = PaletteColour(10);    // white
constexpr uint32_t kShadow = PaletteColour(11);   // grey 128
constexpr uint32_t kInk = PaletteColour(3);       // black
constexpr uint32_t kDisabledInk = PaletteColour(11);
constexpr uint32_t kTitleActive = PaletteColour(12);   // dark blue
constexpr uint32_t kTitleInactive = PaletteColour(11);
// Also bounds how many points DrawShape reads from a single shape element.
constexpr int kMaxListElements = 4096;  // a looped or absurd draw list ends here

// One procedure for the whole process, set by GDIDrawCustomSetup and called for each DRAW_CUSTOM,
// DRAW_CUSTOM2 and DRAW_CUSTOM3 element. While it is null, such elements draw nothing.
GadgetCustomDraw g_custom_draw = nullptr;

struct Area {
  int x, y, width, height;
};

// Sets pen 1 on every call, so later drawing inherits this colour. A zero or negative size draws
// nothing.
void Fill(_WINDOW* window, uint32_t colour, int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) return;
  ImgSetPen(window, 1, colour);
  ImgDrawRectFill(window, x, y, width, height);
}

// A box with light on the top and left edges and shadow on the others (swapped when sunk).
void Bevel(_WINDOW* window, Area a, uint32_t light, uint32_t shadow, int thickness = 1) {
  // Ring i is inset by i on each side, and rings stop once the area is too small. Rows count
  // upward here (the frame code treats low y as the bottom edge), so row y+h-1 is the top. The
  // shadow edges are drawn last, so the two corners shared by a light edge and a shadow edge take
  // the shadow.
  for (int i = 0; i < thickness && a.width > 2 * i && a.height > 2 * i; ++i) {
    const int x = a.x + i, y = a.y + i, w = a.width - 2 * i, h = a.height - 2 * i;
    Fill(window, light, x, y + h - 1, w, 1);
    Fill(window, light, x, y, 1, h);
    Fill(window, shadow, x, y, w, 1);
    Fill(window, shadow, x + w - 1, y, 1, h);
  }
}

// Places text in the area: horizontally by alignment (0 left, 1 centred, 2 right), baseline
// centred vertically; clipped text loses characters from its end until it fits.
void PlaceText(_WINDOW* window, Area a, const char* text, int align, bool clip, uint32_t colour) {
  if (!text) return;
  // Length is capped at 4096, and only the first line is drawn.
  int length = static_cast<int>(strnlen(text, 4096));
  const char* line_end = static_cast<const char*>(std::memchr(text, '\n', length));
  if (line_end) length = static_cast<int>(line_end - text);
  if (clip)
    while (length > 0 && ImgTextWidth(window, text, length) > a.width) --length;
  const int width = ImgTextWidth(window, text, length);
  int ascent = 0, descent = 0;
  ImgFontMetrics(window, &ascent, &descent);
  int x = a.x;
  // With an area 100 wide and text 60 wide, centring gives a.x+20. Unclipped text wider than the
  // area starts left of a.x.
  if (align == 1) x = a.x + (a.width - width) / 2;
  if (align == 2) x = a.x + a.width - width;
  // For height 20, ascent 12 and descent 4, the baseline is a.y+2+4 = a.y+6. An area of zero or
  // negative height puts the baseline at a.y.
  const int baseline = a.height > 0 ? a.y + (a.height - ascent - descent) / 2 + descent : a.y;
  ImgSetMode(window, IMG_TEXT_COLOUR, colour);
  // A transparent background paints only the glyphs over what is already there.
  ImgSetBackMix(window, BACKMIX_TRANSPARENT);
  ImgPrintXY(window, x, baseline, text, length);
}

// Disabled takes precedence over selection, and a selected locked gadget counts as pressed. The
// single DRAWS bit returned is what GDIDraw matches against each element's state mask.
uint32_t VisualState(const _GADGET* gadget) {
  if (!(gadget->flags & GFLAG_ACTIVE)) return DRAWS_DISABLED;
  if ((gadget->state & GSTATE_SELECTED) && (gadget->flags & GFLAG_LOCKED)) return DRAWS_PRESSED;
  if (gadget->state & GSTATE_SELECTED) return DRAWS_SELECTED;
  return DRAWS_NORMAL;
}

Area ElementArea(const GadgetDrawElement& element, const int* geometry) {
  // Placement sits in bits 8–13 of the element flags. Offsets are from the gadget's origin, and
  // geometry[2] and geometry[3] are its width and height. For example, from-right with x -20 on a
  // gadget 100 wide starts 80 from its left.
  const uint32_t place = element.flags >> 8 & 0x3F;
  Area a{geometry[0] + element.x, geometry[1] + element.y, element.width, element.height};
  if (place & GPLACE_FROM_TOP) a.y += geometry[3];
  if (place & GPLACE_FROM_RIGHT) a.x += geometry[2];
  if (place & GPLACE_GROW_WIDTH) a.width += geometry[2];
  if (place & GPLACE_GROW_HEIGHT) a.height += geometry[3];
  return a;
}

void DrawShape(_WINDOW* window, const GadgetDrawElement& element, Area a) {
  // A shape's data is read as points relative to the element's area. Fewer than two points draw
  // nothing.
  const auto* points = static_cast<const ImgPoint*>(element.data);
  const int count = std::clamp(element.count, 0, kMaxListElements);
  if (!points || count < 2) return;
  ImgSetPen(window, 1, element.pen);
  ImgDrawMove(window, a.x + points[0].x, a.y + points[0].y);
  for (int i = 1; i < count; ++i) ImgDrawLine(window, a.x + points[i].x, a.y + points[i].y, 0);
  // For shapes, the fill flag only draws the closing line back to the first point.
  if (element.flags & DRAWF_FILL) ImgDrawLine(window, a.x + points[0].x, a.y + points[0].y, 0);
}

void DrawElement(_GADGET* gadget, const GadgetDrawElement& element, const int* geometry) {
  _WINDOW* window = gadget->window;
  const Area a = ElementArea(element, geometry);
  // The element type sits in bits 16–23 of the flags; the low 8 bits are the state mask tested in
  // GDIDraw.
  const uint32_t type = element.flags >> 16 & 0xFF;
  // Text elements with no data of their own draw the gadget's text.
  const char* text = element.data ? static_cast<const char*>(element.data) : gadget->text;
  switch (type) {
    case DRAW_SHAPE: DrawShape(window, element, a); break;
    case DRAW_RECT:
      ImgSetPen(window, 1, element.pen);
      ImgDrawRect(window, a.x, a.y, a.width, a.height, 0, element.flags & DRAWF_FILL ? RECT_FILL : RECT_FRAME);
      break;
    case DRAW_BEVEL_RAISED:
    case DRAW_BEVEL_RECESSED:
    case DRAW_BEVEL_ROUNDED:
      if (element.flags & DRAWF_FILL) Fill(window, element.pen, a.x, a.y, a.width, a.height);
      // Recessed swaps the light and shadow pens. Rounded draws a raised bevel and then rounds the
      // corners.
      if (type == DRAW_BEVEL_RECESSED) Bevel(window, a, element.shadow, element.light);
      else Bevel(window, a, element.light, element.shadow);
      if (type == DRAW_BEVEL_ROUNDED) ImgEfxRounded(window, a.x, a.y, a.width, a.height, 0);
      break;
    case DRAW_TEXT: PlaceText(window, a, text, 0, false, element.pen); break;
    case DRAW_TEXT_CENTRED: PlaceText(window, a, text, 1, false, element.pen); break;
    case DRAW_TEXT_RIGHT: PlaceText(window, a, text, 2, false, element.pen); break;
    case DRAW_TEXT_CLIPPED: PlaceText(window, a, text, 0, true, element.pen); break;
    case DRAW_TEXT_CENTRED_CLIPPED: PlaceText(window, a, text, 1, true, element.pen); break;
    case DRAW_TEXT_RIGHT_CLIPPED: PlaceText(window, a, text, 2, true, element.pen); break;
    case DRAW_EDIT_TEXT: GadImgEditText(gadget, a.x, a.y, a.width, a.height); break;
    case DRAW_BITMAP:
      if (element.data) {
        ImgCopy(window, a.x, a.y, a.width, a.height, static_cast<const _BITMAP*>(element.data), 0, 0, 0, 0, 0, 0);
        // On a bitmap element, the fill flag rounds the copied image's corners.
        if (element.flags & DRAWF_FILL) ImgEfxRounded(window, a.x, a.y, a.width, a.height, 0);
      }
      break;
    case DRAW_CUSTOM:
    case DRAW_CUSTOM2:
    case DRAW_CUSTOM3:
      if (g_custom_draw) g_custom_draw(gadget, &element, geometry);
      break;
    default: break;
  }
}

// The standard looks.

void DrawMark(_WINDOW* window, uint32_t id, Area a, uint32_t colour) {
  ImgSetPen(window, 1, colour);
  // The inset is at least 3, or a quarter of the smaller side. A 12x12 area gives inset 3 and
  // spans a.x+3 to a.x+8; anything smaller collapses and nothing is drawn.
  const int inset = std::max(3, std::min(a.width, a.height) / 4);
  const int x0 = a.x + inset, y0 = a.y + inset, x1 = a.x + a.width - 1 - inset, y1 = a.y + a.height - 1 - inset;
  if (x1 <= x0 || y1 <= y0) return;
  // Each diagonal is drawn twice, one pixel apart in x, for a two-pixel stroke.
  if (id == GID_EXIT || id == GID_XIT2) {
    for (int d = 0; d < 2; ++d) {
      ImgDrawMove(window, x0 + d, y0);
      ImgDrawLine(window, x1 + d, y1 + 1, 0);
      ImgDrawMove(window, x0 + d, y1);
      ImgDrawLine(window, x1 + d, y0 - 1, 0);
    }
  } else if (id == GID_WMIN) {
    Fill(window, colour, x0, y0, x1 - x0 + 1, 2);
  } else if (id == GID_WODR) {
    // With x1-x0 = 6, the two framed squares are 4 wide and overlap at opposite corners.
    const int side = std::max(2, (x1 - x0) * 2 / 3);
    ImgDrawRect(window, x0, y0, side, side, 0, RECT_FRAME);
    ImgDrawRect(window, x1 - side + 1, y1 - side + 1, side, side, 0, RECT_FRAME);
  }
}

void DrawButton(_GADGET* gadget, Area a, uint32_t state) {
  _WINDOW* window = gadget->window;
  // A selected gadget is drawn sunk, the same as a pressed one.
  const bool sunk = state & (DRAWS_PRESSED | DRAWS_SELECTED);
  Fill(window, kFace, a.x, a.y, a.width, a.height);
  if (sunk) Bevel(window, a, kShadow, kLight);
  else Bevel(window, a, kLight, kShadow);
  const uint32_t ink = state & DRAWS_DISABLED ? kDisabledInk : kInk;
  // Content is inset 2 on each side; when sunk it shifts one pixel in x and y, so the face looks
  // pushed in.
  const Area inner{a.x + 2 + (sunk ? 1 : 0), a.y + 2 - (sunk ? 1 : 0), a.width - 4, a.height - 4};
  // System gadgets draw the mark for their id; every other button centres its clipped text.
  if ((gadget->kind & GKIND_MASK) == GKIND_SYSTEM) DrawMark(window, gadget->id, inner, ink);
  else PlaceText(window, inner, gadget->text, 1, true, ink);
}

void DrawTitle(_GADGET* gadget, Area a) {
  _WINDOW* window = gadget->window;
  const bool active = window->mode & WMODE_ACTIVE;
  const uint32_t base = active ? kTitleActive : kTitleInactive;
  Fill(window, base, a.x, a.y, a.width, a.height);
  // The shading: a lighter upper half.
  Fill(window, active ? PaletteColour(4) : PaletteColour(34), a.x, a.y + a.height / 2, a.width, a.height - a.height / 2);
  // Falls back to the window's own title when the gadget's text is null or empty.
  const char* title = gadget->text && *gadget->text ? gadget->text : yaro::win::Extra(window)->title.c_str();
  PlaceText(window, Area{a.x + 6, a.y, a.width - 12, a.height}, title, 0, true, kLight);
}

void DrawBorder(_GADGET* gadget, Area a) {
  _WINDOW* window = gadget->window;
  // Thickness is the larger bevel, clamped to 1–32. For thickness 4, rings 1 and 2 are framed in
  // the window's frame pen, ring 0 is raised and ring 3 is sunk.
  const int thickness = std::clamp(std::max(gadget->bevel_x, gadget->bevel_y), 1, 32);
  ImgSetPen(window, 1, window->frame_pen);
  for (int i = 1; i < thickness - 1; ++i) ImgDrawRect(window, a.x + i, a.y + i, a.width - 2 * i, a.height - 2 * i, 0, RECT_FRAME);
  Bevel(window, a, kLight, kShadow);
  if (thickness > 1) Bevel(window, Area{a.x + thickness - 1, a.y + thickness - 1, a.width - 2 * (thickness - 1), a.height - 2 * (thickness - 1)}, kShadow, kLight);
}

void DrawTextField(_GADGET* gadget, Area a) {
  _WINDOW* window = gadget->window;
  const GadgetTextField* field = static_cast<const GadgetTextField*>(gadget->kind_data);
  // Without text-field data the background is white.
  Fill(window, field ? field->back_pen : kLight, a.x, a.y, a.width, a.height);
  Bevel(window, a, kShadow, kLight);
  GadImgEditText(gadget, a.x, a.y, a.width, a.height);
}

void DrawScrollPart(_GADGET* gadget, Area a, uint32_t state) {
  _WINDOW* window = gadget->window;
  const uint32_t kind = gadget->kind & GKIND_MASK;
  // Colours come from the parent scroll bar's record; a part with no parent uses the defaults.
  const GadgetScrollBar* bar = gadget->parent ? GadgetScrollGet(gadget->parent) : nullptr;
  switch (kind) {
    case GKIND_SCROLL:
      Fill(window, bar ? bar->track_pen : PaletteColour(34), a.x, a.y, a.width, a.height);
      break;
    case GKIND_PAGE_LOW:
    case GKIND_PAGE_HIGH:
      // A pressed page area darkens to the shadow colour.
      Fill(window, state & DRAWS_PRESSED ? kShadow : (bar ? bar->track_pen : PaletteColour(34)), a.x, a.y, a.width, a.height);
      break;
    case GKIND_KNOB:
      Fill(window, bar ? bar->knob_pen : kFace, a.x, a.y, a.width, a.height);
      Bevel(window, a, kLight, kShadow);
      break;
    case GKIND_ARROW_LOW:
    case GKIND_ARROW_HIGH: {
      DrawButton(gadget, a, state);
      // A small triangle pointing to where the position goes.
      const bool horizontal = bar && bar->horizontal;
      const int cx = a.x + a.width / 2, cy = a.y + a.height / 2;
      // The triangle is drawn as stripes, each two pixels shorter than the last. A 16x16 arrow
      // gives size 4 and stripe lengths 9, 7, 5, 3 and 1, starting half a size before the centre.
      const int size = std::max(1, std::min(a.width, a.height) / 4);
      ImgSetPen(window, 1, state & DRAWS_DISABLED ? kDisabledInk : kInk);
      for (int i = 0; i <= size; ++i) {
        const int reach = size - i;
        if (horizontal) {
          const int x = kind == GKIND_ARROW_LOW ? cx - size / 2 + i : cx + size / 2 - i;
          ImgDrawRectFill(window, x, cy - reach, 1, 2 * reach + 1);
        } else {
          const int y = kind == GKIND_ARROW_LOW ? cy + size / 2 - i : cy - size / 2 + i;
          ImgDrawRectFill(window, cx - reach, y, 2 * reach + 1, 1);
        }
      }
      break;
    }
    default: break;
  }
}

void StandardLook(_GADGET* gadget, const int* geometry) {
  const Area a{geometry[0], geometry[1], geometry[2], geometry[3]};
  // An empty area draws nothing. Kinds not listed below are drawn as buttons.
  if (a.width <= 0 || a.height <= 0) return;
  const uint32_t state = VisualState(gadget);
  switch (gadget->kind & GKIND_MASK) {
    case GKIND_TEXT: DrawTextField(gadget, a); break;
    case GKIND_TITLE: DrawTitle(gadget, a); break;
    case GKIND_BORDER: DrawBorder(gadget, a); break;
    case GKIND_SCROLL:
    case GKIND_KNOB:
    case GKIND_PAGE_LOW:
    case GKIND_PAGE_HIGH:
    case GKIND_ARROW_LOW:
    case GKIND_ARROW_HIGH: DrawScrollPart(gadget, a, state); break;
    default: DrawButton(gadget, a, state); break;
  }
}

int DrawOne(_GADGET* gadget, uint32_t flags) {
  _WINDOW* window = gadget->window;
  // Without a window or a drawing context, neither the gadget nor its children are drawn.
  if (!window || !window->image.context) return 0;
  int count = 0;
  // The parts of a scroll bar follow the bar's place, which may follow the window's size.
  if ((gadget->kind & GKIND_MASK) == GKIND_SCROLL) GadgetScrollSetup(gadget, 0);
  if (flags & GDRAW_SELF) {
    // The image state is saved and restored so that pens and modes set while drawing do not leak
    // into later drawing.
    const ImageState saved = window->image;
    ImgSetFrontMix(window, MIX_COPY);
    // A gadget's own draw procedure replaces both its draw lists and the standard look.
    if (gadget->custom_draw) {
      reinterpret_cast<GadgetDrawProc>(gadget->custom_draw)(gadget, flags);
    } else {
      int geometry[5];
      GadgetCoords(gadget, reinterpret_cast<uintptr_t>(geometry));
      const uint32_t lists[3] = {GDRAW_LIST1, GDRAW_LIST2, GDRAW_LIST3};
      for (int i = 0; i < 3; ++i) {
        if (!(flags & lists[i])) continue;
        // Lists 2 and 3 draw only when present; the standard look stands in for list 1 alone.
        if (gadget->draw_list[i]) GDIDraw(gadget, static_cast<const GadgetDrawElement*>(gadget->draw_list[i]), geometry);
        else if (i == 0) StandardLook(gadget, geometry);
      }
    }
    window->image = saved;
    ++count;
  }
  if ((flags & GDRAW_CHILDREN) && (gadget->flags & GFLAG_CHILDREN))
    for (_GADGET* child : ListRange<_GADGET>(&gadget->children)) count += DrawOne(child, flags | GDRAW_SELF);
  return count;
}

}  // namespace

int GDIDraw(_GADGET* gadget, const GadgetDrawElement* list, const int* geometry) {
  // Returns -1 without a gadget or window. With no geometry given, the gadget's own coordinates
  // are used.
  if (!gadget || !gadget->window) return -1;
  int own[5];
  if (!geometry) {
    GadgetCoords(gadget, reinterpret_cast<uintptr_t>(own));
    geometry = own;
  }
  const uint32_t state = VisualState(gadget);
  int drawn = 0;
  int seen = 0;
  // The walk follows next links and stops after kMaxListElements elements, so a cyclic list still
  // ends.
  for (const GadgetDrawElement* element = list; element && seen < kMaxListElements; element = element->next, ++seen) {
    const uint32_t states = element->flags & 0xFF;
    // A mask of 0 draws in every state; otherwise the element needs the bit of the gadget's
    // current state.
    if (states && !(states & state)) continue;
    DrawElement(gadget, *element, geometry);
    ++drawn;
  }
  return drawn;
}

int GDIDrawCustomSetup(GadgetCustomDraw procedure) {
  // Replaces the single process-wide procedure; passing null turns custom elements off.
  g_custom_draw = procedure;
  return 0;
}

int GadgetDraw(_GADGET* gadget, uint32_t flags, int) {
  if (!gadget) return 0;
  // Flags of 0 mean GDRAW_DEFAULT.
  if (!flags) flags = GDRAW_DEFAULT;
  int count = DrawOne(gadget, flags);
  if (flags & (GDRAW_FOLLOWING | GDRAW_FOLLOWING2))
    for (_GADGET* following : ListRange<_GADGET>(gadget->link.next)) count += DrawOne(following, flags);
  // The window is marked drawn only when something was drawn.
  if (count) yaro::win::MarkDrawn(gadget->window);
  return count;
}

int GadgetWindowDraw(_WINDOW* window, uint32_t flags, int) {
  if (!window) return 0;
  if (flags & GDRAW_TITLE_ONLY)
    return window->title_gadget ? GadgetDraw(static_cast<_GADGET*>(window->title_gadget), GDRAW_DEFAULT, 0) : 0;
  // When none of the bits in this mask is set, the default flags are added.
  if (!(flags & 0x7F0000)) flags |= GDRAW_DEFAULT;
  int count = 0;
  // The border first, so that what lies inside it is drawn over it.
  if (auto* border = static_cast<_GADGET*>(window->border_gadget)) count += DrawOne(border, flags);
  for (_GADGET* gadget : ListRange<_GADGET>(&window->gadgets))
    if (gadget != window->border_gadget && (gadget->flags & GFLAG_ACTIVE)) count += DrawOne(gadget, flags);
  if (count) yaro::win::MarkDrawn(window);
  return count;
}

int GadgetDrawID(_WINDOW* window, uint32_t id, uint32_t flags, int) {
  if (!window) return 0;
  int count = 0;
  // Only the window's top-level list is searched, not children lists. Every gadget with the id is
  // drawn.
  for (_GADGET* gadget : ListRange<_GADGET>(&window->gadgets))
    if (gadget->id == id) count += GadgetDraw(gadget, flags, 0);
  return count;
}
