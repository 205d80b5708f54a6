/*
 * Opens fonts by asking fontconfig for the file that best matches a requested family, weight,
 * slant and spacing. It then loads that file with FreeType at a pixel size derived from the
 * requested height and width, and caches each character's rendered coverage bitmap inside its
 * face. One recursive lock guards the shared FreeType library and every face, so opening, glyph
 * lookup and destruction all take it. The system font is opened on first use; if nothing can be
 * opened, it becomes an empty face with no glyphs. DecodeText turns UTF-8 text into the character
 * codes that GlyphOf and TextWidth take.
 */
#include "draw/font_face.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace yaro::draw {
namespace {

constexpr int kDefaultHeight = 16;
constexpr const char* kFallbackFace = "DejaVu Sans";

std::recursive_mutex g_font_lock;  // FreeType faces and the library are not shared across threads
FT_Library g_library = nullptr;

// The library is created on first use; if that fails it stays null and the next call tries again.
FT_Library Library() {
  if (!g_library && FT_Init_FreeType(&g_library) != 0) g_library = nullptr;
  return g_library;
}

// Bit 0x40 (fixed pitch) wins; otherwise bits 0x0F00 select the family, and unlisted values get
// the fallback face.
const char* FamilyOfStyle(uint32_t style) {
  if (style & 0x40) return "monospace";  // fixed pitch
  switch (style & 0xF00) {
    case 0x100: return "monospace";
    case 0x300: return "serif";
    case 0x500: return "sans-serif";
    default: return kFallbackFace;
  }
}

// The file and face index fontconfig chooses for the request.
bool FindFontFile(const FontRequest& request, std::string* file, int* index) {
  // Initialised once per process, with the result remembered: if FcInit fails, no font is ever
  // found.
  static const bool ready = [] {
    if (!FcInit()) return false;
    std::atexit(FcFini);  // fontconfig keeps its configuration until told to let go
    return true;
  }();
  if (!ready) return false;
  FcPattern* pattern = FcPatternCreate();
  const std::string family = request.face.empty() ? FamilyOfStyle(request.style) : request.face;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // The fallback family comes after the requested one, so it is only a lower-priority alternative.
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kFallbackFace));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(std::clamp(request.weight, 1, 1000)));
  FcPatternAddInteger(pattern, FC_SLANT, (request.style & 1) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  if (request.style & 0x40) FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
  // The configuration and default substitutions must run before FcFontMatch so the pattern is
  // complete.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return false;
  FcChar8* path = nullptr;
  const bool found = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
  if (found) {
    *file = reinterpret_cast<const char*>(path);
    // A match without an index uses face 0.
    if (FcPatternGetInteger(match, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
  }
  FcPatternDestroy(match);
  return found;
}

}  // namespace

std::unique_ptr<FontFace> FontFace::Open(const FontRequest& request) {
  std::lock_guard guard(g_font_lock);
  FT_Library library = Library();
  std::string file;
  int index = 0;
  if (!library || !FindFontFile(request, &file, &index)) return nullptr;
  FT_Face face;
  if (FT_New_Face(library, file.c_str(), index, &face) != 0) return nullptr;
  std::unique_ptr<FontFace> font(new FontFace);
  font->face_ = face;
  font->family = face->family_name ? face->family_name : "";
  font->underline = request.style & 2;
  font->strikeout = request.style & 4;
  // A positive height is the cell (ascent + descent), a negative one the character height.
  const int cell = request.height == 0 ? kDefaultHeight : std::abs(request.height);
  const double span = std::max(1, face->ascender - face->descender);
  // A positive height fits the face's ascender-to-descender span into the cell. For example, cell
  // 16, 2048 units per em, ascender 1901 and descender −483 give 16 × 2048 / 2384 ≈ 13.7, so em is
  // 14. A negative height of −16 gives em 16 directly.
  int em = request.height < 0 ? cell : std::max(1, static_cast<int>(std::lround(cell * face->units_per_EM / span)));
  FT_Set_Pixel_Sizes(face, 0, em);
  // The horizontal size is rescaled so that 'x' advances by the requested width: em 14, a natural
  // advance of 7 and width 8 give 16.
  if (request.width > 0 && FT_Load_Char(face, 'x', FT_LOAD_DEFAULT) == 0 && face->glyph->advance.x > 0) {
    const double natural = face->glyph->advance.x / 64.0;
    FT_Set_Pixel_Sizes(face, std::max(1, static_cast<int>(std::lround(em * request.width / natural))), em);
  }
  if (request.height > 0) {
    // The cell is what was asked: split it by the face's own proportions.
    font->ascent = static_cast<int>(std::lround(cell * face->ascender / span));
    font->descent = cell - font->ascent;
  } else {
    // Otherwise the metrics come from FreeType in 1/64 pixels, rounded up.
    font->ascent = static_cast<int>((face->size->metrics.ascender + 63) / 64);
    font->descent = static_cast<int>((-face->size->metrics.descender + 63) / 64);
  }
  font->height = font->ascent + font->descent;
  // GlyphOf takes the lock again while Open holds it, which the recursive mutex allows.
  font->average_width = font->GlyphOf('x').advance;
  return font;
}

FontFace::~FontFace() {
  std::lock_guard guard(g_font_lock);
  if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
}

// Every result is cached, including the empty glyph for a character the face cannot load, so such
// a character is not retried. References stay valid because unordered_map keeps its elements in
// place when it rehashes.
const Glyph& FontFace::GlyphOf(uint32_t code) {
  std::lock_guard guard(g_font_lock);
  auto found = glyphs_.find(code);
  if (found != glyphs_.end()) return found->second;
  Glyph glyph;
  auto* face = static_cast<FT_Face>(face_);
  if (face && FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) == 0) {
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    glyph.width = static_cast<int>(bitmap.width);
    glyph.rows = static_cast<int>(bitmap.rows);
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    // The advance is in 1/64 pixels; adding 32 before the shift rounds it to the nearest pixel.
    glyph.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    glyph.coverage.resize(static_cast<size_t>(glyph.width) * glyph.rows);
    for (int y = 0; y < glyph.rows; ++y) {
      const unsigned char* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
      // Grey bitmaps are copied as they are, and one-bit bitmaps are expanded, with the leftmost
      // pixel in each byte's top bit becoming 0 or 255. Any other pixel mode leaves the coverage
      // at zero.
      if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY)
        std::memcpy(glyph.coverage.data() + static_cast<size_t>(y) * glyph.width, row, glyph.width);
      else if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO)
        for (int x = 0; x < glyph.width; ++x)
          glyph.coverage[static_cast<size_t>(y) * glyph.width + x] = (row[x / 8] >> (7 - x % 8) & 1) ? 255 : 0;
    }
  }
  return glyphs_.emplace(code, std::move(glyph)).first->second;
}

// The width is the sum of the advances, with no kerning.
int FontFace::TextWidth(const std::vector<uint32_t>& codes) {
  int width = 0;
  for (uint32_t code : codes) width += GlyphOf(code).advance;
  return width;
}

FontFace& SystemFontFace() {
  // The font is opened once, on first call; the language makes that static initialisation happen
  // once even when several threads call.
  static std::unique_ptr<FontFace> font = [] {
    FontRequest request;
    request.face = kFallbackFace;
    request.height = kDefaultHeight;
    std::unique_ptr<FontFace> opened = FontFace::Open(request);
    // Without any font file, text takes no room and draws nothing rather than failing.
    return opened ? std::move(opened) : std::unique_ptr<FontFace>(new FontFace);
  }();
  return *font;
}

std::vector<uint32_t> DecodeText(const char* text, int length) {
  std::vector<uint32_t> codes;
  if (!text) return codes;
  // A negative length means the text runs to its terminator; otherwise at most length bytes are
  // read, stopping early at a terminator.
  const size_t size = length < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(length));
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < size;) {
    const unsigned char lead = bytes[i];
    // Leads F0–F4 begin four-byte sequences, E0–EF three-byte and C2–DF two-byte sequences; every
    // other byte stands alone.
    const size_t extra = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 && lead < 0xF0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : 0;
    // The lead keeps 5, 4 or 3 bits for 1, 2 or 3 continuation bytes.
    uint32_t code = lead & (0x7F >> (extra + 1));
    // A sequence must fit wholly inside the text.
    bool valid = extra > 0 && i + extra < size;
    for (size_t k = 1; valid && k <= extra; ++k) {
      valid = (bytes[i + k] & 0xC0) == 0x80;
      code = code << 6 | (bytes[i + k] & 0x3F);
    }
    if (valid && code <= 0x10FFFF) {
      codes.push_back(code);
      i += extra + 1;
    } else {
      // A bad sequence gives its lead byte as one Latin-1 character, and decoding resumes at the
      // next byte: "\xC3(" becomes 0xC3 then '('.
      codes.push_back(lead);
      ++i;
    }
  }
  return codes;
}

}  // namespace yaro::draw
