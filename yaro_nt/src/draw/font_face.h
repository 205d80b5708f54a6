// A font as the rasteriser uses it: a FreeType face at one pixel size, found through
// fontconfig, with its rendered glyphs cached.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace yaro::draw {

struct Glyph {
  int width = 0, rows = 0;
  int left = 0, top = 0;  // bitmap offset from the pen position (top: above the baseline)
  int advance = 0;
  std::vector<uint8_t> coverage;
};

struct FontRequest {
  std::string face;  // empty: chosen by the style's family
  int height = 0;    // > 0 cell height, < 0 character (em) height, 0 the default
  int width = 0;     // average character width, 0 natural
  int weight = 400;  // 100–900
  uint32_t style = 0;
};

class FontFace {
 public:
  static std::unique_ptr<FontFace> Open(const FontRequest& request);
  ~FontFace();
  // The glyph of a character; one with no bitmap and no advance when the face cannot make it.
  const Glyph& GlyphOf(uint32_t code);
  // Width of the text in pixels.
  int TextWidth(const std::vector<uint32_t>& codes);

  int ascent = 0, descent = 0, height = 0, average_width = 0;
  bool underline = false, strikeout = false;
  std::string family;

  // An empty font: no glyphs, no room taken (when no font file can be opened at all).
  FontFace() = default;

 private:
  void* face_ = nullptr;  // FT_Face
  std::unordered_map<uint32_t, Glyph> glyphs_;
};

// The font drawn with when no font is selected (the system font).
FontFace& SystemFontFace();
// Characters of a text: UTF-8 where it is valid, otherwise each byte as Latin-1.
std::vector<uint32_t> DecodeText(const char* text, int length);

}  // namespace yaro::draw
