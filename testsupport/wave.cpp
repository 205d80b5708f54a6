/*
 * Writes and reads 16-bit PCM RIFF WAVE files byte by byte in little-endian order, and makes sine
 * test tones. WriteWave lays out a fixed 44-byte header (RIFF, a 16-byte fmt chunk, the data chunk
 * header) ahead of the samples; ReadWave and ReadWaveChunk walk the chunks after the 12-byte RIFF
 * header, checking each size against the file before using it.
 */
#include "testsupport/wave.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

namespace testsupport {
namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutText(std::vector<uint8_t>& out, const char* text) { out.insert(out.end(), text, text + 4); }

// The top byte is widened to uint32_t so the shift by 24 is unsigned.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

Pcm Tone(int rate, int channels, double seconds) {
  Pcm pcm{rate, channels, {}};
  // Frames are rounded: 22050 Hz × 0.2 s gives 4410.
  const auto frames = static_cast<size_t>(std::lround(rate * seconds));
  for (size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / rate;
    for (int ch = 0; ch < channels; ++ch) {
      const double hz = ch == 0 ? kLeftHz : kRightHz;
      // 16384 is half of full scale.
      pcm.samples.push_back(static_cast<int16_t>(std::lround(16384 * std::sin(2 * M_PI * hz * t))));
    }
  }
  return pcm;
}

bool WriteWave(const std::filesystem::path& path, const Pcm& pcm) {
  const auto data_size = static_cast<uint32_t>(pcm.samples.size() * 2);
  std::vector<uint8_t> file;
  PutText(file, "RIFF");
  // The RIFF size counts all after its first 8 bytes: "WAVE" (4), the fmt chunk (24) and the data
  // header (8) make 36.
  Put32(file, 36 + data_size);
  PutText(file, "WAVE");
  PutText(file, "fmt ");
  Put32(file, 16);
  // Format tag 1 (PCM) in the low 16 bits and the channel count in the high 16, as two
  // little-endian 16-bit fields.
  Put32(file, 1 | (static_cast<uint32_t>(pcm.channels) << 16));
  Put32(file, static_cast<uint32_t>(pcm.rate));
  Put32(file, static_cast<uint32_t>(pcm.rate * pcm.channels * 2));
  // Block align (bytes per frame) low, 16 bits per sample high.
  Put32(file, static_cast<uint32_t>(pcm.channels * 2) | (16u << 16));
  PutText(file, "data");
  Put32(file, data_size);
  for (int16_t sample : pcm.samples) {
    file.push_back(static_cast<uint8_t>(sample & 0xFF));
    file.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return static_cast<bool>(out);
}

bool ReadWave(const std::filesystem::path& path, Pcm& pcm) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
    return false;
  bool have_format = false;
  for (size_t at = 12; at + 8 <= file.size();) {
    const std::string_view id(reinterpret_cast<const char*>(file.data() + at), 4);
    const size_t size = Get32(file.data() + at + 4);
    const size_t body = at + 8;
    // Written as a subtraction so a huge size cannot overflow the sum.
    if (size > file.size() - body) return false;
    if (id == "fmt ") {
      // Refuses anything but format tag 1 with 16 bits per sample, read at body+0 and body+14.
      if (size < 16 || Get16(file.data() + body) != 1 || Get16(file.data() + body + 14) != 16) return false;
      pcm.channels = Get16(file.data() + body + 2);
      pcm.rate = static_cast<int>(Get32(file.data() + body + 4));
      have_format = pcm.channels > 0 && pcm.rate > 0;
    } else if (id == "data") {
      // A data chunk before any usable fmt is refused.
      if (!have_format) return false;
      // An odd trailing byte is dropped.
      pcm.samples.resize(size / 2);
      for (size_t i = 0; i < pcm.samples.size(); ++i)
        pcm.samples[i] = static_cast<int16_t>(Get16(file.data() + body + 2 * i));
      return true;
    }
    // RIFF pads odd-sized chunks to even, so the pad byte is skipped.
    at = body + size + (size & 1);
  }
  return false;
}

// Same chunk walk as ReadWave, without format checks; the first chunk with that identifier is
// returned.
bool ReadWaveChunk(const std::filesystem::path& path, std::string_view id, std::vector<uint8_t>& body) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
    return false;
  for (size_t at = 12; at + 8 <= file.size();) {
    const size_t size = Get32(file.data() + at + 4);
    if (size > file.size() - at - 8) return false;
    if (std::string_view(reinterpret_cast<const char*>(file.data() + at), 4) == id) {
      body.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 8), file.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
      return true;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

}  // namespace testsupport
