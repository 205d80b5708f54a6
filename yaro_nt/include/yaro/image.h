// Drawing: every window is an image with a drawing state (pens, colours, mix modes, line
// width, font, transform), drawn in window coordinates (origin bottom-left, y up) by the
// runtime's own rasteriser. Colours are RGB values (red in the low byte) or palette entries
// (0x80 in the top byte, the entry in the low byte). Mix modes are the bitwise raster
// operations they name: 0 black, 85 invert, 102 exclusive-or, 136 and, 170 leave, 204 copy,
// 238 or, 255 white; any other code is evaluated as the raster operation it encodes.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "yaro/tags.h"
#include "yaro/window.h"

constexpr uint32_t COLOUR_NONE = 0x80000000u;
constexpr uint32_t PaletteColour(uint32_t entry) { return 0x80000000u | entry; }
constexpr uint32_t RgbColour(uint32_t red, uint32_t green, uint32_t blue) { return red | green << 8 | blue << 16; }

constexpr uint32_t MIX_BLACK = 0, MIX_INVERT = 85, MIX_XOR = 102, MIX_AND = 136, MIX_LEAVE = 170, MIX_COPY = 204,
                   MIX_OR = 238, MIX_WHITE = 255;
constexpr uint32_t BACKMIX_TRANSPARENT = 170, BACKMIX_OPAQUE = 204;

// ImgDrawRect flags.
constexpr uint32_t RECT_FRAME = 1, RECT_FILL = 2, RECT_INVERT = 4, RECT_ROUNDED = 8;
// ImgEfxRounded flags.
constexpr uint32_t EFX_TOP = 1, EFX_BOTTOM = 2, EFX_LEFT = 4, EFX_RIGHT = 8, EFX_SHAPE = 0x10, EFX_LIGHTEN = 0x100;

// ImgSetMode tags.
constexpr uintptr_t IMG_FRONT_MIX = 401, IMG_BACK_MIX = 402, IMG_TEXT_COLOUR = 403, IMG_BACK_COLOUR = 404,
                    IMG_FRONT_MIX2 = 405, IMG_BACK_MIX2 = 406, IMG_PEN_COLOUR = 407, IMG_BACK_COLOUR2 = 408,
                    IMG_FRONT_MIX3 = 409, IMG_BACK_MIX3 = 410;

// Transform flags of the drawing state.
constexpr uint32_t TFORM_Y_DOWN = 1, TFORM_APPLY = 2, TFORM_CROSS = 4;

struct ImgPoint {
  int x, y;
};

// A loaded bitmap: 32-bit pixels 0x00RRGGBB, rows from the top.
struct _BITMAP {
  int width, height;
  uint32_t* pixels;
};

// Sets up the window's drawing state (colours, mixes, transform, font) and gives it its
// drawing context. Returns 0, −1 for no window.
int ImageHSetup(_WINDOW* window, int reserved0, int reserved1);
// Frees nothing: returns 0 for a non-zero flag, else −1.
int ImageHDelete(int flag);
// The window's image (the window itself).
_IMAGE* WindowGetImageH(_WINDOW* window);

// Colours.
// The system colour (0x00RRGGBB) of a colour value; 0 for a palette index of 256 or more.
uint32_t ImgColourMap(uint32_t colour);
// The colour after the image's substitutions (and inverted in inverse mode).
uint32_t ImgCheckColour(_IMAGE* image, uint32_t colour);
// which 0: background colour (COLOUR_NONE: transparent background); which 1: pen, brush and
// text colour (COLOUR_NONE: drawing inverts), width −1 keeping the line width. Returns 0, −1
// when the colour is a palette index of 256 or more (nothing changes).
int ImgSetSPen(_IMAGE* image, int which, int reserved, uint32_t colour, int width);
// ImgSetSPen keeping the line width.
int ImgSetPen(_IMAGE* image, int which, uint32_t colour);
// Return the previous mix.
uint32_t ImgSetFrontMix(_IMAGE* image, uint32_t mix);
uint32_t ImgSetBackMix(_IMAGE* image, uint32_t mix);
// Sets the mixes and colours the IMG_* tags give; unknown tags are passed over. Returns 0.
int ImgSetModeList(_IMAGE* image, TagItem* tags);
template <class... Tags>
int ImgSetMode(_IMAGE* image, Tags... tags) {
  auto list = yaro_detail::TagArray(tags...);
  return ImgSetModeList(image, list.data());
}
// Colour substitution for disabled looks: slot 0 or 1 replaces from by to (COLOUR_NONE: off).
int ImgSetSubstitute(_IMAGE* image, int slot, uint32_t from, uint32_t to);

// Coordinates: image to system (top-left origin, y down) coordinates, and sizes likewise.
void ImgTForm2D(ImgPoint* out, _IMAGE* image, int x, int y);
void ImgTForm2Dwh(ImgPoint* out, _IMAGE* image, int width, int height);
// Sets the transform: scale, offsets, optional cross factors, flags TFORM_*.
int ImgSetTransform(_IMAGE* image, uint32_t flags, double scale_x, double scale_y, double offset_x, double offset_y,
                    double cross_x, double cross_y);

// Drawing. A null image or one without a context does nothing (0; −1 for the pixel calls).
int ImgDrawMove(_IMAGE* image, int x, int y);
int ImgDrawLine(_IMAGE* image, int x, int y, int reserved);
int ImgGetPosition(_IMAGE* image, int* x, int* y);
int ImgDrawPixel(_IMAGE* image, int x, int y, uint32_t colour);
// The system colour (0x00RRGGBB) at (x, y), −1 outside or without an image.
long ImgGetPixel(_IMAGE* image, int x, int y);
int ImgDrawRect(_IMAGE* image, int x, int y, int width, int height, int radius, uint32_t flags);
int ImgDrawRectFill(_IMAGE* image, int x, int y, int width, int height);
int ImgArc(_IMAGE* image, int centre_x, int centre_y, int radius_x, int radius_y);
int ImgArcFill(_IMAGE* image, int centre_x, int centre_y, int radius_x, int radius_y);
int ImgEfxRounded(_IMAGE* image, int x, int y, int width, int height, uint32_t flags);
int ImgScroll(_IMAGE* image, int x, int y, int width, int height, int dx, int dy, uint32_t fill);
// Copies (a part of) a bitmap with its bottom-left corner at (x, y), through the front mix;
// zero sizes take the bitmap's own. Returns 0, −1 without bitmap or image.
int ImgCopy(_IMAGE* image, int x, int y, int width, int height, const _BITMAP* bitmap, int source_x, int source_y,
            int source_width, int source_height, int reserved0, int reserved1);

// Text at the current position (the baseline), which advances. length −1: up to the NUL.
// Returns the characters drawn.
int ImgPrint(_IMAGE* image, const char* text, int length);
int ImgPrintXY(_IMAGE* image, int x, int y, const char* text, int length);
int ImgPrintAbsXY(_IMAGE* image, int x, int y, const char* text, int length);
int ImgPrintf(_IMAGE* image, const char* format, ...) __attribute__((format(printf, 2, 3)));
int ImgPrintfv(_IMAGE* image, const char* format, va_list args);
int ImgPrintfXY(_IMAGE* image, int x, int y, const char* format, ...) __attribute__((format(printf, 4, 5)));
int ImgPrintfvXY(_IMAGE* image, int x, int y, const char* format, va_list args);
// Width in pixels of the text in the image's font.
int ImgTextWidth(_IMAGE* image, const char* text, int length);
// Ascent and descent in pixels of the image's font (either pointer may be null). Returns the
// font's height.
int ImgFontMetrics(_IMAGE* image, int* ascent, int* descent);

// Fonts: 64 slots per process.
struct _FONT {
  int slot;
  void* system_font;
  char face[32];
  int average_width;
  int ascent;
  int descent;
  int height;
};
constexpr int kFontSlots = 64;
constexpr uintptr_t FONT_STYLE = 800, FONT_HEIGHT = 801, FONT_WIDTH = 802, FONT_WEIGHT = 803, FONT_SLOT = 804,
                    FONT_ROTATION = 806, FONT_SLOT_HIGH = 807;
constexpr uint32_t FONTS_ITALIC = 1, FONTS_UNDERLINE = 2, FONTS_STRIKEOUT = 4, FONTS_FIXED = 0x40,
                   FONTS_VARIABLE = 0x80, FONTS_FAMILY_MASK = 0xF00, FONTS_MODERN = 0x100, FONTS_DECORATIVE = 0x200,
                   FONTS_ROMAN = 0x300, FONTS_SCRIPT = 0x400, FONTS_SWISS = 0x500;

// Opens a font into a slot (tag 804/807, else the first free of 2–63); a slot that holds a
// usable font returns it unchanged. Returns the record, or null when the slots are full, the
// slot is out of range or memory runs out.
_FONT* FontOpenTags(int reserved, const char* face, TagItem* tags);
template <class... Tags>
_FONT* FontOpen(int reserved, const char* face, Tags... tags) {
  auto list = yaro_detail::TagArray(tags...);
  return FontOpenTags(reserved, face, list.data());
}
// FontOpen with the style and height given as arguments.
_FONT* FontOpenOld(int reserved0, int reserved1, const char* face, int height, uint32_t style);
// Empties the slot (font given by record or by slot number) unless keep is set. Returns 0.
int FontClose(uintptr_t font_or_slot, int keep);
// Fonts are the process's, shared by all its windows: an image closing down closes none. 0.
int FontCloseImage(_IMAGE* image);
// The process's entry of the slot (0 … slots - 1), or null out of range. What it points at
// changes when another thread opens or closes the slot's font.
_FONT** FontGetStructList(int slot);
// The font of a slot number (null when empty), or the record given.
_FONT* FontGetStruct(uintptr_t slot_or_record);
// Selects a font (record or slot number; an empty slot selects the system font). Returns 0.
int ImgSetFont(_IMAGE* image, uintptr_t font_or_slot);

// Bitmaps. flags 2: a 4-bit BMP file at a YARO path (at most 1024 × 1024). Returns the bitmap
// (a resource of the task) or null.
_BITMAP* BitMapLoad(_IMAGE* image, const char* directory, uint32_t flags, const char* name);
// Frees the bitmap (null is ignored); it must not be drawn afterwards. 0.
int BitMapDelete(_BITMAP* bitmap);
