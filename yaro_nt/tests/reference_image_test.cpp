// Drawn scenes compared with the reference images kept beside the tests (reference/*.png):
// the rasteriser's own shapes and mixes pixel for pixel, text within a tolerance that survives
// a font update. MARVANE_UPDATE_REFERENCES=1 writes the references anew from what is drawn.
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "window_fixture.h"

using namespace window_test;

namespace {

// Sets the variable during static initialisation, before any test creates a window; SetUp asserts
// that it worked.
const bool kHeadless = [] { return setenv("YARO_WINDOWS", "headless", 1) == 0; }();
constexpr int kWidth = 120, kHeight = 100;

struct Picture {
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, rows from the top
  bool loaded = false;
  // Pixels are stored row-major, kWidth per row, so at() indexes a full 120 by 100 picture.
  uint32_t at(int x, int row) const { return pixels[static_cast<size_t>(row) * kWidth + static_cast<size_t>(x)]; }
};

// Uses the simplified libpng API. Any failure to open or read, or any size other than 120 by 100,
// gives a picture with loaded false.
Picture Read(const std::string& path) {
  Picture picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  image.format = PNG_FORMAT_RGB;
  // PNG_IMAGE_SIZE is computed after the format is set to RGB, so the buffer holds three bytes per
  // pixel.
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  const bool read = png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr);
  if (!read || image.width != kWidth || image.height != kHeight) return picture;
  // Packs each RGB triple into 0x00RRGGBB, matching what ScreenPixel returns.
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) picture.pixels.push_back(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
  picture.loaded = true;
  return picture;
}

Picture Shown(_WINDOW* window) {
  Picture picture;
  for (int row = 0; row < kHeight; ++row)
    for (int x = 0; x < kWidth; ++x) picture.pixels.push_back(static_cast<uint32_t>(ScreenPixel(window, x, row)));
  picture.loaded = true;
  return picture;
}

class ReferenceImage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHeadless);
    window_ = WindowCreate(nullptr, nullptr, WA_WIDTH, kWidth, WA_HEIGHT, kHeight, WA_IMAGE, 1);
    ASSERT_NE(window_, nullptr);
    // Drains the events that creating the window queued, so they do not reach the test.
    DrainEvents();
  }
  void TearDown() override {
    WindowDelete(window_);
    DrainEvents();
  }
  static std::string Path(const char* name) { return std::string(REFERENCE_DIR) + "/" + name + ".png"; }
  static bool Updating() { return std::getenv("MARVANE_UPDATE_REFERENCES") != nullptr; }

  // The reference, or (when updating) the drawn picture written as the new reference.
  Picture Reference(const char* name, bool may_update = true) {
    if (may_update && Updating()) {
      // When updating, the screenshot is written before it is read back, so that comparison always
      // passes. may_update false stops a test from overwriting a reference that another test
      // draws.
      EXPECT_EQ(WindowScreenshot(window_, Path(name).c_str()), 0) << name;
    }
    Picture reference = Read(Path(name));
    EXPECT_TRUE(reference.loaded) << "no reference " << Path(name);
    return reference;
  }
  void ExpectExactly(const char* name, bool may_update = true) {
    const Picture reference = Reference(name, may_update);
    if (!reference.loaded) return;
    const Picture shown = Shown(window_);
    int differing = 0;
    // Counts every differing pixel but reports only the first five.
    for (int row = 0; row < kHeight; ++row)
      for (int x = 0; x < kWidth; ++x)
        if (shown.at(x, row) != reference.at(x, row) && ++differing <= 5)
          ADD_FAILURE() << name << ": pixel " << x << "," << row << " is " << std::hex << shown.at(x, row) << ", not "
                        << reference.at(x, row);
    EXPECT_EQ(differing, 0) << name;
  }

  _WINDOW* window_ = nullptr;
};

void Shapes(_WINDOW* w) {
  ImgSetPen(w, 1, PaletteColour(0x12));
  ImgDrawRectFill(w, 60, 60, 60, 40);
  ImgSetPen(w, 1, RgbColour(255, 0, 0));
  ImgDrawRectFill(w, 0, 0, 10, 10);  // rows 90 to 99 from the top
  ImgSetPen(w, 1, PaletteColour(12));
  ImgArcFill(w, 35, 60, 20, 12);
  ImgSetPen(w, 1, RgbColour(0, 128, 0));
  ImgArc(w, 90, 30, 18, 10);
  ImgSetSPen(w, 1, 0, PaletteColour(5), 2);
  ImgDrawRect(w, 15, 5, 40, 30, 0, RECT_FRAME);
  ImgSetSPen(w, 1, 0, RgbColour(0, 0, 0), 3);
  ImgDrawMove(w, 2, 95);
  ImgDrawLine(w, 110, 45, 0);
  ImgSetSPen(w, 1, 0, RgbColour(0, 0, 0), 1);
  ImgDrawLine(w, 60, 20, 0);
  ImgSetPen(w, 1, PaletteColour(9));
  ImgDrawRect(w, 70, 65, 40, 25, 8, RECT_FILL | RECT_ROUNDED);
  ImgSetPen(w, 1, PaletteColour(3));
  ImgDrawRect(w, 65, 62, 50, 32, 12, RECT_FRAME | RECT_ROUNDED);
  ImgDrawRect(w, 20, 50, 30, 20, 0, RECT_INVERT);
  ImgSetPen(w, 1, RgbColour(100, 100, 100));
  ImgDrawRectFill(w, 80, 2, 36, 20);
  ImgEfxRounded(w, 80, 2, 36, 20, EFX_TOP | EFX_LEFT | EFX_RIGHT | EFX_BOTTOM);
}

TEST_F(ReferenceImage, ShapesRowsNinetyToNinetyNineAndPaletteEntry0x12) {
  Shapes(window_);
  ExpectExactly("shapes");
}

// Every mix of the pen over a striped destination, one column each.
TEST_F(ReferenceImage, MixesOverStripes) {
  // Stripes two rows tall every four rows, their colour changing with the row: row 0 is (0, 90,
  // 255) and row 96 is (192, 90, 63).
  for (int row = 0; row < kHeight; row += 4) {
    ImgSetPen(window_, 1, RgbColour(static_cast<uint32_t>(row * 2), 90, static_cast<uint32_t>(255 - row * 2)));
    ImgDrawRectFill(window_, 0, row, kWidth, 2);
  }
  int x = 0;
  // The mixes 0, 17, …, 255 give sixteen columns, six wide at steps of 7; the last one starts at x
  // 105 and ends before 111.
  for (uint32_t mix = 0; mix < 256 && x < kWidth; mix += 17, x += 7) {
    ImgSetFrontMix(window_, mix);
    ImgSetPen(window_, 1, RgbColour(0x0F, 0xF0, 0x3C));
    ImgDrawRectFill(window_, x, 5, 6, 90);
  }
  ExpectExactly("mixes");
}

// The exclusive-or mix applied twice gives back the picture it was drawn over.
TEST_F(ReferenceImage, ExclusiveOrTwiceGivesBackTheShapes) {
  Shapes(window_);
  ImgSetFrontMix(window_, MIX_XOR);
  // A transparent back mix leaves the pixels outside the ink untouched, so two exclusive-or passes
  // restore the whole picture. The picture is compared with "shapes" without updating it.
  ImgSetBackMix(window_, BACKMIX_TRANSPARENT);
  for (int pass = 0; pass < 2; ++pass) {
    ImgSetSPen(window_, 1, 0, RgbColour(200, 100, 50), 3);
    ImgDrawMove(window_, 5, 5);
    ImgDrawLine(window_, 110, 90, 0);
    ImgArcFill(window_, 30, 30, 9, 12);
    ImgDrawRect(window_, 20, 20, 60, 40, 9, RECT_FILL | RECT_ROUNDED);
  }
  ExpectExactly("shapes", false);
}

// Text: where the ink falls and how much of it there is, within a tolerance.
TEST_F(ReferenceImage, TextWithinATolerance) {
  ImgSetFrontMix(window_, MIX_COPY);
  ImgSetBackMix(window_, BACKMIX_TRANSPARENT);
  ImgSetMode(window_, IMG_TEXT_COLOUR, RgbColour(0, 0, 0));
  ImgPrintXY(window_, 6, 70, "On Air 12:00", -1);
  ImgPrintXY(window_, 6, 40, "Marvane", -1);
  const Picture reference = Reference("text");
  if (!reference.loaded) return;
  const Picture shown = Shown(window_);
  struct Ink {
    int count = 0, left = kWidth, right = -1, top = kHeight, bottom = -1;
  };
  auto ink = [](const Picture& picture) {
    Ink found;
    for (int row = 0; row < kHeight; ++row)
      for (int x = 0; x < kWidth; ++x)
        if ((picture.at(x, row) & 0xFF) < 0x80) {
          ++found.count;
          found.left = std::min(found.left, x), found.right = std::max(found.right, x);
          found.top = std::min(found.top, row), found.bottom = std::max(found.bottom, row);
        }
    return found;
  };
  const Ink drawn = ink(shown), expected = ink(reference);
  // The reference must hold more than 50 ink pixels for these tolerances to mean anything.
  ASSERT_GT(expected.count, 50);
  EXPECT_NEAR(drawn.count, expected.count, expected.count * 0.3);
  EXPECT_NEAR(drawn.left, expected.left, 3);
  // The right edge is allowed 12 pixels, where the other edges get 3, since a font update can
  // change the width of a line.
  EXPECT_NEAR(drawn.right, expected.right, 12);
  EXPECT_NEAR(drawn.top, expected.top, 3);
  EXPECT_NEAR(drawn.bottom, expected.bottom, 3);
}

}  // namespace
