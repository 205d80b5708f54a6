// What the drawing calls share: the window's surface, colours resolved to pixels, the pen.
#pragma once
#include "draw/font_face.h"
#include "draw/raster.h"
#include "yaro/image.h"

namespace yaro::draw {

// The surface of an image that has a drawing context, else null.
Surface* SurfaceOf(_IMAGE* image);
// A colour value as a pixel; false for a palette index of 256 or more.
bool ColourToPixel(uint32_t colour, uint32_t* pixel);
// The pen of the image's foreground (colour and front mix).
Pen ForegroundPen(_IMAGE* image);
// The image's selected font (the system font when none).
FontFace& FaceOf(_IMAGE* image);
// Marks the image drawn, so that it is shown.
void Drawn(_IMAGE* image);

}  // namespace yaro::draw
