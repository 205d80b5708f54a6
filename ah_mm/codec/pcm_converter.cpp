// PCM (integer or float) to 16-bit PCM: sample widths and channel counts in the handler's own
// code, sample rates through libsoxr.
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "converter.h"

namespace ah_mm {

namespace {

struct SoxrDeleter {
  void operator()(soxr* s) const { soxr_delete(s); }
};

// Scales, clamps and rounds: 0.5 becomes 16384, −1.0 becomes −32768, and 1.0 is clamped to 32767.
int16_t FromFloat(double v) { return static_cast<int16_t>(std::lround(std::clamp(v * 32768.0, -32768.0, 32767.0))); }

// One sample of `bytes` bytes (8-bit unsigned, 16/24/32-bit signed little-endian, or 32/64-bit
// float) as 16 bits; wider integer samples keep their top 16 bits.
int16_t Sample16(const uint8_t* p, int bytes, bool is_float) {
  if (is_float) {
    if (bytes == 4) {
      float f;
      std::memcpy(&f, p, 4);
      return FromFloat(f);
    }
    double d;
    std::memcpy(&d, p, 8);
    return FromFloat(d);
  }
  switch (bytes) {
    case 1:
      // 8-bit samples are unsigned around 128: byte 0 becomes −32768, 128 becomes 0 and 255
      // becomes 32512.
      return static_cast<int16_t>((p[0] - 128) * 256);
    case 2:
      return static_cast<int16_t>(p[0] | (p[1] << 8));
    default:
      // For 24 and 32 bits, the top two bytes are taken: p[1..2] or p[2..3].
      return static_cast<int16_t>(p[bytes - 2] | (p[bytes - 1] << 8));
  }
}

class PcmConverter final : public Converter {
 public:
  PcmConverter(const CodecWaveFormat& source, const CodecWaveFormat& destination, soxr* resampler)
      : src_bytes_(source.bits_per_sample / 8),
        src_float_(source.tag == kWaveTagFloat),
        src_channels_(source.channels),
        src_rate_(static_cast<int>(source.samples_per_second)),
        dst_channels_(destination.channels),
        dst_rate_(static_cast<int>(destination.samples_per_second)),
        resampler_(resampler) {}

  // Example: 4096 stereo output bytes are 1024 frames. From 22050 to 44100 Hz they need 512 source
  // frames, which at 16-bit stereo (4 bytes) is 2048 bytes. At least one frame is always asked
  // for.
  int64_t SourceSizeFor(int destination_bytes) const override {
    int64_t frames = destination_bytes / (2 * dst_channels_);
    frames = frames * src_rate_ / dst_rate_;
    return std::max<int64_t>(frames, 1) * static_cast<int64_t>(SourceAlign());
  }

  int Convert(CodecConversion& c, bool start) override {
    if (start && resampler_) soxr_clear(resampler_.get());
    const size_t align = SourceAlign();
    const size_t out_frames = static_cast<size_t>(c.destination_length) / (2 * dst_channels_);
    size_t in_frames = static_cast<size_t>(c.source_length) / align;
    // Without a resampler, each input frame makes exactly one output frame, so input is limited to
    // the output room.
    if (!resampler_) in_frames = std::min(in_frames, out_frames);
    int16_t* out = resampler_ ? nullptr : reinterpret_cast<int16_t*>(c.destination);
    // With a resampler, channel mapping writes into scratch_ first. scratch_ then feeds soxr in
    // the destination channel layout the resampler was created with.
    if (resampler_) {
      scratch_.resize(in_frames * static_cast<size_t>(dst_channels_));
      out = scratch_.data();
    }
    for (size_t f = 0; f < in_frames; ++f) {
      const uint8_t* frame = c.source + f * align;
      const int first = Sample16(frame, src_bytes_, src_float_);
      // Only the first two source channels are used. A mono source is copied to both outputs.
      const int second = src_channels_ > 1 ? Sample16(frame + src_bytes_, src_bytes_, src_float_) : first;
      if (dst_channels_ == 2) {
        out[2 * f] = static_cast<int16_t>(first);
        out[2 * f + 1] = static_cast<int16_t>(second);
      } else {
        // Mono output is the integer average, truncated toward zero: 3 and −2 give 0.
        out[f] = static_cast<int16_t>((first + second) / 2);
      }
    }
    if (!resampler_) {
      c.source_used = static_cast<int32_t>(in_frames * align);
      c.destination_used = static_cast<int32_t>(in_frames * 2 * dst_channels_);
      return 0;
    }
    size_t in_done = 0, out_done = 0;
    const int16_t* in = c.source_length > 0 ? scratch_.data() : nullptr;  // none: the end, flush
    // soxr returns an error string on failure and null on success.
    if (soxr_process(resampler_.get(), in, in_frames, &in_done, c.destination, out_frames, &out_done) != nullptr)
      return kConvertNotPossible;
    // soxr may take fewer frames than offered. Only the frames it took are reported, so the caller
    // offers the rest again.
    c.source_used = static_cast<int32_t>(in_done * align);
    c.destination_used = static_cast<int32_t>(out_done * 2 * dst_channels_);
    return 0;
  }

 private:
  size_t SourceAlign() const { return static_cast<size_t>(src_bytes_ * src_channels_); }

  int src_bytes_;
  bool src_float_;
  int src_channels_;
  int src_rate_;
  int dst_channels_;
  int dst_rate_;
  std::unique_ptr<soxr, SoxrDeleter> resampler_;
  std::vector<int16_t> scratch_;
};

}  // namespace

std::unique_ptr<Converter> PcmConverterOpen(const CodecWaveFormat& source,
                                            const CodecWaveFormat& destination, int& error) {
  const int bits = source.bits_per_sample;
  const bool widths_known = source.tag == kWaveTagFloat ? bits == 32 || bits == 64
                                                         : bits == 8 || bits == 16 || bits == 24 || bits == 32;
  // Only 8-, 16-, 24- or 32-bit integer samples and 32- or 64-bit floats are accepted, with at
  // least one channel and a non-zero rate.
  if (!widths_known || source.channels < 1 ||
      source.samples_per_second == 0) {
    error = kConvertNotPossible;
    return nullptr;
  }
  soxr* resampler = nullptr;
  // A resampler is made only when the rates differ, at high quality, for interleaved 16-bit input
  // and output.
  if (source.samples_per_second != destination.samples_per_second) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t failure = nullptr;
    resampler = soxr_create(source.samples_per_second, destination.samples_per_second, destination.channels,
                            &failure, &io, &quality, nullptr);
    if (failure) {
      error = kConvertNotPossible;
      return nullptr;
    }
  }
  return std::make_unique<PcmConverter>(source, destination, resampler);
}

}  // namespace ah_mm
