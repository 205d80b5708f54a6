// Bitmaps read from 4-bit BMP files, and windows written out as PNG files.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "draw/image_internal.h"
#include "window/backend.h"
#include "yaro/file.h"
#include "yaro/memory.h"

using namespace yaro::draw;

namespace {

constexpr int kBitmapMaxSide = 1024;
// The limit covers both headers, a 16-entry palette and 1024 rows of up to 516 bytes, plus 4096
// spare: 118 + 528384 + 4096 = 532598 bytes.
constexpr long kBitmapFileMax = 14 + 40 + 16 * 4 + (kBitmapMaxSide / 2 + 4) * kBitmapMaxSide + 4096;

// The top byte is widened before shifting, since shifting a byte of 0x80 or more by 24 as an int
// would overflow.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Empty files, files over the limit and short reads are all refused. An opened file is closed on
// every path.
bool ReadWhole(const char* directory, const char* name, std::vector<uint8_t>* bytes) {
  _FILE* file = FileOpen(OWNER_NONE, directory, name, FILEF_READ | FILEF_SHARE_READ);
  if (!file) return false;
  const int64_t size = FileSize(file);
  bool ok = size > 0 && size <= kBitmapFileMax;
  if (ok) {
    bytes->resize(static_cast<size_t>(size));
    ok = FileRead(file, bytes->data(), static_cast<long>(size)) == size;
  }
  FileClose(file);
  return ok;
}

// Runs as the resource's free callback, so deleting the resource also frees the pixels.
void FreeBitmap(void* user) {
  auto* bitmap = static_cast<_BITMAP*>(user);
  delete[] bitmap->pixels;
  bitmap->pixels = nullptr;
}

// An uncompressed 4-bit BMP: a 14-byte file header, a 40-byte (or larger) info header,
// its palette and the rows, bottom-up unless the height is negative, each padded to 4 bytes.
_BITMAP* DecodeBmp4(const std::vector<uint8_t>& bytes) {
  // 54 bytes is the 14-byte file header plus the smallest 40-byte info header.
  if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return nullptr;
  const uint32_t data_offset = Le32(&bytes[10]);
  const uint32_t info_size = Le32(&bytes[14]);
  if (info_size < 40 || 14 + static_cast<size_t>(info_size) > bytes.size()) return nullptr;
  const auto width = static_cast<int32_t>(Le32(&bytes[18]));
  const auto signed_height = static_cast<int32_t>(Le32(&bytes[22]));
  // Only one plane, 4 bits per pixel and no compression are accepted.
  if (Le16(&bytes[26]) != 1 || Le16(&bytes[28]) != 4 || Le32(&bytes[30]) != 0) return nullptr;
  // INT32_MIN is refused because negating it would overflow.
  if (signed_height == INT32_MIN) return nullptr;
  const int height = signed_height < 0 ? -signed_height : signed_height;
  if (width <= 0 || height <= 0 || width > kBitmapMaxSide || height > kBitmapMaxSide) return nullptr;
  uint32_t colours = Le32(&bytes[46]);
  // A count of 0, or one above 16, means the full 16 entries.
  if (colours == 0 || colours > 16) colours = 16;
  const size_t palette_at = 14 + info_size;
  if (palette_at + colours * 4 > bytes.size()) return nullptr;
  uint32_t palette[16] = {};
  for (uint32_t i = 0; i < colours; ++i) {
    const uint8_t* entry = &bytes[palette_at + i * 4];  // blue, green, red, reserved
    // Palette entries become 0x00RRGGBB.
    palette[i] = static_cast<uint32_t>(entry[2]) << 16 | entry[1] << 8 | entry[0];
  }
  // Each row is 4 bits per pixel rounded up to whole 32-bit words: width 5 needs 20 bits, so 4
  // bytes; width 9 needs 36 bits, so 8 bytes.
  const size_t stride = (static_cast<size_t>(width) * 4 + 31) / 32 * 4;
  // data_offset is checked first so the subtraction cannot wrap.
  if (data_offset > bytes.size() || stride * height > bytes.size() - data_offset) return nullptr;
  auto* bitmap = static_cast<_BITMAP*>(ResourceCreate(OWNER_TASK, 0, sizeof(_BITMAP), RES_TAG_FLAGS, MEMF_LOCAL | MEMF_CLEAR));
  if (!bitmap) return nullptr;
  bitmap->pixels = new (std::nothrow) uint32_t[static_cast<size_t>(width) * height];
  if (!bitmap->pixels) {
    ResourceDelete(bitmap);
    return nullptr;
  }
  // The free callback is attached only once pixels exist, so the failure path above deletes a
  // resource with no pixel array.
  ResourceSet(bitmap, RES_TAG_FREE_CALLBACK, FreeBitmap);
  bitmap->width = width;
  bitmap->height = height;
  for (int y = 0; y < height; ++y) {
    // Bottom-up files store the top row last.
    const int file_row = signed_height < 0 ? y : height - 1 - y;
    const uint8_t* row = &bytes[data_offset + stride * file_row];
    for (int x = 0; x < width; ++x) {
      // The high nibble holds the left pixel of each pair.
      const uint8_t index = (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 0xF;
      bitmap->pixels[static_cast<size_t>(y) * width + x] = palette[index];
    }
  }
  return bitmap;
}

}  // namespace

// Only flags equal to 2 with a name load anything; a null directory becomes an empty one.
_BITMAP* BitMapLoad(_IMAGE*, const char* directory, uint32_t flags, const char* name) {
  // Resources of the program and system bitmaps are not kept in files here: only BMP files load.
  if (flags != 2 || !name) return nullptr;
  std::vector<uint8_t> bytes;
  if (!ReadWhole(directory ? directory : "", name, &bytes)) return nullptr;
  return DecodeBmp4(bytes);
}

int BitMapDelete(_BITMAP* bitmap) {
  if (bitmap) ResourceDelete(bitmap);
  return 0;
}

// Writes the window's surface as an 8-bit RGB PNG, splitting each 0x00RRGGBB pixel into red, green
// and blue bytes. Returns 0 only when every write and the close succeed.
int WindowScreenshot(_WINDOW* window, const char* path) {
  if (!window || !window->surface || !path) return -1;
  const Surface& surface = yaro::win::Extra(window)->surface;
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return -1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<uint8_t> row(static_cast<size_t>(surface.width) * 3);
  bool ok = png && info;
  // libpng jumps back here on any error, which makes ok false and skips the remaining writes.
  if (ok && setjmp(png_jmpbuf(png))) ok = false;
  else if (ok) {
    png_init_io(png, file);
    png_set_IHDR(png, info, surface.width, surface.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < surface.height; ++y) {
      const uint32_t* pixels = surface.Row(y);
      for (int x = 0; x < surface.width; ++x) {
        row[x * 3] = pixels[x] >> 16 & 0xFF;
        row[x * 3 + 1] = pixels[x] >> 8 & 0xFF;
        row[x * 3 + 2] = pixels[x] & 0xFF;
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, info);
  }
  // Passing null for either structure skips freeing it, which covers a failed creation.
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  return (std::fclose(file) == 0 && ok) ? 0 : -1;
}
