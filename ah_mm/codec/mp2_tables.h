// Constant tables of the Layer II decoder, built once for the whole handler.
#pragma once
#include <array>
#include <cstdint>

namespace ah_mm::mp2 {

// Quantisation class: number of steps, bits per code word, and whether three samples share
// one code word.
struct QuantClass {
  int steps;
  int bits;
  bool grouped;
};

// One subband's row of a bit-allocation table: width of its allocation field and the class of
// each non-zero allocation (index 1 … 2^nbal − 1).
struct AllocRow {
  int nbal;
  const int8_t* classes;  // 2^nbal − 1 entries
};

struct AllocTable {
  int sblimit;
  const AllocRow* rows;
};

extern const QuantClass kQuantClasses[17];

// Picks the allocation table for a frame from its sample rate and bit rate per channel.
const AllocTable& SelectAllocTable(int sample_rate, int kbps_per_channel);

// Precision of the matrixing coefficients, in fractional bits. Eight bits would cap the
// decoded output at about 50 dB signal-to-noise; 14 keep it at the 16-bit output's own limit.
constexpr int kMatrixBits = 14;

// Bits of the requantisation factors below (scale factor ÷ steps, in sample units).
constexpr int kDequantBits = 20;

struct SynthesisTables {
  std::array<std::array<int32_t, 32>, 64> matrix;  // cos((16 + i)(2k + 1)π/64), scaled
  // The matrix has only 32 distinct rows (0 … 15 and 33 … 48; the others are copies or
  // negations), and row i takes column 31 − k as (−1)^i × column k. The distinct rows' first
  // 16 columns, column-major, split by row parity: even rows 0, 2 … 14, 34 … 48, odd rows
  // 1 … 15, 33 … 47.
  std::array<std::array<int32_t, 16>, 16> even_rows;  // [k][row]
  std::array<std::array<int32_t, 16>, 16> odd_rows;   // [k][row]
  std::array<int32_t, 512> window;                 // synthesis window, units of 2^-16
  std::array<int64_t, 64> scale_factor;            // 2^(1 − i/3), units of 2^-28
  // scale factor ÷ steps for each quantisation class, in units of 2^-(20 + kDequantBits).
  std::array<std::array<int64_t, 64>, 17> dequant;
};

// The distinct matrix row at position n of even_rows / odd_rows.
constexpr int EvenRow(int n) { return n < 8 ? 2 * n : 34 + 2 * (n - 8); }
constexpr int OddRow(int n) { return n < 8 ? 2 * n + 1 : 33 + 2 * (n - 8); }

// Built on first use (thread-safe); the same tables serve every decoder state.
const SynthesisTables& Tables();

}  // namespace ah_mm::mp2
