// Fonts in their 64 slots, and text drawn with them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "draw/image_internal.h"
#include "yaro/memory.h"

using namespace yaro::draw;

namespace {

// Slots 0 and 1 are never handed out automatically; slot 1's font is the fallback in FaceOf.
constexpr int kFirstAutomaticSlot = 2;
// Formatted text longer than 511 characters is cut off by vsnprintf.
constexpr int kPrintfBuffer = 512;

// Guards g_slots and g_faces.
std::mutex g_slot_lock;
// A non-null entry is the record that holds that slot; FontClose frees only the record found here.
_FONT* g_slots[kFontSlots];
// The faces of the slots, also held here: the records live in the runtime's own memory, which
// leak checkers do not look through, and a slot's face is kept for the process.
FontFace* g_faces[kFontSlots];

// system_font holds the record's FontFace, or is null when no face opened.
FontFace* FaceOfRecord(const _FONT* font) { return font ? static_cast<FontFace*>(font->system_font) : nullptr; }

void FreeFont(_FONT* font) {
  // The face is dropped from g_faces before it is deleted, so no stale pointer stays there.
  if (font->slot >= 0 && font->slot < kFontSlots) g_faces[font->slot] = nullptr;
  delete FaceOfRecord(font);
  MemFree(font);
}

// Pixel position of the text's baseline start, and the text drawn there. Returns the advance.
int DrawText(_IMAGE* image, int x, int baseline, const std::vector<uint32_t>& codes) {
  Surface* surface = SurfaceOf(image);
  // The face is looked up even without a surface, so the width is still returned for measuring.
  FontFace& face = FaceOf(image);
  const int advance = face.TextWidth(codes);
  if (!surface) return advance;
  const ImageState& state = image->image;
  Target target(*surface);
  // The background box runs from ascent above the baseline to descent below it; e.g. ascent 12,
  // descent 4 and baseline 20 fill rows 8..23.
  if (!state.back_transparent && state.back_mix != BACKMIX_TRANSPARENT && advance > 0) {
    uint32_t back = 0;
    if (ColourToPixel(ImgCheckColour(image, state.back_colour), &back))
      FillRect(target, {x, baseline - face.ascent, x + advance - 1, baseline + face.descent - 1}, {back, MIX_COPY});
  }
  uint32_t colour = 0;
  // A colour that cannot convert leaves black.
  ColourToPixel(ImgCheckColour(image, state.text_colour), &colour);
  // fore_inverts overrides the front mix.
  const uint32_t rop = state.fore_inverts ? MIX_INVERT : state.front_mix & 0xFF;
  int pen_x = x;
  for (uint32_t code : codes) {
    const Glyph& glyph = face.GlyphOf(code);
    for (int gy = 0; gy < glyph.rows; ++gy) {
      // glyph.top is the height of the glyph's first row above the baseline.
      const int py = baseline - glyph.top + gy;
      if (py < 0 || py >= surface->height) continue;
      uint32_t* row = surface->Row(py);
      const uint8_t* coverage = glyph.coverage.data() + static_cast<size_t>(gy) * glyph.width;
      for (int gx = 0; gx < glyph.width; ++gx) {
        const int px = pen_x + glyph.left + gx;
        const uint32_t a = coverage[gx];
        if (px < 0 || px >= surface->width || a == 0) continue;
        uint32_t& d = row[px];
        // Copy mode blends by coverage, channel by channel, with rounding: a = 255 gives the text
        // colour exactly, and a = 128 over black with channel 255 gives 128.
        if (rop == MIX_COPY) {
          uint32_t out = 0;
          for (int shift = 0; shift < 24; shift += 8) {
            const uint32_t dc = d >> shift & 0xFF, sc = colour >> shift & 0xFF;
            out |= ((dc * (255 - a) + sc * a + 127) / 255) << shift;
          }
          d = out;
        } else if (a >= 128) {
          d = ApplyRop(rop, colour, colour, d);
        }
      }
    }
    pen_x += glyph.advance;
  }
  const Pen line{colour, rop};
  // The underline is the row just below the baseline.
  if (face.underline) FillRect(target, {x, baseline + 1, x + advance - 1, baseline + 1}, line);
  if (face.strikeout) {
    // The strike line sits a third of the ascent above the baseline.
    const int y = baseline - face.ascent / 3;
    FillRect(target, {x, y, x + advance - 1, y}, line);
  }
  Drawn(image);
  return advance;
}

int PrintAt(_IMAGE* image, const char* text, int length) {
  if (!image || !text) return 0;
  const std::vector<uint32_t> codes = DecodeText(text, length);
  ImgPoint p;
  ImgTForm2D(&p, image, image->image.last_x, image->image.last_y);
  // The text stands on the row of its position: the baseline is that row's lower edge.
  const int advance = DrawText(image, p.x, p.y + 1, codes);
  // The next print starts where this one ended.
  image->image.last_x += advance;
  // The count is of decoded character codes, not of bytes.
  return static_cast<int>(codes.size());
}

}  // namespace

namespace yaro::draw {
FontFace& FaceOf(_IMAGE* image) {
  // The lock is held while the slots are searched.
  std::lock_guard guard(g_slot_lock);
  // A selected font counts only while it still holds its slot (it may have been closed since).
  if (image && image->image.font)
    for (const _FONT* font : g_slots)
      if (font == image->image.font)
        if (FontFace* face = FaceOfRecord(font)) return *face;
  // The fallback order is slot 1's face, then the system font.
  if (FontFace* face = FaceOfRecord(g_slots[1])) return *face;
  return SystemFontFace();
}
}  // namespace yaro::draw

int ImgPrint(_IMAGE* image, const char* text, int length) { return PrintAt(image, text, length); }

int ImgPrintXY(_IMAGE* image, int x, int y, const char* text, int length) {
  ImgDrawMove(image, x, y);
  return PrintAt(image, text, length);
}

int ImgPrintAbsXY(_IMAGE* image, int x, int y, const char* text, int length) {
  if (!image) return 0;
  const int ox = image->image.origin_x, oy = image->image.origin_y;
  // The origin is zeroed only for this call and restored afterwards.
  image->image.origin_x = image->image.origin_y = 0;
  const int drawn = ImgPrintXY(image, x, y, text, length);
  image->image.origin_x = ox;
  image->image.origin_y = oy;
  return drawn;
}

int ImgPrintfv(_IMAGE* image, const char* format, va_list args) {
  char buffer[kPrintfBuffer];
  // The result is always NUL-terminated and passed on with length −1.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  return PrintAt(image, buffer, -1);
}

int ImgPrintf(_IMAGE* image, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int drawn = ImgPrintfv(image, format, args);
  va_end(args);
  return drawn;
}

int ImgPrintfvXY(_IMAGE* image, int x, int y, const char* format, va_list args) {
  ImgDrawMove(image, x, y);
  return ImgPrintfv(image, format, args);
}

int ImgPrintfXY(_IMAGE* image, int x, int y, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int drawn = ImgPrintfvXY(image, x, y, format, args);
  va_end(args);
  return drawn;
}

int ImgTextWidth(_IMAGE* image, const char* text, int length) {
  return FaceOf(image).TextWidth(DecodeText(text, length));
}

int ImgFontMetrics(_IMAGE* image, int* ascent, int* descent) {
  const FontFace& face = FaceOf(image);
  if (ascent) *ascent = face.ascent;
  if (descent) *descent = face.descent;
  return face.height;
}

_FONT* FontOpenTags(int, const char* face_name, TagItem* tags) {
  FontRequest request;
  // The face name is held to 31 characters.
  if (face_name) request.face.assign(face_name, strnlen(face_name, 31));
  int slot = -1;
  TagListWalk(tags, [&](uintptr_t tag, uintptr_t value) {
    const auto v = static_cast<intptr_t>(value);
    switch (tag) {
      case FONT_STYLE: request.style = static_cast<uint32_t>(value); break;
      case FONT_HEIGHT: request.height = static_cast<int>(v); break;
      case FONT_WIDTH: request.width = static_cast<int>(v); break;
      // Weight is given on a 0..256 scale and stored on 0..1000; e.g. 128 becomes 500.
      case FONT_WEIGHT: request.weight = static_cast<int>(v * 1000 / 256); break;
      case FONT_SLOT: slot = static_cast<int>(v); break;
      // FONT_SLOT_HIGH numbers slots from 32.
      case FONT_SLOT_HIGH: slot = static_cast<int>(v) + 32; break;
      default: break;
    }
  });
  // A missing or non-positive weight becomes 400.
  if (request.weight <= 0) request.weight = 400;
  std::lock_guard guard(g_slot_lock);
  // An explicit slot must lie in 2..kFontSlots−1; slots 0 and 1 are refused.
  if (slot != -1 && (slot < kFirstAutomaticSlot || slot >= kFontSlots)) return nullptr;
  if (slot == -1) {
    // Without an explicit slot, the lowest free one from 2 up is taken; null if all are full.
    for (int i = kFirstAutomaticSlot; i < kFontSlots && slot == -1; ++i)
      if (!g_slots[i]) slot = i;
    if (slot == -1) return nullptr;
  }
  // An occupied slot returns its existing font; the new request is ignored.
  if (g_slots[slot]) return g_slots[slot];
  auto* font = static_cast<_FONT*>(MemAlloc(OWNER_NONE, 0, sizeof(_FONT), MEMF_LOCAL | MEMF_CLEAR));
  if (!font) return nullptr;
  font->slot = slot;
  std::snprintf(font->face, sizeof font->face, "%s", request.face.c_str());
  std::unique_ptr<FontFace> face = FontFace::Open(request);
  if (face) {
    font->average_width = face->average_width;
    font->ascent = face->ascent;
    font->descent = face->descent;
    font->height = face->height;
    // The face is held by the record and by g_faces.
    font->system_font = g_faces[slot] = face.release();
  } else {
    // No face: the metrics the request implies.
    font->height = request.height ? std::abs(request.height) : 16;
    font->ascent = font->height * 4 / 5;
    font->descent = font->height - font->ascent;
    font->average_width = request.width ? request.width : font->height / 2;
  }
  g_slots[slot] = font;
  return font;
}

_FONT* FontOpenOld(int, int, const char* face, int height, uint32_t style) {
  return FontOpen(0, face, FONT_STYLE, style, FONT_HEIGHT, height);
}

_FONT* FontGetStruct(uintptr_t slot_or_record) {
  // Values below kFontSlots are slot numbers; anything larger is taken as a record pointer.
  if (slot_or_record < kFontSlots) {
    std::lock_guard guard(g_slot_lock);
    return g_slots[slot_or_record];
  }
  return reinterpret_cast<_FONT*>(slot_or_record);
}

_FONT** FontGetStructList(int slot) {
  if (slot < 0 || slot >= kFontSlots) return nullptr;
  return &g_slots[slot];
}

int FontClose(uintptr_t font_or_slot, int keep) {
  // A nonzero keep leaves the font open.
  if (keep) return 0;
  _FONT* font = FontGetStruct(font_or_slot);
  if (!font) return 0;
  {
    std::lock_guard guard(g_slot_lock);
    // Only a record that still holds its slot is freed, so a second close of the same font does
    // nothing.
    if (font->slot < 0 || font->slot >= kFontSlots || g_slots[font->slot] != font) return 0;
    g_slots[font->slot] = nullptr;
  }
  // Freeing happens after the slot is cleared and the lock released.
  FreeFont(font);
  return 0;
}

int FontCloseImage(_IMAGE*) {
  // Fonts are shared by every window of the process: an image passes them on, closing none.
  for (int slot = 0; slot < kFontSlots; ++slot) FontClose(slot, 1);
  return 0;
}

int ImgSetFont(_IMAGE* image, uintptr_t font_or_slot) {
  if (!image) return 0;
  // An empty slot selects null, and FaceOf then falls back to the default face.
  image->image.font = FontGetStruct(font_or_slot);
  return 0;
}
