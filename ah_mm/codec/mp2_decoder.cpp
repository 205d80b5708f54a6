// MPEG-1 Audio Layer II frame decoding: bit allocation, scale factors, requantisation and the
// polyphase synthesis filter bank, all in integer arithmetic.
#include "ah_mm/mp2_decoder.h"

#include <algorithm>
#include <cstring>

#include "mp2_tables.h"

// The synthesis loops are built for the processor's vector units where that pays.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define MP2_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MP2_VECTOR_CLONES
#endif

namespace ah_mm {

namespace {

using mp2::kQuantClasses;
using mp2::Tables;

constexpr int kBitrates[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr int kSampleRates[3] = {44100, 48000, 32000};

// Subband samples carry 20 fractional bits; the window 16; the output sum 19 (16 × PCM).
constexpr int kSampleBits = 20;
constexpr int kWindowShift = kSampleBits + 16 - 19;

// Reads big-endian bit fields (at most 16 bits each) of one frame; reads past its end give
// zero bits.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  int Read(int count) {
    const size_t byte = pos_ >> 3;
    uint32_t word = 0;
    if (byte + 3 < bytes_.size()) {
      word = (uint32_t{bytes_[byte]} << 24) | (uint32_t{bytes_[byte + 1]} << 16) | (uint32_t{bytes_[byte + 2]} << 8) |
             bytes_[byte + 3];
    } else {
      for (size_t i = 0; i < 4; ++i) word = (word << 8) | (byte + i < bytes_.size() ? bytes_[byte + i] : 0);
    }
    const int shift = 32 - static_cast<int>(pos_ & 7) - count;
    pos_ += static_cast<size_t>(count);
    return count == 0 ? 0 : static_cast<int>((word >> shift) & ((1u << count) - 1));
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
int32_t Dequantise(int code, int class_index, int steps, int scf_index, const mp2::SynthesisTables& t) {
  const int64_t numerator = 2 * static_cast<int64_t>(code) - steps + 1;
  const int64_t product = numerator * t.dequant[static_cast<size_t>(class_index)][static_cast<size_t>(scf_index)];
  return static_cast<int32_t>((product + (int64_t{1} << (mp2::kDequantBits - 1))) >> mp2::kDequantBits);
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
  const mp2::SynthesisTables& t = Tables();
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
            f.samples[out][gr * 3 + j][sb] = Dequantise(codes[j], f.alloc[ch][sb] - 1, cls.steps, f.scf[out][sb][part], t);
      }
    }
  }
}

int32_t RoundMatrix(int64_t acc) {
  return static_cast<int32_t>((acc + (int64_t{1} << (mp2::kMatrixBits - 1))) >> mp2::kMatrixBits);
}

// Matrixing of one slot into the 64 new history values, through the matrix's symmetries: 32
// distinct rows of 16 folded columns instead of 64 rows of 32, with the same sums.
MP2_VECTOR_CLONES void Matrix(const mp2::SynthesisTables& t, const int32_t* s, int32_t* v) {
  int32_t sum[16], difference[16];
  for (int k = 0; k < 16; ++k) {
    sum[k] = s[k] + s[31 - k];
    difference[k] = s[k] - s[31 - k];
  }
  int64_t even[16] = {}, odd[16] = {};
  for (int k = 0; k < 16; ++k) {
    const int64_t a = sum[k], b = difference[k];
    for (int n = 0; n < 16; ++n) {
      even[n] += a * t.even_rows[static_cast<size_t>(k)][static_cast<size_t>(n)];
      odd[n] += b * t.odd_rows[static_cast<size_t>(k)][static_cast<size_t>(n)];
    }
  }
  int64_t row[64];
  for (int n = 0; n < 16; ++n) {
    row[mp2::EvenRow(n)] = even[n];
    row[mp2::OddRow(n)] = odd[n];
  }
  // Rows 17 … 32 are rows 15 … 0 negated, row 16 is zero; rows 49 … 63 repeat rows 47 … 33.
  for (int i = 0; i <= 15; ++i) v[i] = RoundMatrix(row[i]);
  v[16] = 0;
  for (int i = 17; i <= 32; ++i) v[i] = RoundMatrix(-row[32 - i]);
  for (int i = 33; i <= 48; ++i) v[i] = RoundMatrix(row[i]);
  for (int i = 49; i < 64; ++i) v[i] = v[96 - i];
}

// Windowing of one slot: each output sample sums 16 history values under the window.
MP2_VECTOR_CLONES void Window(const mp2::SynthesisTables& t, const int32_t* v, int off, int16_t* pcm) {
  // A 32-value run of the history never wraps: offsets are multiples of 32.
  const int32_t* runs[16];
  for (int i = 0; i < 16; ++i) runs[i] = v + ((off + 128 * (i >> 1) + ((i & 1) ? 96 : 0)) & 1023);
  // Eight outputs at a time, their sums held in registers across the 16 taps.
  for (int j0 = 0; j0 < 32; j0 += 8) {
    int64_t acc[8] = {};
    for (int i = 0; i < 16; ++i) {
      const int32_t* run = runs[i] + j0;
      const int32_t* w = t.window.data() + 32 * i + j0;
      for (int j = 0; j < 8; ++j) acc[j] += static_cast<int64_t>(run[j]) * w[j];
    }
    for (int j = 0; j < 8; ++j) {
      const int64_t sum = (acc[j] + (int64_t{1} << (kWindowShift - 1))) >> kWindowShift;
      pcm[2 * (j0 + j)] = static_cast<int16_t>(std::clamp<int64_t>((sum + 8) >> 4, -32768, 32767));
    }
  }
}

void Synthesise(Mp2Decoder& d, const FrameData& f, std::span<int16_t, kMp2FrameValues> pcm) {
  const mp2::SynthesisTables& t = Tables();
  for (int slot = 0; slot < 36; ++slot) {
    d.v_offset = (d.v_offset - 64) & 1023;
    const int off = d.v_offset;
    for (int ch = 0; ch < 2; ++ch) {
      Matrix(t, f.samples[ch][slot], d.v[ch] + off);
      Window(t, d.v[ch], off, pcm.data() + slot * 64 + ch);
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
