/*
 * Helpers that build a stream's decoding chain, add a conversion to 16-bit stereo at kBusRate when
 * the top stage puts out anything else, read the stream to its end into a Pcm, and measure one
 * channel over a time window. DecodeToBus builds and then reads. ReadToEnd alone carries on
 * reading a chain that is already built, as after a seek. Frequency and Rms only read the Pcm they
 * are given.
 */
#include "codec_test_util.h"

#include <cmath>
#include <fstream>

namespace ah_mm::test {

void ReadToEnd(AudioStream& stream, Pcm& out, double limit_seconds) {
  out.rate = kBusRate;
  out.channels = 2;
  std::vector<uint8_t> block(16384);
  // The limit counts samples over both channels, so 30 s gives 30 × 48000 × 2 = 2880000. It is
  // checked before each read, so the result can run past it by up to one block.
  const auto limit = static_cast<size_t>(limit_seconds * kBusRate * 2);
  while (out.samples.size() < limit) {
    const int n = CodecStreamRead(stream, block);
    // Cleared after every read, including the one that ends the loop, so a pending reposition acts
    // on the first read only.
    stream.state &= ~kStreamRepositionPending;  // as the feeder does after a read
    if (n <= 0) break;
    const auto* samples = reinterpret_cast<const int16_t*>(block.data());
    // n is a byte count and the bus format is 16-bit, so n / 2 samples are appended.
    out.samples.insert(out.samples.end(), samples, samples + n / 2);
  }
}

bool DecodeToBus(CodecRegistry& registry, AudioStream& stream, Pcm& out, double limit_seconds) {
  if (CodecChainBuild(registry, stream) < 0) return false;
  const CodecWaveFormat bus = PcmFormat(kBusRate, 2, 16);
  const CodecWaveFormat& top = *stream.top->output_format;
  // The conversion is pushed only when some field differs from the bus format. A chain already at
  // 48 kHz stereo 16-bit is read as it stands.
  if (top.tag != bus.tag || top.channels != 2 || top.samples_per_second != kBusRate || top.bits_per_sample != 16) {
    int error = 0;
    if (!CodecConversionPush(stream, bus, 16384, 8192, &error)) return false;
  }
  ReadToEnd(stream, out, limit_seconds);
  return true;
}

// The frequency is half the number of sign changes per second. For example, a 1000 Hz tone gives
// about 4000 changes over 2 s, and 4000 / 2 / 2 = 1000.
double Frequency(const Pcm& pcm, int channel, double from_s, double to_s) {
  const auto from = static_cast<size_t>(from_s * pcm.rate);
  // The end is clamped to the frames present, so a window past a short decode measures only what
  // is there.
  const auto to = std::min(static_cast<size_t>(to_s * pcm.rate), pcm.samples.size() / pcm.channels);
  if (to <= from + 1) return 0;
  int crossings = 0;
  for (size_t n = from + 1; n < to; ++n) {
    const int16_t a = pcm.samples[(n - 1) * pcm.channels + channel];
    const int16_t b = pcm.samples[n * pcm.channels + channel];
    // Zero counts as non-negative, so only a change across the sign bit is a crossing.
    if ((a < 0) != (b < 0)) ++crossings;
  }
  return crossings / 2.0 / (static_cast<double>(to - from) / pcm.rate);
}

double Rms(const Pcm& pcm, int channel, double from_s, double to_s) {
  const auto from = static_cast<size_t>(from_s * pcm.rate);
  const auto to = std::min(static_cast<size_t>(to_s * pcm.rate), pcm.samples.size() / pcm.channels);
  if (to <= from) return 0;
  double sum = 0;
  for (size_t n = from; n < to; ++n) {
    // Dividing by 32768 makes full scale 1.0, so a sine with a peak of 0.5 gives about 0.354.
    const double v = pcm.samples[n * pcm.channels + channel] / 32768.0;
    sum += v * v;
  }
  return std::sqrt(sum / static_cast<double>(to - from));
}

}  // namespace ah_mm::test
