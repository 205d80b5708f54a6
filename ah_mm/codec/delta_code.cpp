// "PCM DELTA": code bytes of the differences between samples and a per-channel predictor.
#include <algorithm>
#include <cassert>
#include <utility>

#include "ah_mm/pcm8_code.h"
#include "sample_bytes.h"

namespace ah_mm {

namespace {

uint8_t EncodeNext(DeltaEncoder& state, int16_t sample) {
  // The two predictors alternate, so each channel of a stereo stream keeps its own.
  std::swap(state.p, state.q);
  const auto difference = static_cast<int16_t>(sample - state.q);
  const uint8_t code = Pcm8Encode(difference);
  state.q = static_cast<int16_t>(state.q + Pcm8Decode(code));
  return code;
}

int32_t Accumulate(int32_t acc, int16_t delta) {
  return std::clamp<int32_t>(acc + delta, -32767, 32767);
}

// Runs the accumulators over one block of deltas (already in `samples`), replacing each by the
// rebuilt sample, then pulls the accumulators towards the block's drift.
template <typename Get, typename Put>
void RebuildBlock(DeltaDecoder& state, size_t n, Get get, Put put) {
  if (n == 0) return;
  int64_t sum_a = 0;
  int64_t sum_b = 0;
  for (size_t i = 0; i < n; i += 2) {
    state.a = Accumulate(state.a, get(i));
    put(i, static_cast<int16_t>(state.a));
    sum_a += state.a;
    if (i + 1 < n) {
      state.b = Accumulate(state.b, get(i + 1));
      put(i + 1, static_cast<int16_t>(state.b));
      sum_b += state.b;
    }
  }
  const auto count = static_cast<int64_t>(n);
  state.drift_a = state.drift_a - state.drift_a / 4 + static_cast<int32_t>(sum_a / count);
  state.drift_b = state.drift_b - state.drift_b / 4 + static_cast<int32_t>(sum_b / count);
  state.a -= state.drift_a / 128;
  state.b -= state.drift_b / 128;
}

}  // namespace

// The predictors are worked on in a local copy: byte stores could alias the caller's state.
void DeltaEncode(DeltaEncoder& state, std::span<const int16_t> in, std::span<uint8_t> out) {
  assert(out.size() >= in.size());
  DeltaEncoder local = state;
  for (size_t i = 0; i < in.size(); ++i) out[i] = EncodeNext(local, in[i]);
  state = local;
}

size_t DeltaCompressInPlace(DeltaEncoder& state, std::span<uint8_t> buffer) {
  const size_t samples = buffer.size() / 2;
  DeltaEncoder local = state;
  for (size_t i = 0; i < samples; ++i) buffer[i] = EncodeNext(local, LoadSample(buffer, i));
  state = local;
  return samples;
}

void DeltaDecode(DeltaDecoder& state, std::span<const uint8_t> in, std::span<int16_t> out) {
  assert(out.size() >= in.size());
  RebuildBlock(
      state, in.size(), [&](size_t i) { return Pcm8Decode(in[i]); },
      [&](size_t i, int16_t v) { out[i] = v; });
}

void DeltaExpandInPlace(DeltaDecoder& state, std::span<uint8_t> buffer, size_t codes) {
  assert(buffer.size() >= 2 * codes);
  LogExpandInPlace(buffer, codes);  // the deltas, as 16-bit values
  RebuildBlock(
      state, codes, [&](size_t i) { return LoadSample(buffer, i); },
      [&](size_t i, int16_t v) { StoreSample(buffer, i, v); });
}

}  // namespace ah_mm
