// The in-house 8-bit codings against a plain 16-bit copy of the same samples: encode and decode
// times for 10 minutes of 48 kHz stereo audio.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "result.h"

constexpr size_t kCodecSamples = 48000 * 2 * 600;
constexpr size_t kCodecBlock = 8192;  // codes per block, as the feeder reads them

inline std::vector<int16_t> CodecSamples() {
  std::vector<int16_t> samples(kCodecSamples);
  uint32_t noise = 777;
  for (size_t n = 0; n < samples.size(); ++n) {
    noise = noise * 1664525 + 1013904223;
    const double x = 0.4 * std::sin(static_cast<double>(n) * 0.0131) + 0.1 * (static_cast<int32_t>(noise) / 2147483648.0);
    samples[n] = static_cast<int16_t>(std::lround(x * 32767));
  }
  return samples;
}

// The reference: the same samples copied as they are, block by block.
inline double CopySeconds(const std::vector<int16_t>& in, std::vector<int16_t>& out) {
  const double start = NowUs();
  for (size_t at = 0; at < in.size(); at += kCodecBlock) {
    const size_t n = std::min(kCodecBlock, in.size() - at);
    std::copy_n(in.data() + at, n, out.data() + at);
  }
  return (NowUs() - start) / 1e6;
}

// Best of 5 for each of the three; prints the two RESULT lines.
template <class Encode, class Decode>
void RunCodecBench(const char* name, Encode encode, Decode decode) {
  const std::vector<int16_t> samples = CodecSamples();
  std::vector<uint8_t> codes(samples.size());
  std::vector<int16_t> decoded(samples.size());
  double copy = 1e30, enc = 1e30, dec = 1e30;
  for (int repeat = 0; repeat < 5; ++repeat) {
    copy = std::min(copy, CopySeconds(samples, decoded));
    double start = NowUs();
    encode(samples, codes);
    enc = std::min(enc, (NowUs() - start) / 1e6);
    start = NowUs();
    decode(codes, decoded);
    dec = std::min(dec, (NowUs() - start) / 1e6);
  }
  const double audio = static_cast<double>(samples.size()) / 2 / 48000;
  const double ns = 1e9 / static_cast<double>(samples.size());
  std::printf("%s: %.0f s of 48 kHz stereo, best of 5: encode %.0f x real time, decode %.0f x real time, copy %.0f x\n",
              name, audio, audio / enc, audio / dec, audio / copy);
  char label[64];
  std::snprintf(label, sizeof label, "%s_encode", name);
  PrintResult(label, enc * ns, copy * ns, "ns/sample");
  std::snprintf(label, sizeof label, "%s_decode", name);
  PrintResult(label, dec * ns, copy * ns, "ns/sample");
}
