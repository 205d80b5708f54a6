/*
 * Exercises the drawing layer of a headless window with a 120 by 100 image: pens, palette lookup,
 * mixes, shapes, text and fonts, BMP loading, scrolling, transforms and PNG screenshots. Each test
 * gets a fresh window from the fixture and checks results through ImgGetPixel, in image
 * coordinates where y grows upwards, or ScreenPixel, whose rows run top-down, so image y maps to
 * screen row 99 - y. Untouched pixels keep the grey background, so most checks compare against
 * kGrey.
 */
#include <png.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/temp_dir.h"
#include "window_fixture.h"

using namespace window_test;

namespace {

// Runs during static initialisation, before any SetUp, so every window the tests create takes the
// headless backend; SetUp asserts that setenv succeeded.
const bool kHeadless = [] { return setenv("YARO_WINDOWS", "headless", 1) == 0; }();

// The colour a new window's image shows wherever nothing has been drawn.
constexpr uint32_t kGrey = 0xD0D0D0;

// Each test starts from a newly created 120 by 100 window with an image and ends by deleting it;
// draining events after both steps keeps queued window events from leaking into the next test.
class Draw : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHeadless);
    window_ = WindowCreate(nullptr, nullptr, WA_WIDTH, 120, WA_HEIGHT, 100, WA_IMAGE, 1);
    ASSERT_NE(window_, nullptr);
    DrainEvents();
  }
  void TearDown() override {
    WindowDelete(window_);
    DrainEvents();
  }
  // Reads the whole screen row by row from the top, giving width * height (12000) values, so two
  // snapshots compare pixel for pixel.
  std::vector<long> Pixels() {
    std::vector<long> all;
    for (int row = 0; row < window_->height; ++row)
      for (int x = 0; x < window_->width; ++x) all.push_back(ScreenPixel(window_, x, row));
    return all;
  }
  // Counts screen pixels that differ from the given colour.
  int CountNot(long colour) {
    int count = 0;
    for (long p : Pixels()) count += p != colour;
    return count;
  }
  _WINDOW* window_ = nullptr;
};

TEST_F(Draw, RectFillCoversRowsNinetyToNinetyNine) {
  ImgSetPen(window_, 1, RgbColour(255, 0, 0));
  ImgDrawRectFill(window_, 0, 0, 10, 10);
  for (int row = 0; row < 100; ++row)
    for (int x = 0; x < 12; ++x) {
      // A fill at image y 0..9 lands on screen rows 99..90, because screen rows count down from
      // the top.
      const bool inside = row >= 90 && x < 10;
      ASSERT_EQ(ScreenPixel(window_, x, row), inside ? 0xFF0000 : kGrey) << x << "," << row;
    }
  // Negative sizes extend left and down.
  ImgSetPen(window_, 1, PaletteColour(4));
  // With sizes of -5 the rectangle spans x and y from 25 to 29, so 30 and 24 stay outside.
  ImgDrawRect(window_, 30, 30, -5, -5, 0, RECT_FILL);
  EXPECT_EQ(ImgGetPixel(window_, 25, 25), 0x0000FF);
  EXPECT_EQ(ImgGetPixel(window_, 29, 29), 0x0000FF);
  EXPECT_EQ(ImgGetPixel(window_, 30, 30), kGrey);
  EXPECT_EQ(ImgGetPixel(window_, 24, 24), kGrey);
}

TEST_F(Draw, PaletteAndBadPaletteEntries) {
  // Indices 200 and the malformed value 0x80000100 both map to 0, while an RGB colour maps
  // straight to 0xRRGGBB.
  EXPECT_EQ(ImgColourMap(PaletteColour(0x12)), 0xD0D0D0u);
  EXPECT_EQ(ImgColourMap(PaletteColour(34)), 0xC0C0C0u);
  EXPECT_EQ(ImgColourMap(PaletteColour(13)), 0x800000u);
  EXPECT_EQ(ImgColourMap(PaletteColour(200)), 0u);
  EXPECT_EQ(ImgColourMap(0x80000100), 0u);
  EXPECT_EQ(ImgColourMap(RgbColour(1, 2, 3)), 0x010203u);
  ImgSetPen(window_, 1, PaletteColour(5));
  // A rejected pen leaves palette colour 5 selected, which the fill below proves.
  EXPECT_EQ(ImgSetPen(window_, 1, 0x80000100), -1) << "nothing is selected";
  ImgDrawRectFill(window_, 0, 0, 5, 5);
  EXPECT_EQ(ImgGetPixel(window_, 2, 2), 0xFF0000) << "the previous pen stays";
  EXPECT_EQ(ImgDrawPixel(window_, 50, 50, 0x80000100), -1);
  EXPECT_EQ(ImgGetPixel(window_, 50, 50), kGrey);
  EXPECT_EQ(ImgDrawPixel(window_, 50, 50, PaletteColour(7)), 0);
  EXPECT_EQ(ImgGetPixel(window_, 50, 50), 0x00FF00);
  EXPECT_EQ(ImgGetPixel(window_, 500, 50), -1);
  // Substitution replaces a colour (the disabled look).
  ImgSetSubstitute(window_, 0, PaletteColour(5), PaletteColour(11));
  ImgDrawRectFill(window_, 60, 60, 2, 2);
  EXPECT_EQ(ImgGetPixel(window_, 60, 60), 0x808080);
}

// Each mix, drawn with pen P over destination D, against the bitwise operation it names.
TEST_F(Draw, MixesAreTheirBitwiseOperations) {
  // Each mix value reads as its operation applied to the bytes 0xCC for the pen and 0xAA for the
  // destination; for example 136 = 0xCC & 0xAA and 238 = 0xCC | 0xAA.
  const uint32_t d = 0x3C5AF0, p = 0x0FF00F;
  struct Case {
    uint32_t mix;
    uint32_t expected;
  };
  const Case cases[] = {
      {0, 0},
      {85, ~d & 0xFFFFFF},
      {102, p ^ d},
      {136, p & d},
      {170, d},
      {204, p},
      {238, p | d},
      {255, 0xFFFFFF},
      {0x5A, p ^ d},              // pattern exclusive-or destination
      {0x22, ~p & d & 0xFFFFFF},  // destination and not source
      {0x33, ~p & 0xFFFFFF},      // not source
      {0xBB, (~p | d) & 0xFFFFFF},
  };
  // Squares are 4 wide and placed every 5 pixels, so 12 cases fit in 60 columns without touching.
  int x = 0;
  for (const Case& c : cases) {
    // The destination is painted with a plain copy first, so only the second fill uses the mix
    // under test.
    ImgSetFrontMix(window_, MIX_COPY);
    ImgSetPen(window_, 1, RgbColour(d >> 16, d >> 8 & 0xFF, d & 0xFF));
    ImgDrawRectFill(window_, x, 0, 4, 4);
    ImgSetFrontMix(window_, c.mix);
    ImgSetPen(window_, 1, RgbColour(p >> 16, p >> 8 & 0xFF, p & 0xFF));
    ImgDrawRectFill(window_, x, 0, 4, 4);
    // Samples an inside pixel, away from the square's edges.
    EXPECT_EQ(ImgGetPixel(window_, x + 1, 1), static_cast<long>(c.expected)) << "mix " << c.mix;
    x += 5;
  }
  // A colour of "none" makes the pen invert.
  ImgSetFrontMix(window_, MIX_COPY);
  // COLOUR_NONE turns the fill into an inversion, so the grey becomes its 24-bit complement.
  ImgSetPen(window_, 1, COLOUR_NONE);
  ImgDrawRectFill(window_, 100, 90, 4, 4);
  EXPECT_EQ(ImgGetPixel(window_, 101, 91), static_cast<long>(~kGrey & 0xFFFFFF));
}

TEST_F(Draw, ExclusiveOrTwiceRestoresEveryShape) {
  ImgSetPen(window_, 1, PaletteColour(12));
  ImgArcFill(window_, 60, 50, 30, 20);
  // The reference snapshot is taken before any exclusive-or drawing.
  const auto before = Pixels();
  ImgSetBackMix(window_, BACKMIX_TRANSPARENT);  // an opaque text cell is copied, not mixed
  ImgSetFrontMix(window_, MIX_XOR);
  ImgSetSPen(window_, 1, 0, RgbColour(200, 100, 50), 3);
  // The first pass changes the image and the second, drawing identical shapes, must undo it
  // exactly.
  for (int pass = 0; pass < 2; ++pass) {
    // Resetting the position keeps the relative line path identical on both passes.
    ImgDrawMove(window_, 5, 5);
    ImgDrawLine(window_, 110, 90, 0);
    ImgDrawLine(window_, 20, 70, 0);
    ImgArc(window_, 60, 50, 25, 15);
    ImgArcFill(window_, 30, 30, 9, 12);
    ImgDrawRect(window_, 10, 10, 90, 60, 0, RECT_FRAME);
    ImgDrawRect(window_, 15, 15, 70, 50, 12, RECT_FRAME | RECT_ROUNDED);
    ImgDrawRect(window_, 20, 20, 60, 40, 9, RECT_FILL | RECT_ROUNDED);
    ImgDrawRect(window_, 40, 40, 30, 30, 0, RECT_INVERT);
    ImgPrintXY(window_, 10, 40, "Xor text", -1);
    if (pass == 0) {
      EXPECT_NE(Pixels(), before);
    }
  }
  EXPECT_EQ(Pixels(), before);
}

TEST_F(Draw, EllipsesLinesAndFrames) {
  ImgSetPen(window_, 1, RgbColour(0, 0, 0));
  // Radii 10 and 5 about (50,50) make the extreme points 40, 60, 45 and 55 inclusive.
  ImgArcFill(window_, 50, 50, 10, 5);
  EXPECT_EQ(ImgGetPixel(window_, 40, 50), 0);
  EXPECT_EQ(ImgGetPixel(window_, 60, 50), 0);
  EXPECT_EQ(ImgGetPixel(window_, 39, 50), kGrey);
  EXPECT_EQ(ImgGetPixel(window_, 61, 50), kGrey);
  EXPECT_EQ(ImgGetPixel(window_, 50, 55), 0);
  EXPECT_EQ(ImgGetPixel(window_, 50, 45), 0);
  EXPECT_EQ(ImgGetPixel(window_, 50, 56), kGrey);
  EXPECT_EQ(ImgGetPixel(window_, 40, 55), kGrey) << "corners of the box stay outside";
  // A 1-pixel outline leaves the inside alone.
  ImgArc(window_, 90, 50, 12, 12);
  EXPECT_EQ(ImgGetPixel(window_, 78, 50), 0);
  EXPECT_EQ(ImgGetPixel(window_, 90, 62), 0);
  EXPECT_EQ(ImgGetPixel(window_, 90, 50), kGrey);
  EXPECT_EQ(ImgGetPixel(window_, 80, 50), kGrey);

  // A line stops short of its end point, and the position moves to it.
  ImgDrawMove(window_, 0, 90);
  // The line covers x 0..9; the end point at x = 10 stays grey.
  ImgDrawLine(window_, 10, 90, 0);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(ImgGetPixel(window_, x, 90), 0) << x;
  EXPECT_EQ(ImgGetPixel(window_, 10, 90), kGrey);
  int px, py;
  ImgGetPosition(window_, &px, &py);
  EXPECT_EQ(px, 10);
  EXPECT_EQ(py, 90);

  // Frames: width 2 draws two pixels inwards, the inside is untouched.
  ImgSetSPen(window_, 1, 0, PaletteColour(5), 2);
  // A 20 by 20 frame covers x and y 0..19; with pen width 2 the border takes columns 0 and 1.
  ImgDrawRect(window_, 0, 0, 20, 20, 0, RECT_FRAME);
  EXPECT_EQ(ImgGetPixel(window_, 0, 0), 0xFF0000);
  EXPECT_EQ(ImgGetPixel(window_, 1, 10), 0xFF0000);
  EXPECT_EQ(ImgGetPixel(window_, 2, 10), kGrey);
  EXPECT_EQ(ImgGetPixel(window_, 19, 19), 0xFF0000);
  EXPECT_EQ(ImgGetPixel(window_, 20, 19), kGrey);
  // Rounded: the corner pixel is left out, the middle of each edge is in.
  ImgDrawRect(window_, 30, 0, 30, 20, 6, RECT_FILL | RECT_ROUNDED);
  EXPECT_EQ(ImgGetPixel(window_, 30, 0), kGrey);
  EXPECT_EQ(ImgGetPixel(window_, 59, 19), kGrey);
  EXPECT_EQ(ImgGetPixel(window_, 45, 0), 0xFF0000);
  EXPECT_EQ(ImgGetPixel(window_, 30, 10), 0xFF0000);
}

TEST_F(Draw, CornerShadingScrollAndTransform) {
  ImgSetPen(window_, 1, RgbColour(100, 100, 100));
  ImgDrawRectFill(window_, 0, 0, 40, 40);
  // In image coordinates the top-left corner is near (0,39), which is why that pixel is the
  // darkened one.
  ImgEfxRounded(window_, 0, 0, 40, 40, EFX_TOP | EFX_LEFT);
  EXPECT_LT(ImgGetPixel(window_, 0, 39), 0x646464) << "top-left corner darkened";
  EXPECT_EQ(ImgGetPixel(window_, 39, 39), 0x646464) << "top-right corner untouched";
  EXPECT_EQ(ImgGetPixel(window_, 0, 0), 0x646464) << "bottom-left corner untouched";
  ImgEfxRounded(window_, 0, 0, 40, 40, EFX_BOTTOM | EFX_RIGHT | EFX_LIGHTEN);
  EXPECT_GT(ImgGetPixel(window_, 39, 0), 0x646464);

  // Scrolling up by 5 moves a marked pixel and fills the strip at the bottom.
  ImgDrawPixel(window_, 60, 10, PaletteColour(5));
  // Shifting the region at x 50, width 30, by dy 5 moves the pixel at y 10 to y 15 and fills the
  // uncovered strip y 0..4 with palette colour 4.
  ImgScroll(window_, 50, 0, 30, 30, 0, 5, PaletteColour(4));
  EXPECT_EQ(ImgGetPixel(window_, 60, 15), 0xFF0000);
  EXPECT_EQ(ImgGetPixel(window_, 60, 10), kGrey);
  EXPECT_EQ(ImgGetPixel(window_, 60, 2), 0x0000FF);
  EXPECT_EQ(ImgGetPixel(window_, 60, 5), kGrey);

  // Transform: scale 2 with an offset; the y-down flag measures from the top.
  ImgPoint p;
  // Scale 2 and offsets 3,4 map (10,10) to (23,24); without TFORM_Y_DOWN the y is then flipped to
  // 100 - 24 - 1 = 75.
  ImgSetTransform(window_, TFORM_APPLY, 2.0, 2.0, 3.0, 4.0, 0, 0);
  ImgTForm2D(&p, window_, 10, 10);
  EXPECT_EQ(p.x, 23);
  EXPECT_EQ(p.y, 100 - 24 - 1);
  ImgSetTransform(window_, TFORM_Y_DOWN, 1, 1, 0, 0, 0, 0);
  ImgTForm2D(&p, window_, 7, 8);
  EXPECT_EQ(p.x, 7);
  EXPECT_EQ(p.y, 8);
  // A height is only scaled, not flipped, so 6 stays 6.
  ImgTForm2Dwh(&p, window_, 5, 6);
  EXPECT_EQ(p.y, 6);
}

TEST_F(Draw, TextAndFonts) {
  _FONT* font = FontOpen(0, "DejaVu Sans", FONT_HEIGHT, 20, FONT_SLOT, 2);
  ASSERT_NE(font, nullptr);
  // Opening a slot already in use returns the existing font and ignores the new name.
  EXPECT_EQ(FontOpen(0, "Other", FONT_SLOT, 2), font) << "a used slot returns its font";
  EXPECT_EQ(font->slot, 2);
  EXPECT_EQ(font->height, 20);
  EXPECT_EQ(font->ascent + font->descent, 20);
  EXPECT_GT(font->average_width, 4);
  EXPECT_LT(font->average_width, 16);
  EXPECT_EQ(FontGetStruct(2), font);
  EXPECT_EQ(*FontGetStructList(2), font);
  // Slot 64 is out of range for both lookup and open.
  EXPECT_EQ(FontGetStructList(64), nullptr);
  EXPECT_EQ(FontOpen(0, "x", FONT_SLOT, 64), nullptr);
  // FONT_SLOT_HIGH 3 lands in slot 35, 32 above the requested number.
  _FONT* high = FontOpen(0, nullptr, FONT_SLOT_HIGH, 3, FONT_STYLE, FONTS_FIXED, FONT_HEIGHT, 12);
  ASSERT_NE(high, nullptr);
  EXPECT_EQ(high->slot, 35);

  // The font is passed as its pointer value cast to an integer.
  ImgSetFont(window_, reinterpret_cast<uintptr_t>(font));
  ImgSetMode(window_, IMG_BACK_MIX, BACKMIX_TRANSPARENT);
  ImgSetPen(window_, 1, RgbColour(0, 0, 0));
  const int drawn = ImgPrintXY(window_, 10, 50, "Hello", -1);
  EXPECT_EQ(drawn, 5);
  int x, y;
  ImgGetPosition(window_, &x, &y);
  // Printing moves the position by exactly the measured text width.
  EXPECT_EQ(x - 10, ImgTextWidth(window_, "Hello", -1));
  EXPECT_GT(x - 10, 30);
  // Ink lies between the baseline less the ascent and the baseline plus the descent, and
  // nowhere else; the transparent background leaves the rest grey.
  int ink = 0;
  // The baseline at image y 50 is screen row 49, so ink must lie between 49 - ascent and 49 +
  // descent; x + 1 allows one column past the final position.
  for (int row = 0; row < 100; ++row)
    for (int col = 0; col < 120; ++col) {
      const long pixel = ScreenPixel(window_, col, row);
      if (pixel == kGrey) continue;
      ++ink;
      EXPECT_GE(col, 10);
      EXPECT_LT(col, x + 1);
      EXPECT_GE(row, 100 - 1 - 50 - font->ascent);
      EXPECT_LE(row, 100 - 1 - 50 + font->descent);
    }
  EXPECT_GT(ink, 60);
  // An opaque background fills the text's cell.
  ImgSetMode(window_, IMG_BACK_COLOUR, PaletteColour(9));
  ImgPrintfXY(window_, 10, 20, "%d", 42);
  // The opaque cell spans image y from 20 - descent to 20 + ascent - 1, so 20 + ascent stays grey.
  EXPECT_EQ(ImgGetPixel(window_, 10, 20 + font->ascent - 1), 0xFFFF00);
  EXPECT_EQ(ImgGetPixel(window_, 10, 20 - font->descent), 0xFFFF00);
  EXPECT_EQ(ImgGetPixel(window_, 10, 20 + font->ascent), kGrey);

  FontClose(reinterpret_cast<uintptr_t>(font), 0);
  EXPECT_EQ(FontGetStruct(2), nullptr);
  EXPECT_GT(ImgPrintXY(window_, 10, 80, "after close", -1), 0) << "the system font takes over";
  // Closes the high font by its slot number instead of its pointer.
  FontClose(35, 0);
}

// A 4-bit BMP as the tests write it: width × height, palette of 16, rows bottom-up.
std::string Bmp4(int width, int height, const std::vector<uint8_t>& indices, uint16_t bits = 4) {
  // Rows are padded to whole 32-bit words: a width of 3 gives (12 + 31) / 32 * 4 = 4 bytes.
  const int stride = (width * 4 + 31) / 32 * 4;
  // 14-byte file header, 40-byte info header and 16 four-byte palette entries put the pixel data
  // at offset 118.
  std::string out(14 + 40 + 64 + stride * std::abs(height), '\0');
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&out[at], &v, 2); };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<uint32_t>(out.size()));
  put32(10, 14 + 40 + 64);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  put16(26, 1);
  // The bits field is written as given while the data stays 4-bit, so passing 8 produces an
  // inconsistent file.
  put16(28, bits);
  // Entry i is i * 0x100010, plus 0xF00 for odd i; entry 1 is 0x100F10.
  for (int i = 0; i < 16; ++i) put32(54 + i * 4, static_cast<uint32_t>(i * 0x100010 + 0x000F00 * (i % 2)));
  for (int y = 0; y < std::abs(height); ++y)
    for (int x = 0; x < width; ++x) {
      // File row 0 is the bottom row, so it takes the last row of the top-down input.
      const uint8_t index = indices[static_cast<size_t>(std::abs(height) - 1 - y) * width + x];  // rows given top-down
      uint8_t& byte = reinterpret_cast<uint8_t&>(out[118 + y * stride + x / 2]);
      // The even pixel fills the high nibble and the odd pixel the low nibble of its byte.
      byte |= x % 2 == 0 ? index << 4 : index;
    }
  return out;
}

TEST_F(Draw, FourBitBitmapsLoadAndCopy) {
  // A drive T of the station on a fresh directory, where the bitmap files go.
  const testsupport::TempDir dir("yaro-draw");
  // Maps drive T to the temporary directory through the registry named by YARO_REGISTRY, so "T::"
  // paths resolve there.
  ASSERT_TRUE(testsupport::RegistryUse(std::getenv("YARO_REGISTRY"), "[Drives]\nT\t" + dir.path().string() + "\tSTATION\n"));
  dir.Write("marks.bmp", Bmp4(3, 2, {1, 2, 3, 4, 5, 6}));
  _BITMAP* bitmap = BitMapLoad(nullptr, "T::", 2, "marks.bmp");
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->width, 3);
  EXPECT_EQ(bitmap->height, 2);
  // Copying to (10,10) puts the bitmap's bottom row at y 10 and its top row at y 11.
  ASSERT_EQ(ImgCopy(window_, 10, 10, 0, 0, bitmap, 0, 0, 0, 0, 0, 0), 0);
  // Repeats Bmp4's palette formula, keeping only the low 24 bits that a pixel reads back as.
  auto palette = [](uint32_t i) { return static_cast<long>((i * 0x100010 + 0x000F00 * (i % 2)) & 0xFFFFFF); };
  EXPECT_EQ(ImgGetPixel(window_, 10, 11), palette(1)) << "top row of the bitmap";
  EXPECT_EQ(ImgGetPixel(window_, 12, 11), palette(3));
  EXPECT_EQ(ImgGetPixel(window_, 10, 10), palette(4)) << "bottom row at y";
  EXPECT_EQ(ImgGetPixel(window_, 12, 10), palette(6));
  EXPECT_EQ(ImgGetPixel(window_, 13, 10), kGrey);
  BitMapDelete(bitmap);

  // Damaged and foreign files give no bitmap.
  std::string truncated = Bmp4(3, 2, {1, 2, 3, 4, 5, 6});
  // Cuts the file at 100 bytes, short of the 118 needed before the pixel data.
  truncated.resize(100);
  std::string huge = Bmp4(2, 2, {0, 0, 0, 0});
  const uint32_t wide = 2000;
  // A width of 2000 claims far more pixel data than the file holds.
  std::memcpy(&huge[18], &wide, 4);
  std::string most_negative = Bmp4(2, 2, {0, 0, 0, 0});
  const int32_t min_height = INT32_MIN;
  // INT32_MIN has no positive counterpart, so the absolute value of this height cannot be taken.
  std::memcpy(&most_negative[22], &min_height, 4);
  std::string far_data = Bmp4(2, 2, {0, 0, 0, 0});
  const uint32_t offset = 0xFFFFFFF0;
  // Points the pixel data offset far beyond the end of the file.
  std::memcpy(&far_data[10], &offset, 4);
  const std::string cases[] = {truncated, Bmp4(2, 2, {0, 0, 0, 0}, 8), huge, most_negative, far_data, "BM", "not a bitmap"};
  int n = 0;
  for (const std::string& bytes : cases) {
    // n is incremented here, so the failure message shows a 1-based case number.
    const std::string name = "bad" + std::to_string(n++) + ".bmp";
    dir.Write(name, bytes);
    EXPECT_EQ(BitMapLoad(nullptr, "T::", 2, name.c_str()), nullptr) << n;
  }
  EXPECT_EQ(BitMapLoad(nullptr, nullptr, 0, "missing"), nullptr);
  EXPECT_EQ(ImgCopy(window_, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0), -1);
}

TEST_F(Draw, ScreenshotIsThePixels) {
  ImgSetPen(window_, 1, RgbColour(10, 20, 30));
  // Fills image y 0..49, which is screen rows 50..99, so PNG row 99 is coloured and row 0 stays
  // grey.
  ImgDrawRectFill(window_, 0, 0, 120, 50);
  const testsupport::TempDir dir("yaro_shot");
  const std::string path = (dir / "shot.png").string();
  ASSERT_EQ(WindowScreenshot(window_, path.c_str()), 0);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  image.format = PNG_FORMAT_RGB;
  // With the format set to RGB, PNG_IMAGE_SIZE gives 3 bytes per pixel, 120 * 100 * 3 in all.
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  EXPECT_EQ(image.width, 120u);
  EXPECT_EQ(image.height, 100u);
  auto at = [&](int x, int row) { return rgb[(row * 120 + x) * 3] << 16 | rgb[(row * 120 + x) * 3 + 1] << 8 | rgb[(row * 120 + x) * 3 + 2]; };
  EXPECT_EQ(at(0, 99), 0x0A141E);
  EXPECT_EQ(at(0, 0), static_cast<int>(kGrey));
  unlink(path.c_str());
  // An unwritable path and a null window both fail with -1.
  EXPECT_EQ(WindowScreenshot(window_, "/nonexistent-dir/x.png"), -1);
  EXPECT_EQ(WindowScreenshot(nullptr, path.c_str()), -1);
}

TEST_F(Draw, NullImagesDrawNothing) {
  // With a null image a fill returns 0 while the pixel calls return -1.
  EXPECT_EQ(ImgDrawRectFill(nullptr, 0, 0, 5, 5), 0);
  EXPECT_EQ(ImgDrawPixel(nullptr, 0, 0, 0), -1);
  EXPECT_EQ(ImgGetPixel(nullptr, 0, 0), -1);
  EXPECT_EQ(ImgPrint(nullptr, "x", -1), 0);
  // Created without WA_IMAGE, this window has no image to draw into.
  _WINDOW* bare = WindowCreate(nullptr, nullptr, WA_WIDTH, 20, WA_HEIGHT, 20);
  EXPECT_EQ(ImgDrawRectFill(bare, 0, 0, 5, 5), 0) << "no image set up: nothing drawn";
  EXPECT_EQ(ImgGetPixel(bare, 1, 1), -1);
  WindowDelete(bare);
}

}  // namespace
