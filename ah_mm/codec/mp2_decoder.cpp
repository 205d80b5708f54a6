// MPEG-1 Audio Layer II frame decoding: bit allocation, scale factors, requantisation and the
// polyphase synthesis filter bank, all in integer arithmetic.
#include "ah_mm/mp2_decoder.h"

#include <algorithm>
#include <cstring>

#include "mp2_tables.h"

namespace ah_mm {

namespace {

using mp2::kQuantClasses;
using mp2::Tables;

constexpr int kBitrates[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr int kSampleRates[3] = {44100, 48000, 32000};

// Subband samples carry 20 fractional bits; the window 16; the output sum 19 (16 × PCM).
constexpr int kSampleBits = 20;
constexpr int kWindowShift = kSampleBits + 16 - 19;

// Reads big-endian bit fields of one frame; reads past its end give zero bits.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  int Read(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i, ++pos_) {
      const size_t byte = pos_ >> 3;
      const int bit = byte < bytes_.size() ? (bytes_[byte] >> (7 - (pos_ & 7))) & 1 : 0;
      value = (value << 1) | bit;
    }
    return value;
  }

  void Skip(int count) { pos_ += static_cast<size_t>(count); }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Scratch of one decode call: lives on the caller's stack, never shared.
struct FrameData {
  int8_t alloc[2][32];      // quantisation class + 1, 0 for none
  uint8_t scfsi[2][32];
  uint8_t scf[2][32][3];
  int32_t samples[2][36][32];  // subband samples per channel, slot and subband
};

// One requantised subband sample: scale factor × (2c − steps + 1) / steps, 20 fractional bits.
int32_t Dequantise(int code, const mp2::QuantClass& cls, int scf_index) {
  const int64_t numerator = 2 * static_cast<int64_t>(code) - cls.steps + 1;
  const int64_t product = numerator * Tables().scale_factor[scf_index];  // 28 fractional bits
  const int64_t divisor = static_cast<int64_t>(cls.steps) << (28 - kSampleBits);
  const int64_t half = divisor / 2;
  return static_cast<int32_t>(product >= 0 ? (product + half) / divisor : (product - half) / divisor);
}

void ReadAllocations(BitReader& bits, const mp2::AllocTable& table, int channels, int bound,
                     FrameData& f) {
  for (int sb = 0; sb < table.sblimit; ++sb) {
    const int nbal = table.rows[sb].nbal;
    if (sb < bound) {
      for (int ch = 0; ch < channels; ++ch) f.alloc[ch][sb] = static_cast<int8_t>(bits.Read(nbal));
    } else {
      f.alloc[0][sb] = f.alloc[1][sb] = static_cast<int8_t>(bits.Read(nbal));
    }
  }
  // Turn allocation indices into class numbers (+1, so 0 still means none).
  for (int ch = 0; ch < channels; ++ch)
    for (int sb = 0; sb < table.sblimit; ++sb)
      if (f.alloc[ch][sb]) f.alloc[ch][sb] = static_cast<int8_t>(table.rows[sb].classes[f.alloc[ch][sb] - 1] + 1);
}

void ReadScaleFactors(BitReader& bits, int sblimit, int channels, FrameData& f) {
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      if (f.alloc[ch][sb]) f.scfsi[ch][sb] = static_cast<uint8_t>(bits.Read(2));
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < channels; ++ch) {
      if (!f.alloc[ch][sb]) continue;
      uint8_t* s = f.scf[ch][sb];
      switch (f.scfsi[ch][sb]) {
        case 0: s[0] = uint8_t(bits.Read(6)); s[1] = uint8_t(bits.Read(6)); s[2] = uint8_t(bits.Read(6)); break;
        case 1: s[0] = s[1] = uint8_t(bits.Read(6)); s[2] = uint8_t(bits.Read(6)); break;
        case 2: s[0] = s[1] = s[2] = uint8_t(bits.Read(6)); break;
        default: s[0] = uint8_t(bits.Read(6)); s[1] = s[2] = uint8_t(bits.Read(6)); break;
      }
    }
}

void ReadSamples(BitReader& bits, int sblimit, int channels, int bound, FrameData& f) {
  for (int gr = 0; gr < 12; ++gr) {
    const int part = gr >> 2;
    for (int sb = 0; sb < sblimit; ++sb) {
      // Above the stereo bound both channels share the codes but keep their scale factors.
      const int coded = sb < bound ? channels : 1;
      for (int ch = 0; ch < coded; ++ch) {
        if (!f.alloc[ch][sb]) continue;
        const mp2::QuantClass& cls = kQuantClasses[f.alloc[ch][sb] - 1];
        int codes[3];
        if (cls.grouped) {
          int word = bits.Read(cls.bits);
          for (int& c : codes) {
            c = word % cls.steps;
            word /= cls.steps;
          }
        } else {
          for (int& c : codes) c = bits.Read(cls.bits);
        }
        const int last = sb < bound ? ch : channels - 1;
        for (int out = ch; out <= last; ++out)
          for (int j = 0; j < 3; ++j)
            f.samples[out][gr * 3 + j][sb] = Dequantise(codes[j], cls, f.scf[out][sb][part]);
      }
    }
  }
}

void Synthesise(Mp2Decoder& d, const FrameData& f, std::span<int16_t, kMp2FrameValues> pcm) {
  const mp2::SynthesisTables& t = Tables();
  for (int slot = 0; slot < 36; ++slot) {
    d.v_offset = (d.v_offset - 64) & 1023;
    const int off = d.v_offset;
    for (int ch = 0; ch < 2; ++ch) {
      int32_t* v = d.v[ch];
      const int32_t* s = f.samples[ch][slot];
      for (int i = 0; i < 64; ++i) {
        int64_t acc = 0;
        for (int k = 0; k < 32; ++k) acc += static_cast<int64_t>(t.matrix[i][k]) * s[k];
        v[off + i] = static_cast<int32_t>((acc + (int64_t{1} << (mp2::kMatrixBits - 1))) >> mp2::kMatrixBits);
      }
      for (int j = 0; j < 32; ++j) {
        int64_t acc = 0;
        for (int i = 0; i < 16; ++i) {
          const int vi = (off + 128 * (i >> 1) + ((i & 1) ? 96 : 0) + j) & 1023;
          acc += static_cast<int64_t>(v[vi]) * t.window[j + 32 * i];
        }
        const int64_t sum = (acc + (int64_t{1} << (kWindowShift - 1))) >> kWindowShift;
        const int64_t sample = std::clamp<int64_t>((sum + 8) >> 4, -32768, 32767);
        pcm[static_cast<size_t>((slot * 32 + j) * 2 + ch)] = static_cast<int16_t>(sample);
      }
    }
  }
}

}  // namespace

bool Mp2ParseHeader(std::span<const uint8_t> bytes, Mp2FrameHeader& header) {
  if (bytes.size() < 4 || bytes[0] != 0xFF || (bytes[1] & 0xFE) != 0xFC) return false;
  const int bitrate_index = bytes[2] >> 4;
  const int rate_index = (bytes[2] >> 2) & 3;
  if (bitrate_index < 1 || bitrate_index > 14 || rate_index > 2) return false;
  header.bitrate_kbps = kBitrates[bitrate_index];
  header.sample_rate = kSampleRates[rate_index];
  header.padding = (bytes[2] >> 1) & 1;
  header.mode = bytes[3] >> 6;
  header.mode_extension = (bytes[3] >> 4) & 3;
  header.has_crc = (bytes[1] & 1) == 0;
  header.length = static_cast<size_t>(144000 * header.bitrate_kbps / header.sample_rate + header.padding);
  return true;
}

void Mp2DecoderInit(Mp2Decoder& decoder) {
  Tables();  // built before the first state is handed out
  std::memset(decoder.v, 0, sizeof decoder.v);
  decoder.v_offset = 0;
  decoder.magic = kMp2Magic;
}

size_t Mp2DecodeFrame(Mp2Decoder& decoder, std::span<const uint8_t> src,
                      std::span<int16_t, kMp2FrameValues> pcm) {
  Mp2FrameHeader h;
  if (decoder.magic != kMp2Magic || !Mp2ParseHeader(src, h) || h.length > src.size()) return 0;

  BitReader bits(src.first(h.length));
  bits.Skip(32);
  if (h.has_crc) bits.Skip(16);  // taken on trust, not checked

  const int channels = h.mode == kMp2SingleChannel ? 1 : 2;
  const mp2::AllocTable& table = mp2::SelectAllocTable(h.sample_rate, h.bitrate_kbps / channels);
  int bound = h.mode == kMp2JointStereo ? (h.mode_extension + 1) * 4 : 32;
  if (channels == 1 || bound > table.sblimit) bound = table.sblimit;

  FrameData f{};
  ReadAllocations(bits, table, channels, bound, f);
  ReadScaleFactors(bits, table.sblimit, channels, f);
  ReadSamples(bits, table.sblimit, channels, bound, f);
  if (channels == 1) std::memcpy(f.samples[1], f.samples[0], sizeof f.samples[0]);

  Synthesise(decoder, f, pcm);
  return h.length;
}

}  // namespace ah_mm
