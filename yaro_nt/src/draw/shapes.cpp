// Lines, pixels, rectangles, ellipses, corner shading, scrolling and bitmap copies.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "draw/image_internal.h"

using namespace yaro::draw;

namespace {

// The system rectangle covered by (x, y, width, height) in image coordinates; negative sizes
// extend left or down.
Rect SystemRect(_IMAGE* image, int x, int y, int width, int height) {
  // Negative sizes move the corner so that the width and height become positive.
  if (width < 0) x += width, width = -width;
  if (height < 0) y += height, height = -height;
  ImgPoint a, b;
  ImgTForm2D(&a, image, x, y);
  ImgTForm2D(&b, image, x + width, y + height);
  // The far corner is exclusive, so one is taken off its x and off its y on whichever side it
  // falls. With an identity y-down transform, (10, 20, 5, 3) gives columns 10..14 and rows 20..22.
  Rect rect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) - 1, std::max(a.y, b.y)};
  // When y runs up, the far corner maps above the start, so the exclusive edge is the top.
  if (image->image.transform_flags & TFORM_Y_DOWN)
    rect.bottom -= 1;
  else
    rect.top += 1;
  return rect;
}

int ScaledRadius(_IMAGE* image, int radius, int axis) {
  const ImageState& state = image->image;
  // Without a transform the radius is used unscaled; with one, it is scaled by that axis's
  // diagonal entry and rounded, e.g. 10 at scale 1.5 becomes 15.
  if (!(state.transform_flags & TFORM_APPLY)) return std::abs(radius);
  return static_cast<int>(std::lround(std::abs(radius * state.transform[axis][axis])));
}

}  // namespace

int ImgDrawMove(_IMAGE* image, int x, int y) {
  if (!image) return 0;
  // The position is kept in image coordinates and transformed at each draw.
  image->image.last_x = x;
  image->image.last_y = y;
  return 0;
}

int ImgDrawLine(_IMAGE* image, int x, int y, int) {
  Surface* surface = SurfaceOf(image);
  if (!surface) return 0;
  ImgPoint from, to;
  // The line starts at the last position. DrawLine leaves out the end pixel, so polylines with
  // exclusive-or pens do not double-toggle the shared vertices.
  ImgTForm2D(&from, image, image->image.last_x, image->image.last_y);
  ImgTForm2D(&to, image, x, y);
  Target target(*surface);
  DrawLine(target, from.x, from.y, to.x, to.y, image->image.line_width, ForegroundPen(image));
  // The end becomes the start of the next line.
  image->image.last_x = x;
  image->image.last_y = y;
  Drawn(image);
  return 0;
}

int ImgGetPosition(_IMAGE* image, int* x, int* y) {
  if (!image) return -1;
  // A null output pointer is skipped.
  if (x) *x = image->image.last_x;
  if (y) *y = image->image.last_y;
  return 0;
}

int ImgDrawPixel(_IMAGE* image, int x, int y, uint32_t colour) {
  Surface* surface = SurfaceOf(image);
  if (!surface) return -1;
  Pen pen = ForegroundPen(image);
  // 0xFFFFFFFF keeps the foreground colour. Any other colour is checked and converted, and the
  // call fails if it has no pixel. The foreground's raster operation is kept either way.
  if (colour != 0xFFFFFFFFu && !ColourToPixel(ImgCheckColour(image, colour), &pen.pixel)) return -1;
  ImgPoint p;
  ImgTForm2D(&p, image, x, y);
  Target target(*surface);
  PutPixel(target, p.x, p.y, pen);
  Drawn(image);
  return 0;
}

long ImgGetPixel(_IMAGE* image, int x, int y) {
  Surface* surface = SurfaceOf(image);
  if (!surface) return -1;
  ImgPoint p;
  ImgTForm2D(&p, image, x, y);
  // Points outside the surface give −1; a pixel value never has its top byte set, so it cannot be
  // −1.
  if (p.x < 0 || p.y < 0 || p.x >= surface->width || p.y >= surface->height) return -1;
  return surface->Row(p.y)[p.x];
}

int ImgDrawRect(_IMAGE* image, int x, int y, int width, int height, int radius, uint32_t flags) {
  Surface* surface = SurfaceOf(image);
  if (!surface) return 0;
  const Rect rect = SystemRect(image, x, y, width, height);
  Pen pen = ForegroundPen(image);
  Target target(*surface);
  const int line = image->image.line_width;
  // Precedence is: invert, then rounded, then fill, then frame; with none of these set, nothing is
  // drawn.
  if (flags & RECT_INVERT) {
    // Inverting ignores the pen colour.
    FillRect(target, rect, {0, MIX_INVERT});
  } else if (flags & RECT_ROUNDED) {
    const int r = ScaledRadius(image, radius, 0);
    // A rounded rectangle is filled unless only a frame is asked for and the radius is nonzero.
    // The radius is scaled on the x axis only.
    if (r == 0 || (flags & RECT_FILL) || !(flags & RECT_FRAME))
      FillRoundRect(target, rect, r, pen);
    else
      FrameRoundRect(target, rect, r, line, pen);
  } else if (flags & RECT_FILL) {
    FillRect(target, rect, pen);
  } else if (flags & RECT_FRAME) {
    FrameRect(target, rect, line, pen);
  }
  Drawn(image);
  return 0;
}

int ImgDrawRectFill(_IMAGE* image, int x, int y, int width, int height) {
  return ImgDrawRect(image, x, y, width, height, 0, RECT_FILL);
}

namespace {

int Ellipse(_IMAGE* image, int centre_x, int centre_y, int radius_x, int radius_y, bool fill) {
  Surface* surface = SurfaceOf(image);
  if (!surface) return 0;
  ImgPoint c;
  ImgTForm2D(&c, image, centre_x, centre_y);
  // Each radius is scaled by its own axis, so a circle may become an ellipse.
  const int rx = ScaledRadius(image, radius_x, 0), ry = ScaledRadius(image, radius_y, 1);
  Target target(*surface);
  if (fill)
    FillEllipse(target, c.x, c.y, rx, ry, ForegroundPen(image));
  else
    FrameEllipse(target, c.x, c.y, rx, ry, image->image.line_width, ForegroundPen(image));
  Drawn(image);
  return 0;
}

uint32_t Shade(uint32_t pixel, int weight, bool lighten) {
  // weight 0..256: how much of the way to black (or white) the pixel goes.
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int c = static_cast<int>(pixel >> shift & 0xFF);
    const int target = lighten ? 255 : 0;
    // Integer steps toward the target; e.g. channel 100, lightening with weight 128, gives 100 +
    // 155 × 128 / 256 = 177.
    out |= static_cast<uint32_t>(c + (target - c) * weight / 256) << shift;
  }
  return out;
}

}  // namespace

int ImgArc(_IMAGE* image, int centre_x, int centre_y, int radius_x, int radius_y) {
  return Ellipse(image, centre_x, centre_y, radius_x, radius_y, false);
}

int ImgArcFill(_IMAGE* image, int centre_x, int centre_y, int radius_x, int radius_y) {
  return Ellipse(image, centre_x, centre_y, radius_x, radius_y, true);
}

int ImgEfxRounded(_IMAGE* image, int x, int y, int width, int height, uint32_t flags) {
  Surface* surface = SurfaceOf(image);
  if (!surface) return 0;
  const Rect rect = SystemRect(image, x, y, width, height);
  if (rect.Empty()) return 0;
  // A corner is shaded when both of its edges are chosen; no edge of an axis means both.
  uint32_t vertical = flags & (EFX_TOP | EFX_BOTTOM), horizontal = flags & (EFX_LEFT | EFX_RIGHT);
  // A flag set with no edge on an axis counts as both edges of that axis.
  if (!vertical) vertical = EFX_TOP | EFX_BOTTOM;
  if (!horizontal) horizontal = EFX_LEFT | EFX_RIGHT;
  const bool lighten = flags & EFX_LIGHTEN;
  // The corner size is 3, or 6 with EFX_SHAPE, and never more than half the rectangle's width or
  // height.
  const int radius = std::min({(flags & EFX_SHAPE) ? 6 : 3, (rect.right - rect.left + 1) / 2, (rect.bottom - rect.top + 1) / 2});
  for (int corner = 0; corner < 4; ++corner) {
    // Corner 0 is top-left, 1 top-right, 2 bottom-left and 3 bottom-right.
    const bool top = corner < 2, left = corner % 2 == 0;
    if (!(vertical & (top ? EFX_TOP : EFX_BOTTOM)) || !(horizontal & (left ? EFX_LEFT : EFX_RIGHT))) continue;
    for (int dy = 0; dy < radius; ++dy)
      for (int dx = 0; dx < radius; ++dx) {
        // Distance of the pixel centre from the corner circle's centre, beyond the radius.
        const double distance = std::hypot(radius - dx - 0.5, radius - dy - 0.5) - radius;
        // Distance is mapped to 0..192, so a pixel is shaded at most three quarters of the way.
        // With radius 3, the corner pixel (0,0) gives 199, clamped to 192, and (1,0) gives 80.
        const int weight = std::clamp(static_cast<int>(std::lround((distance + 0.5) * 256 * 0.75)), 0, 192);
        if (!weight) continue;
        const int px = left ? rect.left + dx : rect.right - dx;
        const int py = top ? rect.top + dy : rect.bottom - dy;
        // The rectangle is not clipped, so each pixel is checked against the surface. Shading
        // writes pixels directly, without any raster operation.
        if (px < 0 || py < 0 || px >= surface->width || py >= surface->height) continue;
        uint32_t& pixel = surface->Row(py)[px];
        pixel = Shade(pixel, weight, lighten);
      }
  }
  Drawn(image);
  return 0;
}

int ImgScroll(_IMAGE* image, int x, int y, int width, int height, int dx, int dy, uint32_t fill) {
  Surface* surface = SurfaceOf(image);
  if (!surface) return 0;
  Rect rect = SystemRect(image, x, y, width, height);
  // The region is clipped to the surface before any pixel moves.
  rect = {std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, surface->width - 1),
          std::min(rect.bottom, surface->height - 1)};
  if (rect.Empty()) return 0;
  // dy follows the image's y direction, so it is turned into a system shift.
  const int sdx = dx, sdy = (image->image.transform_flags & TFORM_Y_DOWN) ? dy : -dy;
  const int w = rect.right - rect.left + 1;
  const int rows = rect.bottom - rect.top + 1;
  auto move_row = [&](int y_to) {
    const int y_from = y_to - sdy;
    uint32_t* to = surface->Row(y_to);
    // A row whose source lies outside the region is left as it is; the fill below covers it.
    if (y_from < rect.top || y_from > rect.bottom) return;
    const uint32_t* from = surface->Row(y_from);
    // Only the columns whose source lies inside the region move. memmove is used because a
    // sideways shift overlaps within one row.
    const int x0 = std::max(rect.left, rect.left + sdx), x1 = std::min(rect.right, rect.right + sdx);
    if (x0 <= x1) std::memmove(to + x0, from + x0 - sdx, static_cast<size_t>(x1 - x0 + 1) * 4);
  };
  // The order is chosen so that rows are read before they are overwritten; e.g. with sdy = 2, row
  // 5 moves into row 7 before row 3 moves into row 5.
  if (sdy > 0)
    for (int yy = rect.bottom; yy >= rect.top; --yy) move_row(yy);
  else
    for (int yy = rect.top; yy <= rect.bottom; ++yy) move_row(yy);
  uint32_t pixel;
  // The exposed strips are filled only when a fill colour is given and converts.
  if (fill != COLOUR_NONE && ColourToPixel(ImgCheckColour(image, fill), &pixel)) {
    Target target(*surface);
    target.clip = rect;
    const Pen pen{pixel, MIX_COPY};
    // The strip left bare by the shift is capped at the region's size; e.g. rows 10..19 with sdy =
    // 3 fill rows 10..12.
    if (sdy > 0) FillRect(target, {rect.left, rect.top, rect.right, rect.top + std::min(sdy, rows) - 1}, pen);
    if (sdy < 0) FillRect(target, {rect.left, rect.bottom + std::max(sdy, -rows) + 1, rect.right, rect.bottom}, pen);
    if (sdx > 0) FillRect(target, {rect.left, rect.top, rect.left + std::min(sdx, w) - 1, rect.bottom}, pen);
    if (sdx < 0) FillRect(target, {rect.right + std::max(sdx, -w) + 1, rect.top, rect.right, rect.bottom}, pen);
  }
  Drawn(image);
  return 0;
}

int ImgCopy(_IMAGE* image, int x, int y, int width, int height, const _BITMAP* bitmap, int source_x, int source_y,
            int source_width, int source_height, int, int) {
  Surface* surface = SurfaceOf(image);
  if (!surface || !bitmap || !bitmap->pixels) return -1;
  // A non-positive source size takes the rest of the bitmap from source_x or source_y.
  if (source_width <= 0) source_width = bitmap->width - source_x;
  if (source_height <= 0) source_height = bitmap->height - source_y;
  // A non-positive destination size copies at the source size, without scaling.
  if (width <= 0) width = source_width;
  if (height <= 0) height = source_height;
  if (source_width <= 0 || source_height <= 0) return 0;
  const Rect rect = SystemRect(image, x, y, width, height);
  const int dw = rect.right - rect.left + 1, dh = rect.bottom - rect.top + 1;
  if (dw <= 0 || dh <= 0) return 0;
  const Pen brush = ForegroundPen(image);
  // The bitmap pixel is the source, the foreground pixel the pattern, and the raster operation is
  // the low byte of the front mix.
  const uint32_t rop = image->image.front_mix & 0xFF;
  for (int row = std::max(rect.top, 0); row <= std::min(rect.bottom, surface->height - 1); ++row) {
    // Bitmap rows count from the top; the source rectangle is measured from the bitmap's bottom.
    const int sy = bitmap->height - source_y - source_height + static_cast<int>((int64_t)(row - rect.top) * source_height / dh);
    if (sy < 0 || sy >= bitmap->height) continue;
    uint32_t* out = surface->Row(row);
    const uint32_t* in = bitmap->pixels + static_cast<size_t>(sy) * bitmap->width;
    for (int col = std::max(rect.left, 0); col <= std::min(rect.right, surface->width - 1); ++col) {
      const int sx = source_x + static_cast<int>((int64_t)(col - rect.left) * source_width / dw);
      if (sx < 0 || sx >= bitmap->width) continue;
      // The top byte of the bitmap pixel is dropped.
      out[col] = ApplyRop(rop, brush.pixel, in[sx] & kPixelMask, out[col]);
    }
  }
  Drawn(image);
  return 0;
}
