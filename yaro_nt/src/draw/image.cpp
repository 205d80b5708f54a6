// The image's drawing state, colours, mixes and the transform.
#include <algorithm>
#include <cmath>

#include "draw/image_internal.h"
#include "window/backend.h"

namespace yaro::draw {
namespace {

// Palette entries as 0x00RRGGBB; entries not listed are black.
constexpr uint32_t PaletteEntry(uint32_t entry) {
  // Entries 20–33 repeat the colours of entries 4–17, and any entry not listed is black.
  switch (entry) {
    case 1: case 10: case 26: return 0xFFFFFF;
    case 4: case 20: return 0x0000FF;
    case 5: case 21: return 0xFF0000;
    case 6: case 22: return 0xFF00FF;
    case 7: case 23: return 0x00FF00;
    case 8: case 24: return 0x00FFFF;
    case 9: case 25: return 0xFFFF00;
    case 11: case 27: return 0x808080;
    case 12: case 28: return 0x000080;
    case 13: case 29: return 0x800000;
    case 14: case 30: return 0x800080;
    case 15: case 31: return 0x008000;
    case 16: case 32: return 0x008080;
    case 17: case 33: return 0x808000;
    case 18: return 0xD0D0D0;
    case 34: return 0xC0C0C0;
    default: return 0;
  }
}

// Palette colours carry 0x80 in the top byte and the entry number in the low 24 bits.
bool IsPalette(uint32_t colour) { return (colour & 0xFF000000u) == 0x80000000u; }

}  // namespace

// Palette entries of 256 or more are refused. For any other colour the top byte is dropped and the
// low and high bytes swap: 0x00123456 becomes 0x00563412.
bool ColourToPixel(uint32_t colour, uint32_t* pixel) {
  if (IsPalette(colour)) {
    const uint32_t entry = colour & 0xFFFFFF;
    if (entry >= 256) return false;
    *pixel = PaletteEntry(entry);
    return true;
  }
  *pixel = (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
  return true;
}

// The image's context is the window's backend data, and the surface is taken from it.
Surface* SurfaceOf(_IMAGE* image) {
  if (!image || !image->image.context) return nullptr;
  return &static_cast<win::WindowExtra*>(image->image.context)->surface;
}

// The colour passes through substitution and inversion first. An inverting pen forces MIX_INVERT;
// otherwise only the low byte of the front mix is used. A colour that fails to convert draws as 0.
Pen ForegroundPen(_IMAGE* image) {
  const ImageState& state = image->image;
  uint32_t pixel = 0;
  ColourToPixel(ImgCheckColour(image, state.fore_colour), &pixel);
  return {pixel, state.fore_inverts ? MIX_INVERT : state.front_mix & 0xFF};
}

void Drawn(_IMAGE* image) { win::MarkDrawn(image); }

}  // namespace yaro::draw

using namespace yaro::draw;

// Resets every field of the state: an identity scale with no transform flags, so y counts upward
// from the bottom. The size is copied now, so a later resize is not seen until this runs again.
int ImageHSetup(_WINDOW* window, int, int) {
  if (!window) return -1;
  ImageState& state = window->image;
  state = ImageState{};
  state.transform[0][0] = 1.0;
  state.transform[1][1] = 1.0;
  state.step = 0.1;
  state.context = window->surface;
  state.width = window->width;
  state.height = window->height;
  state.front_mix = MIX_COPY;
  state.back_mix = BACKMIX_OPAQUE;
  state.line_width = 1;
  state.back_colour = PaletteColour(18);
  state.fore_colour = RgbColour(0, 0, 0);
  state.text_colour = RgbColour(0, 0, 0);
  state.substitute_from[0] = state.substitute_from[1] = COLOUR_NONE;
  state.substitute_to[0] = state.substitute_to[1] = COLOUR_NONE;
  return 0;
}

int ImageHDelete(int flag) { return flag ? 0 : -1; }

_IMAGE* WindowGetImageH(_WINDOW* window) { return window; }

uint32_t ImgColourMap(uint32_t colour) {
  uint32_t pixel = 0;
  return ColourToPixel(colour, &pixel) ? pixel : 0;
}

// The first matching substitution slot wins, and inversion is then applied to the result: with
// inverse on, white comes back as RgbColour(0, 0, 0).
uint32_t ImgCheckColour(_IMAGE* image, uint32_t colour) {
  if (!image) return colour;
  const ImageState& state = image->image;
  for (int i = 0; i < 2; ++i)
    if (state.substitute_from[i] != COLOUR_NONE && colour == state.substitute_from[i]) {
      colour = state.substitute_to[i];
      break;
    }
  if (state.inverse) {
    uint32_t pixel = 0;
    if (ColourToPixel(colour, &pixel)) colour = RgbColour(~pixel >> 16 & 0xFF, ~pixel >> 8 & 0xFF, ~pixel & 0xFF);
  }
  return colour;
}

int ImgSetSubstitute(_IMAGE* image, int slot, uint32_t from, uint32_t to) {
  if (!image || slot < 0 || slot > 1) return -1;
  image->image.substitute_from[slot] = from;
  image->image.substitute_to[slot] = to;
  return 0;
}

// which 0 sets the background; any other value sets the foreground, which also becomes the text
// colour. COLOUR_NONE means a transparent background or an inverting pen. A colour that cannot
// convert is refused before anything changes. A width of −1 keeps the current one, and other
// widths are held at 1 or more.
int ImgSetSPen(_IMAGE* image, int which, int, uint32_t colour, int width) {
  if (!image) return -1;
  ImageState& state = image->image;
  uint32_t pixel;
  if (colour != COLOUR_NONE && !ColourToPixel(colour, &pixel)) return -1;
  if (which == 0) {
    state.back_transparent = colour == COLOUR_NONE;
    if (colour != COLOUR_NONE) state.back_colour = colour;
    return 0;
  }
  state.fore_inverts = colour == COLOUR_NONE;
  if (colour != COLOUR_NONE) state.fore_colour = state.text_colour = colour;
  if (width != -1) state.line_width = std::max(width, 1);
  return 0;
}

int ImgSetPen(_IMAGE* image, int which, uint32_t colour) { return ImgSetSPen(image, which, 0, colour, -1); }

uint32_t ImgSetFrontMix(_IMAGE* image, uint32_t mix) {
  if (!image) return 0;
  const uint32_t previous = image->image.front_mix;
  image->image.front_mix = mix;
  return previous;
}

uint32_t ImgSetBackMix(_IMAGE* image, uint32_t mix) {
  if (!image) return 0;
  const uint32_t previous = image->image.back_mix;
  image->image.back_mix = mix;
  return previous;
}

// COLOUR_NONE for the text or pen colour sets the front mix to leave. Colours that cannot convert
// are skipped silently, and a background colour also makes the background opaque. Returns 0 in
// every case.
int ImgSetModeList(_IMAGE* image, TagItem* tags) {
  if (!image) return 0;
  ImageState& state = image->image;
  TagListWalk(tags, [&](uintptr_t tag, uintptr_t value) {
    const auto colour = static_cast<uint32_t>(value);
    uint32_t pixel;
    switch (tag) {
      case IMG_FRONT_MIX: case IMG_FRONT_MIX2: case IMG_FRONT_MIX3: state.front_mix = colour; break;
      case IMG_BACK_MIX: case IMG_BACK_MIX2: case IMG_BACK_MIX3: state.back_mix = colour; break;
      case IMG_TEXT_COLOUR:
        if (colour == COLOUR_NONE) state.front_mix = MIX_LEAVE;
        else if (ColourToPixel(colour, &pixel)) state.text_colour = colour;
        break;
      case IMG_BACK_COLOUR: case IMG_BACK_COLOUR2:
        if (colour != COLOUR_NONE && ColourToPixel(colour, &pixel)) {
          state.back_colour = colour;
          state.back_transparent = 0;
          state.back_mix = BACKMIX_OPAQUE;
        }
        break;
      case IMG_PEN_COLOUR:
        if (colour == COLOUR_NONE) state.front_mix = MIX_LEAVE;
        else if (ColourToPixel(colour, &pixel)) state.fore_colour = colour, state.fore_inverts = 0;
        break;
      default: break;
    }
  });
  return 0;
}

// The origin is subtracted, then the scale and offset are applied, plus the cross terms when
// flagged, and the result is rounded. Without TFORM_Y_DOWN, y is flipped within the height. For
// example, with height 100, scale 2, offset 10 and point (5, 5), both coordinates become 20, and
// the flip makes sy 100 − 20 − 1 = 79.
void ImgTForm2D(ImgPoint* out, _IMAGE* image, int x, int y) {
  if (!out) return;
  if (!image) {
    *out = {x, y};
    return;
  }
  const ImageState& state = image->image;
  double tx = x - state.origin_x, ty = y - state.origin_y;
  if (state.transform_flags & TFORM_APPLY) {
    // The untransformed values are kept so the cross terms use the original x and y, not the
    // scaled ones.
    const double rx = tx, ry = ty;
    tx = rx * state.transform[0][0] + state.transform[2][0];
    ty = ry * state.transform[1][1] + state.transform[2][1];
    if (state.transform_flags & TFORM_CROSS) {
      tx += ry * state.transform[1][0];
      ty += rx * state.transform[0][1];
    }
  }
  int sx = static_cast<int>(std::lround(tx)), sy = static_cast<int>(std::lround(ty));
  if (!(state.transform_flags & TFORM_Y_DOWN)) sy = state.height - sy - 1;
  *out = {sx, sy};
}

// Sizes take only the scale, never the offset or cross terms. The height is negated unless
// TFORM_Y_DOWN is set, and always when there is no image.
void ImgTForm2Dwh(ImgPoint* out, _IMAGE* image, int width, int height) {
  if (!out) return;
  double w = width, h = height;
  if (image && (image->image.transform_flags & TFORM_APPLY)) {
    w *= image->image.transform[0][0];
    h *= image->image.transform[1][1];
  }
  int sh = static_cast<int>(std::lround(h));
  if (!image || !(image->image.transform_flags & TFORM_Y_DOWN)) sh = -sh;
  *out = {static_cast<int>(std::lround(w)), sh};
}

// Only stores the values; the flags decide which of them ImgTForm2D uses, and the cross terms
// count only with TFORM_CROSS.
int ImgSetTransform(_IMAGE* image, uint32_t flags, double scale_x, double scale_y, double offset_x, double offset_y,
                    double cross_x, double cross_y) {
  if (!image) return -1;
  ImageState& state = image->image;
  state.transform_flags = flags;
  state.transform[0][0] = scale_x;
  state.transform[1][1] = scale_y;
  state.transform[2][0] = offset_x;
  state.transform[2][1] = offset_y;
  state.transform[1][0] = cross_x;
  state.transform[0][1] = cross_y;
  return 0;
}
