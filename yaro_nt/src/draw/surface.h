// A window's pixels: 32-bit words 0x00RRGGBB, rows from the top down, drawn by the runtime's
// rasteriser and shown by the back end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace yaro::draw {

struct Surface {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  bool dirty = false;  // drawn since last shown

  uint32_t* Row(int y) { return pixels.data() + static_cast<size_t>(y) * width; }
  const uint32_t* Row(int y) const { return pixels.data() + static_cast<size_t>(y) * width; }
  // New size; what stays inside keeps its place from the top-left corner, the rest is fill.
  void Resize(int new_width, int new_height, uint32_t fill);
};

// The window background before anything is drawn: light grey 208.
constexpr uint32_t kWindowBackground = 0xD0D0D0;

}  // namespace yaro::draw
