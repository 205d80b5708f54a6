// The handler's own MPEG-1 Audio Layer II decoder (fixed point). One decoder state per stream:
// the state holds the synthesis history and nothing else is written by a decode call, so two
// streams may decode on two threads at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace ah_mm {

constexpr size_t kMp2FrameSamples = 1152;                   // per channel
constexpr size_t kMp2FrameValues = 2 * kMp2FrameSamples;    // interleaved stereo values
constexpr size_t kMp2FrameBytes = 2 * kMp2FrameValues;      // 4608 bytes of 16-bit PCM
constexpr uint32_t kMp2Magic = 0x0032706D;                  // "mp2" as a little-endian word

// Channel modes of the frame header.
constexpr int kMp2JointStereo = 1;
constexpr int kMp2SingleChannel = 3;

struct Mp2FrameHeader {
  int bitrate_kbps;
  int sample_rate;
  int mode;
  int mode_extension;
  bool has_crc;
  int padding;
  size_t length;  // bytes of the whole frame
};

// Reads the header of the frame at bytes[0]. False unless it is an MPEG-1 Layer II frame with
// a bit-rate index of 1 … 14 and a sample-rate index of 0 … 2.
bool Mp2ParseHeader(std::span<const uint8_t> bytes, Mp2FrameHeader& header);

struct Mp2Decoder {
  uint32_t magic;
  int32_t v[2][1024];  // synthesis history per channel
  int v_offset;        // shared write offset into both histories
};

// Clears the history and marks the state usable.
void Mp2DecoderInit(Mp2Decoder& decoder);

// Decodes the frame that starts at src[0] into 1152 interleaved stereo samples (a single
// channel frame fills both channels alike). Returns the frame's length in bytes, or 0 when the
// frame is refused (not a frame this decoder takes, not wholly inside src, or a state that was
// never initialised); a refused frame writes nothing.
size_t Mp2DecodeFrame(Mp2Decoder& decoder, std::span<const uint8_t> src,
                      std::span<int16_t, kMp2FrameValues> pcm);

}  // namespace ah_mm
