/*
 * Turns decoded stereo 16-bit audio into one-byte column codes. OverviewCompute reads one-second
 * blocks from the stream and feeds them to OverviewColumns, which keeps the largest high-byte
 * magnitude of each column and maps it through OverviewCode when the column's byte count is
 * reached.
 */
#include "ah_mm/handler/overview.h"

#include <vector>

#include "ah_mm/codec_chain.h"

namespace ah_mm {

int OverviewCode(int peak) {
  static constexpr struct {
    int least;
    int code;
  } kSteps[] = {{204, 240}, {144, 224}, {102, 208}, {73, 192}, {51, 176}, {37, 160}, {26, 144}, {19, 128},
                {13, 112},  {10, 96},   {7, 80},    {6, 64},   {4, 48},   {3, 32},   {2, 16}};
  // The steps are checked from the top and the first threshold at or below the peak wins: 100
  // gives 192, 1 gives 0.
  for (const auto& step : kSteps)
    if (peak >= step.least) return step.code;
  return 0;
}

bool OverviewColumns::Take(std::span<const uint8_t> bytes, const std::function<bool(uint8_t)>& emit) {
  for (const uint8_t byte : bytes) {
    // Bytes alternate low then high, starting low, so only the high byte of each sample is
    // measured; the state carries across calls, so blocks may split a sample.
    if (odd_) {
      const int high = static_cast<int8_t>(byte);
      // −128 has no positive counterpart in a byte and is left out.
      if (high != -128 && (high < 0 ? -high : high) > peak_) peak_ = high < 0 ? -high : high;
    }
    odd_ = !odd_;
    if (++in_column_ == column_bytes_) {
      const uint8_t code = static_cast<uint8_t>(OverviewCode(peak_));
      in_column_ = 0;
      peak_ = 0;
      if (!emit(code)) return false;
    }
  }
  return true;
}

bool OverviewCompute(AudioStream& stream, int rate, int column_ms, const std::function<bool(uint8_t)>& emit) {
  const int64_t block_bytes = int64_t{rate} * 4;
  // rate × 4 is one second of stereo 16-bit audio; these bounds accept rates from 250 to 75000.
  if (block_bytes < 1000 || block_bytes > 300000) return false;
  if (column_ms < 20) column_ms = 1000;
  // 44100 Hz with 100 ms columns gives 176400 × 100 / 1000 = 17640 bytes per column.
  OverviewColumns columns(block_bytes * column_ms / 1000);
  std::vector<uint8_t> block(static_cast<size_t>(block_bytes));
  for (;;) {
    const int got = CodecStreamRead(stream, block);
    if (got < 1) break;
    if (!columns.Take(std::span<const uint8_t>(block.data(), static_cast<size_t>(got)), emit)) break;
  }
  // True after a stop by `emit` as well as at the end of the stream; a last partial column yields
  // no code.
  return true;
}

}  // namespace ah_mm
