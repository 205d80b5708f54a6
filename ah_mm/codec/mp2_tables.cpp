// Layer II tables: quantisation classes, bit-allocation tables, scale factors, the matrixing
// coefficients and the synthesis window.
#include "mp2_tables.h"

#include <cmath>
#include <numbers>

namespace ah_mm::mp2 {

// Steps: 3, 5, 7, 9, 15, 31, … 65535 (indices 0 … 16).
const QuantClass kQuantClasses[17] = {
    {3, 5, true},      {5, 7, true},      {7, 3, false},     {9, 10, true},   {15, 4, false},
    {31, 5, false},    {63, 6, false},    {127, 7, false},   {255, 8, false}, {511, 9, false},
    {1023, 10, false}, {2047, 11, false}, {4095, 12, false}, {8191, 13, false},
    {16383, 14, false}, {32767, 15, false}, {65535, 16, false}};

namespace {

// Class lists by kind of subband (indices into kQuantClasses).
constexpr int8_t kLowWide[15] = {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Each list has 2^nbal − 1 entries for the rows that use it: 15 for nbal 4, 7 for nbal 3 and 3 for
// nbal 2.
constexpr int8_t kMidWide[15] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16};
constexpr int8_t kHighWide[7] = {0, 1, 2, 3, 4, 5, 16};
constexpr int8_t kTopWide[3] = {0, 1, 16};
constexpr int8_t kLowNarrow[15] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr int8_t kHighNarrow[7] = {0, 1, 3, 4, 5, 6, 7};

// Allocation a selects classes[a − 1]. For example, in kA an allocation of 3 picks kLowWide[2],
// which is class 4: 15 steps in 4 bits, ungrouped.
constexpr AllocRow kA = {4, kLowWide};
constexpr AllocRow kB = {4, kMidWide};
constexpr AllocRow kC = {3, kHighWide};
constexpr AllocRow kD = {2, kTopWide};
constexpr AllocRow kE = {4, kLowNarrow};
constexpr AllocRow kF = {3, kHighNarrow};

// Higher bit rates: 27 or 30 subbands.
constexpr AllocRow kWideRows[30] = {kA, kA, kA, kB, kB, kB, kB, kB, kB, kB, kB, kC, kC, kC, kC,
                                    kC, kC, kC, kC, kC, kC, kC, kC, kD, kD, kD, kD, kD, kD, kD};
// Low bit rates: 8 or 12 subbands.
constexpr AllocRow kNarrowRows[12] = {kE, kE, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF};

// kTable27 and kTable30 share kWideRows, and sblimit sets how many rows are read. So kTable27
// stops after row 26, and kTable8 reads only the first eight kNarrowRows.
constexpr AllocTable kTable27 = {27, kWideRows};
constexpr AllocTable kTable30 = {30, kWideRows};
constexpr AllocTable kTable8 = {8, kNarrowRows};
constexpr AllocTable kTable12 = {12, kNarrowRows};

// First half (0 … 256) of the symmetric 512-tap prototype filter, in units of 2^-16.
constexpr int32_t kPrototypeHalf[257] = {
    0,      -1,     -1,     -1,     -1,     -1,     -1,     -2,     -2,     -2,     -2,
    -3,     -3,     -4,     -4,     -5,     -5,     -6,     -7,     -7,     -8,     -9,
    -10,    -11,    -13,    -14,    -16,    -17,    -19,    -21,    -24,    -26,    -29,
    -31,    -35,    -38,    -41,    -45,    -49,    -53,    -58,    -63,    -68,    -73,
    -79,    -85,    -91,    -97,    -104,   -111,   -117,   -125,   -132,   -139,   -147,
    -154,   -161,   -169,   -176,   -183,   -190,   -196,   -202,   -208,   -213,   -218,
    -222,   -225,   -227,   -228,   -228,   -227,   -224,   -221,   -215,   -208,   -200,
    -189,   -177,   -163,   -146,   -127,   -106,   -83,    -57,    -29,    2,      36,
    72,     111,    153,    197,    244,    294,    347,    401,    459,    519,    581,
    645,    711,    779,    848,    919,    991,    1064,   1137,   1210,   1283,   1356,
    1428,   1498,   1567,   1634,   1698,   1759,   1817,   1870,   1919,   1962,   2001,
    2032,   2057,   2075,   2085,   2087,   2080,   2063,   2037,   2000,   1952,   1893,
    1822,   1739,   1644,   1535,   1414,   1280,   1131,   970,    794,    605,    402,
    185,    -45,    -288,   -545,   -814,   -1095,  -1388,  -1692,  -2006,  -2330,  -2663,
    -3004,  -3351,  -3705,  -4063,  -4425,  -4788,  -5153,  -5517,  -5879,  -6237,  -6589,
    -6935,  -7271,  -7597,  -7910,  -8209,  -8491,  -8755,  -8998,  -9219,  -9416,  -9585,
    -9727,  -9838,  -9916,  -9959,  -9966,  -9935,  -9863,  -9750,  -9592,  -9389,  -9139,
    -8840,  -8492,  -8092,  -7640,  -7134,  -6574,  -5959,  -5288,  -4561,  -3776,  -2935,
    -2037,  -1082,  -70,    998,    2122,   3300,   4533,   5818,   7154,   8540,   9975,
    11455,  12980,  14548,  16155,  17799,  19478,  21189,  22929,  24694,  26482,  28289,
    30112,  31947,  33791,  35640,  37489,  39336,  41176,  43006,  44821,  46617,  48390,
    50137,  51853,  53534,  55178,  56778,  58333,  59838,  61289,  62684,  64019,  65290,
    66494,  67629,  68692,  69679,  70590,  71420,  72169,  72835,  73415,  73908,  74313,
    74630,  74856,  74992,  75038};

// Fills every table from closed-form values and the prototype half. Tables() calls it once and
// keeps the result.
SynthesisTables BuildTables() {
  SynthesisTables t{};
  for (int i = 0; i < 64; ++i)
    for (int k = 0; k < 32; ++k) {
      // At i = 0, k = 0 this is cos(π/4) ≈ 0.70711, which becomes 11585 after scaling by 2^14 and
      // truncating.
      const double c = std::cos((16 + i) * (2 * k + 1) * std::numbers::pi / 64.0);
      t.matrix[i][k] = static_cast<int32_t>(std::ldexp(c, kMatrixBits));  // towards zero
    }
  // The window is the prototype filter with every other block of 64 taps negated.
  for (int i = 0; i < 512; ++i) {
    // Taps past the middle mirror the first half: tap 300 reads kPrototypeHalf[212] and tap 511
    // reads kPrototypeHalf[1]. Blocks 1, 3, 5 and 7 (taps 64–127, 192–255, 320–383, 448–511) are
    // negated.
    const int32_t h = kPrototypeHalf[i <= 256 ? i : 512 - i];
    t.window[i] = ((i / 64) % 2) ? -h : h;
  }
  // The distinct rows are stored transposed, so for each column k the 16 coefficients of all even
  // (or all odd) rows lie next to each other.
  for (int n = 0; n < 16; ++n)
    for (int k = 0; k < 16; ++k) {
      t.even_rows[k][n] = t.matrix[EvenRow(n)][k];
      t.odd_rows[k][n] = t.matrix[OddRow(n)][k];
    }
  // Index 0 gives 2, which is 2^29 in these units, and every third index halves it: index 3 gives
  // 2^28.
  for (int i = 0; i < 64; ++i)
    t.scale_factor[i] = std::llround(std::ldexp(std::exp2(1.0 - i / 3.0), 28));
  // Each entry is the scale factor times 2^40, divided by the class's step count. Class 0 (3
  // steps) at index 0 gives 2^41 / 3, rounded to 733007751851.
  for (int c = 0; c < 17; ++c)
    for (int i = 0; i < 64; ++i)
      t.dequant[c][i] = std::llround(std::ldexp(std::exp2(1.0 - i / 3.0), 20 + kDequantBits) / kQuantClasses[c].steps);
  return t;
}

}  // namespace

// Examples: 48000 Hz at 112 kbps per channel, or 44100 Hz at 64, gives kTable27. 44100 Hz at 96
// gives kTable30. 44100 Hz at 48 gives kTable8, and 32000 Hz at 48 gives kTable12.
const AllocTable& SelectAllocTable(int sample_rate, int kbps_per_channel) {
  if (kbps_per_channel >= 56 && (sample_rate == 48000 || kbps_per_channel <= 80)) return kTable27;
  if (kbps_per_channel >= 96) return kTable30;  // 44100 and 32000 Hz
  if (sample_rate != 32000) return kTable8;
  return kTable12;
}

// Because this is a function-local static, BuildTables runs only on the first call, and concurrent
// first callers wait for it to finish.
const SynthesisTables& Tables() {
  static const SynthesisTables tables = BuildTables();
  return tables;
}

}  // namespace ah_mm::mp2
