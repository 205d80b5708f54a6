// The rasteriser: spans, lines and shapes in system coordinates (top-left origin, y down),
// every pixel written once through a raster operation, so exclusive-or shapes undo exactly.
#pragma once
#include <cstdint>

#include "draw/surface.h"

namespace yaro::draw {

constexpr uint32_t kPixelMask = 0xFFFFFF;

// The raster operation code applied bitwise: p the pattern (brush), s the source, d the
// destination. Bit (4p + 2s + d) of the code is the result for those input bits.
inline uint32_t ApplyRop(uint32_t code, uint32_t p, uint32_t s, uint32_t d) {
  switch (code) {
    case 0: return 0;
    case 85: return ~d & kPixelMask;
    case 102: return (s ^ d) & kPixelMask;
    case 136: return s & d;
    case 170: return d;
    case 204: return s;
    case 238: return (s | d) & kPixelMask;
    case 255: return kPixelMask;
    default: break;
  }
  uint32_t result = 0;
  for (uint32_t i = 0; i < 8; ++i)
    if (code >> i & 1) result |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return result & kPixelMask;
}

struct Pen {
  uint32_t pixel;  // 0x00RRGGBB
  uint32_t rop;    // raster operation code (0..255)
};

struct Rect {
  int left, top, right, bottom;  // inclusive
  bool Empty() const { return right < left || bottom < top; }
};

// Clip rectangle for one drawing call: the surface, narrowed by the caller when it wants.
struct Target {
  Surface& surface;
  Rect clip;
  explicit Target(Surface& s) : surface(s), clip{0, 0, s.width - 1, s.height - 1} {}
};

void FillSpan(Target& target, int y, int x0, int x1, Pen pen);
void FillRect(Target& target, Rect rect, Pen pen);
// The pixels between the outer and the inner span of a row (the inner one may be empty).
void FillRingRow(Target& target, int y, int outer0, int outer1, int inner0, int inner1, Pen pen);
void PutPixel(Target& target, int x, int y, Pen pen);
// A line from (x0, y0) up to, but not including, (x1, y1), width pixels wide.
void DrawLine(Target& target, int x0, int y0, int x1, int y1, int width, Pen pen);
// Half-width of row dy of an ellipse with radii (rx, ry) (centre row dy = 0); −1 outside.
int EllipseHalfWidth(int rx, int ry, int dy);
void FillEllipse(Target& target, int cx, int cy, int rx, int ry, Pen pen);
void FrameEllipse(Target& target, int cx, int cy, int rx, int ry, int width, Pen pen);
void FillRoundRect(Target& target, Rect rect, int radius, Pen pen);
void FrameRoundRect(Target& target, Rect rect, int radius, int width, Pen pen);
void FrameRect(Target& target, Rect rect, int width, Pen pen);

}  // namespace yaro::draw
