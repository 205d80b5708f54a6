// Decoding 10 minutes of 48 kHz stereo MPEG-1 Layer II at 256 kbit/s with the handler's own
// decoder and with libmpg123, both from memory to 16-bit stereo, in the same run. The stream is
// made once by twolame into the build folder.
#include <mpg123.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "ah_mm/mp2_decoder.h"
#include "result.h"
#include "testsupport/child.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr int kSeconds = 600;

// Writes v as four little-endian bytes, as the WAV header needs: 0x00020001 comes out as 01 00 02
// 00.
void Put32(std::ofstream& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  out.write(b, 4);
}

// Music-like test audio: a few tones with slow vibrato and some noise, different per channel.
void WriteSource(const fs::path& path) {
  // 600 s at 48,000 frames per second is 28,800,000 frames of 4 bytes (two 16-bit channels),
  // 115,200,000 data bytes, which fits the 32-bit size fields.
  const uint32_t frames = kRate * kSeconds;
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4);
  // The RIFF size counts what follows it: 36 more header bytes plus the data.
  Put32(out, 36 + frames * 4);
  out.write("WAVEfmt ", 8);
  Put32(out, 16);
  // Format tag 1 (PCM) in the low half and 2 channels in the high half; then the byte rate, 48,000
  // × 4, and block align 4 with 16 bits per sample.
  Put32(out, 1 | (2u << 16));
  Put32(out, kRate);
  Put32(out, kRate * 4);
  Put32(out, 4 | (16u << 16));
  out.write("data", 4);
  Put32(out, frames * 4);
  // A fixed seed, so every run writes the same audio.
  uint32_t noise = 12345;
  std::vector<int16_t> block;
  for (uint32_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / kRate;
    for (int ch = 0; ch < 2; ++ch) {
      noise = noise * 1664525 + 1013904223;
      // The amplitudes add up to at most 0.48, so x × 32767 stays inside the int16 range.
      const double x = 0.2 * std::sin(2 * M_PI * (220 + 30 * std::sin(t * 0.7)) * t * (ch + 1)) +
                       0.15 * std::sin(2 * M_PI * 1375 * t + ch) + 0.08 * std::sin(2 * M_PI * 5200 * t) +
                       0.05 * (static_cast<int32_t>(noise) / 2147483648.0);
      block.push_back(static_cast<int16_t>(std::lround(x * 32767)));
    }
    // Written in blocks of 65,536 values (32,768 frames), the remainder at the last frame.
    if (block.size() >= 65536 || n + 1 == frames) {
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
      block.clear();
    }
  }
}

std::vector<uint8_t> Stream() {
  const fs::path folder = MARVANE_BENCH_DATA;
  const fs::path mp2 = folder / "layer2_600s_48k_256k.mp2";
  // The stream is made only when the build folder lacks it.
  if (!fs::exists(mp2)) {
    const fs::path wav = folder / "layer2_source.wav";
    WriteSource(wav);
    // Encoding to a partial name and renaming afterwards keeps an interrupted encode from leaving
    // a file a later run would take as complete.
    const fs::path partial = folder / "layer2_partial.mp2";
    if (testsupport::RunProgram({TWOLAME_PROGRAM, "--quiet", "-b", "256", "-m", "s", wav.string(), partial.string()}).exit_code != 0) std::abort();
    fs::rename(partial, mp2);
    fs::remove(wav);
  }
  std::ifstream in(mp2, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns the seconds taken; `samples` counts the output per channel.
double DecodeOwn(const std::vector<uint8_t>& bytes, size_t& samples) {
  auto* decoder = new ah_mm::Mp2Decoder;
  ah_mm::Mp2DecoderInit(*decoder);
  std::vector<int16_t> pcm(ah_mm::kMp2FrameValues);
  samples = 0;
  const double start = NowUs();
  size_t at = 0;
  // Only this loop is timed; each call decodes one frame from the remaining bytes and returns how
  // many it used, and 0 ends the loop.
  while (at < bytes.size()) {
    const size_t n = ah_mm::Mp2DecodeFrame(*decoder, std::span(bytes).subspan(at),
                                           std::span<int16_t, ah_mm::kMp2FrameValues>(pcm.data(), ah_mm::kMp2FrameValues));
    if (n == 0) break;
    at += n;
    // Each frame adds kMp2FrameSamples samples per channel.
    samples += ah_mm::kMp2FrameSamples;
  }
  const double took = (NowUs() - start) / 1e6;
  delete decoder;
  return took;
}

double DecodeMpg123(const std::vector<uint8_t>& bytes, size_t& samples) {
  mpg123_handle* mh = mpg123_new(nullptr, nullptr);
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_STEREO, 0);
  // Output is limited to 48 kHz stereo signed 16-bit, the same form the own decoder produces.
  mpg123_format_none(mh);
  mpg123_format(mh, kRate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
  mpg123_open_feed(mh);
  std::vector<uint8_t> pcm(ah_mm::kMp2FrameBytes * 8);
  samples = 0;
  const double start = NowUs();
  // The whole stream is fed at once inside the timing; reads then continue until mpg123_read
  // returns anything but MPG123_OK or MPG123_NEW_FORMAT, as when the fed bytes run out.
  mpg123_feed(mh, bytes.data(), bytes.size());
  for (;;) {
    size_t done = 0;
    const int rc = mpg123_read(mh, pcm.data(), pcm.size(), &done);
    // One stereo sample pair is 4 bytes.
    samples += done / 4;
    if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;
  }
  const double took = (NowUs() - start) / 1e6;
  mpg123_delete(mh);
  return took;
}

}  // namespace

int main() {
  const std::vector<uint8_t> bytes = Stream();
  double own = 1e30, reference = 1e30;
  size_t own_samples = 0, reference_samples = 0;
  // The decoders alternate three times and each keeps its fastest time.
  for (int repeat = 0; repeat < 3; ++repeat) {
    own = std::min(own, DecodeOwn(bytes, own_samples));
    reference = std::min(reference, DecodeMpg123(bytes, reference_samples));
  }
  // The real-time factor is audio seconds over decode seconds: 600 s decoded in 1.5 s prints
  // 400.0.
  const double audio = static_cast<double>(own_samples) / kRate;
  std::printf("%.0f s of 48 kHz stereo Layer II at 256 kbit/s (%zu bytes), best of 3\n", audio, bytes.size());
  std::printf("own decoder %.1f x real time, libmpg123 %.1f x real time (%zu and %zu samples)\n", audio / own,
              static_cast<double>(reference_samples) / kRate / reference, own_samples, reference_samples);
  PrintResult("layer2_decode", own, reference, "s");
  return 0;
}
