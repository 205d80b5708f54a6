#include "mpeg_frame_header.h"

namespace ah_mm {

namespace {

// kbit/s by [MPEG-1 or not][layer I, II, III][index]; index 15 is not a bit rate.
constexpr int kBitRates[2][3][16] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}}};

// Hz by version bits (0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1) and index.
constexpr int kSampleRates[4][3] = {
    {11025, 12000, 8000}, {44100, 44100, 44100}, {22050, 24000, 16000}, {44100, 48000, 32000}};

}  // namespace

std::optional<MpegStreamInfo> FindMpegStreamInfo(std::span<const uint8_t> bytes) {
  for (size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] != 0xFF || bytes[i + 1] < 0xE0) continue;
    const uint32_t h = (uint32_t{bytes[i]} << 24) | (uint32_t{bytes[i + 1]} << 16) |
                       (uint32_t{bytes[i + 2]} << 8) | bytes[i + 3];
    const int version = (h >> 19) & 3;  // 1 is reserved
    const int layer = (h >> 17) & 3;    // 3 = layer I, 2 = II, 1 = III, 0 reserved
    const int rate_index = (h >> 10) & 3;
    const int bit_rate_index = (h >> 12) & 15;
    const int mode = (h >> 6) & 3;

    const int row = layer == 3 ? 0 : layer == 2 ? 1 : 2;  // reserved layer as layer III
    const int kbps = kBitRates[version != 3 && version != 1 ? 0 : 1][row][bit_rate_index];
    int bit_rate = bit_rate_index == 0 ? 1000 : kbps * 1000;  // free format: 1000
    if (bit_rate < 8000) bit_rate = 128000;

    MpegStreamInfo info;
    info.bit_rate = bit_rate;
    info.sample_rate = rate_index == 3 ? 44100 : kSampleRates[version][rate_index];
    info.channels = mode == 3 ? 1 : 2;
    return info;
  }
  return std::nullopt;
}

}  // namespace ah_mm
