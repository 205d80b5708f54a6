// The formats the handler offers for new recordings, and stepping through them.
#pragma once
#include <cstdint>
#include <span>

namespace ah_mm {

struct FormatEntry {
  int enabled;  // 1 offered, 0 skipped, −1 ends the table
  char name[16];
  int rate;
  int channels;
  int divisor;
  int multiplier;
  int tag;  // wave format tag of the recording
};

// The rows in order, ending with the row whose flag is −1.
std::span<const FormatEntry> OfferedFormats();

// A format as a client names it: name, rate and channels in; the chosen row's values out.
struct FormatDescriptor {
  char name[16];
  int rate;
  int channels;
  int divisor;
  int multiplier;
};

// Step bits.
constexpr int kFormatStepNext = 1;
constexpr int kFormatStepPrevious = 2;
// Result bits.
constexpr int kFormatAtFirst = 0x04;
constexpr int kFormatMovedNext = 0x08;
constexpr int kFormatNameDiffers = 0x10;
constexpr int kFormatRateDiffers = 0x20;
constexpr int kFormatChannelsDiffers = 0x40;

// Finds the descriptor's row (or the row before the nearest one above it), steps by the step
// bits when it matched exactly, and rewrites the descriptor with the row. Returns the result
// bits.
int StepFormat(FormatDescriptor& descriptor, int step_bits);
int StepFormatIn(std::span<const FormatEntry> table, FormatDescriptor& descriptor, int step_bits);

}  // namespace ah_mm
