/*
 * Implements the rasteriser declared in raster.h: every shape becomes horizontal spans handed to
 * FillSpan, which clips each span to the target's clip rectangle and applies the pen's raster
 * operation to every pixel. Lines, ellipses and rounded rectangles work out the left and right
 * extent of each row. Frames pass an outer and an inner extent to FillRingRow, which writes only
 * the pixels between them, so a pixel is touched once per call. Surface::Resize rebuilds the pixel
 * buffer and keeps the overlapping top-left part.
 */
#include "draw/raster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace yaro::draw {

void Surface::Resize(int new_width, int new_height, uint32_t fill) {
  // Negative sizes give an empty buffer; every pixel starts as fill, so the area beyond the old
  // size is already filled.
  std::vector<uint32_t> fresh(static_cast<size_t>(std::max(new_width, 0)) * std::max(new_height, 0), fill);
  // Rows are copied one at a time because the row stride changes with the width; e.g. 100x50
  // resized to 80x60 copies 50 rows of 80 pixels, and rows 50..59 keep the fill.
  const int keep_width = std::min(width, new_width), keep_height = std::min(height, new_height);
  for (int y = 0; y < keep_height; ++y)
    std::copy_n(pixels.data() + static_cast<size_t>(y) * width, keep_width, fresh.data() + static_cast<size_t>(y) * new_width);
  // The sizes are updated after the swap, so Row() uses the new width from here on.
  pixels.swap(fresh);
  width = new_width;
  height = new_height;
}

void FillSpan(Target& target, int y, int x0, int x1, Pen pen) {
  // Rows outside the clip are dropped whole; the endpoints may come in either order and are
  // clipped after sorting.
  if (y < target.clip.top || y > target.clip.bottom) return;
  if (x0 > x1) std::swap(x0, x1);
  x0 = std::max(x0, target.clip.left);
  x1 = std::min(x1, target.clip.right);
  // The span lies wholly outside the clip columns.
  if (x0 > x1) return;
  uint32_t* row = target.surface.Row(y);
  uint32_t* begin = row + x0;
  // One past x1, because both span ends are inclusive.
  uint32_t* end = row + x1 + 1;
  const uint32_t s = pen.pixel;
  switch (pen.rop) {
    // The common codes have fast paths, each giving the same result as ApplyRop: 204 copies the
    // pen, 170 leaves the destination, 0 writes black, 255 writes white, 102 XORs and 85 inverts.
    case 204: std::fill(begin, end, s); return;
    case 170: return;
    case 0: std::fill(begin, end, 0u); return;
    case 255: std::fill(begin, end, kPixelMask); return;
    case 102: for (uint32_t* p = begin; p < end; ++p) *p = (*p ^ s) & kPixelMask; return;
    case 85: for (uint32_t* p = begin; p < end; ++p) *p = ~*p & kPixelMask; return;
    // The pen pixel serves as both the pattern and the source.
    default: for (uint32_t* p = begin; p < end; ++p) *p = ApplyRop(pen.rop, s, s, *p); return;
  }
}

void FillRect(Target& target, Rect rect, Pen pen) {
  if (rect.left > rect.right) std::swap(rect.left, rect.right);
  if (rect.top > rect.bottom) std::swap(rect.top, rect.bottom);
  // Rows are clipped here so FillSpan is called only for visible rows; FillSpan still clips the
  // columns.
  const int top = std::max(rect.top, target.clip.top), bottom = std::min(rect.bottom, target.clip.bottom);
  for (int y = top; y <= bottom; ++y) FillSpan(target, y, rect.left, rect.right, pen);
}

void FillRingRow(Target& target, int y, int outer0, int outer1, int inner0, int inner1, Pen pen) {
  // If the inner span is empty or misses the outer span, the whole outer span is filled.
  if (inner0 > inner1 || inner1 < outer0 || inner0 > outer1) {
    FillSpan(target, y, outer0, outer1, pen);
    return;
  }
  // The pieces left and right of the inner span; e.g. outer 0..9 and inner 3..6 fill 0..2 and
  // 7..9.
  if (inner0 > outer0) FillSpan(target, y, outer0, inner0 - 1, pen);
  if (inner1 < outer1) FillSpan(target, y, inner1 + 1, outer1, pen);
}

void PutPixel(Target& target, int x, int y, Pen pen) { FillSpan(target, y, x, x, pen); }

namespace {

// A convex polygon filled by pixel centres, one span per row.
void FillConvex(Target& target, const double (&xs)[4], const double (&ys)[4], Pen pen) {
  // A row is covered when its pixel centre y+0.5 lies within the polygon's vertical range; e.g.
  // top 2.3 gives ceil(1.8) = 2, whose centre 2.5 lies inside.
  const double top = std::min({ys[0], ys[1], ys[2], ys[3]});
  const double bottom = std::max({ys[0], ys[1], ys[2], ys[3]});
  const int y0 = std::max(static_cast<int>(std::ceil(top - 0.5)), target.clip.top);
  const int y1 = std::min(static_cast<int>(std::floor(bottom - 0.5)), target.clip.bottom);
  for (int y = y0; y <= y1; ++y) {
    const double cy = y + 0.5;
    double left = 1e30, right = -1e30;
    for (int i = 0; i < 4; ++i) {
      const double ax = xs[i], ay = ys[i], bx = xs[(i + 1) % 4], by = ys[(i + 1) % 4];
      // Skips edges that do not cross the row's centre line, and horizontal edges, where the
      // division below would be by zero.
      if ((cy < std::min(ay, by)) || (cy > std::max(ay, by)) || ay == by) continue;
      const double x = ax + (cy - ay) * (bx - ax) / (by - ay);
      left = std::min(left, x);
      right = std::max(right, x);
    }
    // No edge crossed this row, so left and right keep their sentinels.
    if (left > right) continue;
    // The same centre rule in x: a column is filled when x+0.5 lies between left and right.
    const int x0 = static_cast<int>(std::ceil(left - 0.5));
    const int x1 = static_cast<int>(std::floor(right - 0.5));
    if (x0 <= x1) FillSpan(target, y, x0, x1, pen);
  }
}

}  // namespace

void DrawLine(Target& target, int x0, int y0, int x1, int y1, int width, Pen pen) {
  // A thin line uses Bresenham's error term. The loop stops at (x1, y1) without plotting it, so
  // equal endpoints draw nothing and lines joined end to start share no pixel.
  if (width <= 1) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int error = dx + dy;
    while (x0 != x1 || y0 != y1) {
      PutPixel(target, x0, y0, pen);
      const int twice = 2 * error;
      // Both tests can pass in one step, which moves diagonally.
      if (twice >= dy) {
        error += dy;
        x0 += sx;
      }
      if (twice <= dx) {
        error += dx;
        y0 += sy;
      }
    }
    return;
  }
  // A wide line is the rectangle around it, from pixel centre to pixel centre, with square ends.
  const double ax = x0 + 0.5, ay = y0 + 0.5, bx = x1 + 0.5, by = y1 + 0.5;
  const double length = std::hypot(bx - ax, by - ay);
  // A zero-length wide line is a square of width × width at the point; e.g. width 4 at (10,10)
  // fills 8..11 in both axes.
  if (length == 0) {
    const int half = width / 2;
    FillRect(target, {x0 - half, y0 - half, x0 - half + width - 1, y0 - half + width - 1}, pen);
    return;
  }
  const double ux = (bx - ax) / length, uy = (by - ay) / length;
  const double half = width / 2.0;
  // The unit normal scaled to half the width gives the offset of the two long sides.
  const double nx = -uy * half, ny = ux * half;
  const double sx0 = ax - ux * half, sy0 = ay - uy * half;  // square start cap
  // The corners are listed in order around the quadrilateral, so consecutive entries are the edges
  // FillConvex walks.
  const double xs[4] = {sx0 + nx, bx + nx, bx - nx, sx0 - nx};
  const double ys[4] = {sy0 + ny, by + ny, by - ny, sy0 - ny};
  FillConvex(target, xs, ys, pen);
}

int EllipseHalfWidth(int rx, int ry, int dy) {
  // Negative radii and rows beyond ry have no width.
  if (rx < 0 || ry < 0 || std::abs(dy) > ry) return -1;
  // A zero vertical radius is a single row of half-width rx.
  if (ry == 0) return rx;
  // Both radii grow by half a pixel so the end rows still get width; e.g. rx = ry = 4: dy = 0
  // gives floor(4.5) = 4, and dy = 4 gives t = 0.889 and floor(4.5 × 0.458) = 2.
  const double t = dy / (ry + 0.5);
  return static_cast<int>(std::floor((rx + 0.5) * std::sqrt(std::max(0.0, 1.0 - t * t))));
}

void FillEllipse(Target& target, int cx, int cy, int rx, int ry, Pen pen) {
  rx = std::abs(rx);
  ry = std::abs(ry);
  for (int dy = -ry; dy <= ry; ++dy) {
    const int half = EllipseHalfWidth(rx, ry, dy);
    // This is always true here, since dy stays within ±ry and the radii are non-negative.
    if (half >= 0) FillSpan(target, cy + dy, cx - half, cx + half, pen);
  }
}

void FrameEllipse(Target& target, int cx, int cy, int rx, int ry, int width, Pen pen) {
  rx = std::abs(rx);
  ry = std::abs(ry);
  width = std::max(width, 1);
  // The inner ellipse shrinks by the width; if it is negative, every row becomes a full span.
  const int inner_rx = rx - width, inner_ry = ry - width;
  for (int dy = -ry; dy <= ry; ++dy) {
    const int half = EllipseHalfWidth(rx, ry, dy);
    if (half < 0) continue;
    // Rows outside the inner ellipse (|dy| > inner_ry) get −1 and are drawn as full spans; e.g. rx
    // = ry = 10 with width 2 draws rows ±9..±10 whole.
    const int inner = (inner_rx >= 0 && inner_ry >= 0) ? EllipseHalfWidth(inner_rx, inner_ry, dy) : -1;
    if (inner < 0)
      FillSpan(target, cy + dy, cx - half, cx + half, pen);
    else
      FillRingRow(target, cy + dy, cx - half, cx + half, cx - inner, cx + inner, pen);
  }
}

namespace {

// How far row y of a rounded rectangle is set in from its sides.
int RoundInset(const Rect& rect, int radius, int y) {
  if (radius <= 0) return 0;
  int dy = 0;
  // dy is how far row y reaches into the corner zone beyond the straight part of the side.
  if (y < rect.top + radius) dy = rect.top + radius - y;
  else if (y > rect.bottom - radius) dy = y - (rect.bottom - radius);
  if (dy == 0) return 0;
  // Corner rows are set in by the radius less the circle's half-width; e.g. radius 4 at the top
  // row gives dy = 4 and an inset of 4 − 2 = 2.
  return radius - EllipseHalfWidth(radius, radius, std::min(dy, radius));
}

int ClampRadius(const Rect& rect, int radius) {
  // The radius is held to half the smaller extent so the top and bottom corner zones do not
  // overlap; e.g. columns 0..9 allow at most 9 / 2 = 4.
  return std::clamp(radius, 0, std::min(rect.right - rect.left, rect.bottom - rect.top) / 2);
}

}  // namespace

void FillRoundRect(Target& target, Rect rect, int radius, Pen pen) {
  radius = ClampRadius(rect, radius);
  // Rows are clipped here; the columns are clipped by FillSpan.
  for (int y = std::max(rect.top, target.clip.top); y <= std::min(rect.bottom, target.clip.bottom); ++y) {
    const int inset = RoundInset(rect, radius, y);
    FillSpan(target, y, rect.left + inset, rect.right - inset, pen);
  }
}

void FrameRoundRect(Target& target, Rect rect, int radius, int width, Pen pen) {
  radius = ClampRadius(rect, radius);
  width = std::max(width, 1);
  // The hole of the frame is the rectangle inset by the width on every side.
  const Rect inner{rect.left + width, rect.top + width, rect.right - width, rect.bottom - width};
  // The inner radius is the outer one less the width, so the ring keeps its thickness around the
  // corners.
  const int inner_radius = ClampRadius(inner, radius - width);
  for (int y = std::max(rect.top, target.clip.top); y <= std::min(rect.bottom, target.clip.bottom); ++y) {
    const int inset = RoundInset(rect, radius, y);
    // Rows above or below the hole, and every row when the width leaves no hole, are full spans.
    if (inner.Empty() || y < inner.top || y > inner.bottom) {
      FillSpan(target, y, rect.left + inset, rect.right - inset, pen);
      continue;
    }
    const int inner_inset = RoundInset(inner, inner_radius, y);
    FillRingRow(target, y, rect.left + inset, rect.right - inset, inner.left + inner_inset, inner.right - inner_inset, pen);
  }
}

// Radius 0 makes RoundInset return 0, which gives a square frame.
void FrameRect(Target& target, Rect rect, int width, Pen pen) { FrameRoundRect(target, rect, 0, width, pen); }

}  // namespace yaro::draw
