// Byte layouts of the wave format blocks and of the file headers the handler writes. All
// little-endian, exactly as they stand in the files.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

namespace ah_mm {

static_assert(std::endian::native == std::endian::little, "file layouts are copied as they stand");

constexpr uint16_t kWaveTagPcm = 0x0001;
constexpr uint16_t kWaveTagMpeg = 0x0050;        // MPEG audio layer II
constexpr uint16_t kWaveTagMpegLayer3 = 0x0055;  // layer III inside a wave file
constexpr uint16_t kWaveTagPcmLog = 0xFFFD;
constexpr uint16_t kWaveTagPcmDelta = 0xFFFE;

// The rates and channel counts audio can have: a header outside them is damaged, whatever it
// says, and nothing converts or plays it.
constexpr uint32_t kLeastAudioRate = 1000;
constexpr uint32_t kMostAudioRate = 768000;
constexpr uint32_t kMostAudioChannels = 32;
constexpr bool AudioShapePlausible(int64_t rate, int64_t channels) {
  return rate >= kLeastAudioRate && rate <= kMostAudioRate && channels >= 1 && channels <= kMostAudioChannels;
}

// The sample and frame sizes a PCM coding can have: 8, 16, 24 or 32 bits, and a block of at
// least one byte and at most 4 bytes per channel (the handler's own recordings give 4 whatever
// their channel count).
constexpr bool PcmLayoutPlausible(int64_t bits, int64_t block_align, int64_t channels) {
  return (bits == 8 || bits == 16 || bits == 24 || bits == 32) && block_align >= 1 && block_align <= 4 * channels;
}

// The 16-byte PCM format block (no extra-size word).
struct [[gnu::packed]] PcmWaveFormat {
  uint16_t tag;
  uint16_t channels;
  uint32_t samples_per_second;
  uint32_t average_bytes_per_second;
  uint16_t block_align;
  uint16_t bits_per_sample;
};
static_assert(sizeof(PcmWaveFormat) == 16);

// The general format block: the PCM fields and the count of extra bytes that follow.
struct [[gnu::packed]] WaveFormatEx {
  PcmWaveFormat pcm;
  uint16_t extra_size;
};
static_assert(sizeof(WaveFormatEx) == 18);

struct [[gnu::packed]] MpegWaveFormat {
  WaveFormatEx format;
  uint16_t head_layer;
  uint32_t head_bit_rate;  // bits per second, all channels
  uint16_t head_mode;
  uint16_t head_mode_extension;
  uint16_t head_emphasis;
  uint16_t head_flags;
  uint32_t time_stamp_low;
  uint32_t time_stamp_high;
};
static_assert(sizeof(MpegWaveFormat) == 40);
static_assert(offsetof(MpegWaveFormat, head_bit_rate) == 20);
static_assert(offsetof(MpegWaveFormat, time_stamp_high) == 36);

struct [[gnu::packed]] MpegLayer3WaveFormat {
  WaveFormatEx format;
  uint16_t identifier;
  uint32_t flags;
  uint16_t block_size;
  uint16_t frames_per_block;
  uint16_t codec_delay;
};
static_assert(sizeof(MpegLayer3WaveFormat) == 30);
static_assert(offsetof(MpegLayer3WaveFormat, codec_delay) == 28);

// The recording header: RIFF, a size that is never corrected, WAVE, the format chunk, and
// the data chunk's head with a size that is never corrected either.
template <typename Format>
struct [[gnu::packed]] RiffWaveHeader {
  char riff[4];
  uint32_t riff_size;
  char wave[4];
  char fmt[4];
  uint32_t fmt_size;
  Format format;
  char data[4];
  uint32_t data_size;
};
using PcmWaveHeader = RiffWaveHeader<PcmWaveFormat>;
using MpegWaveHeader = RiffWaveHeader<MpegWaveFormat>;
static_assert(sizeof(PcmWaveHeader) == 44);
static_assert(offsetof(PcmWaveHeader, format) == 20);
static_assert(offsetof(PcmWaveHeader, data_size) == 40);
static_assert(sizeof(MpegWaveHeader) == 68);
static_assert(offsetof(MpegWaveHeader, data) == 60);

constexpr uint32_t kRecordingRiffSize = 8228;
constexpr uint32_t kRecordingDataSize = 0xFFFFFFFF;

}  // namespace ah_mm
