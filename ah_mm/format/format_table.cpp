// The offered-format table and the format-step request.
#include "ah_mm/format_table.h"

#include <strings.h>

#include <cstring>

#include "audio_log.h"

namespace ah_mm {

namespace {

// Rows must stay sorted by name without regard to case, then by rate, then by channel count,
// because StepFormatIn's search depends on that order. The row whose enabled field is -1 ends the
// table, and rows with 0 are passed over.
constexpr FormatEntry kOfferedFormats[] = {
    {1, "MP3  32K", 32000, 2, 160, 10, 80},     {1, "MP3  48K", 32000, 2, 107, 10, 80},
    {1, "MP3  64K", 32000, 2, 80, 10, 80},      {1, "MP3  64K", 44100, 2, 110, 10, 80},
    {1, "MP3 128K", 32000, 2, 40, 10, 80},      {1, "MP3 128K", 44100, 2, 55, 10, 80},
    {1, "MP3 192K", 32000, 2, 2667, 1000, 80},  {1, "MP3 192K", 44100, 2, 3675, 1000, 80},
    {1, "MPEG2  32K", 32000, 1, 160, 10, 80},   {1, "MPEG2  32K", 32000, 2, 160, 10, 80},
    {1, "MPEG2  48K", 32000, 2, 107, 10, 80},   {1, "MPEG2  56K", 32000, 2, 91, 10, 80},
    {1, "MPEG2  64K", 32000, 2, 80, 10, 80},    {1, "MPEG2  80K", 32000, 2, 64, 10, 80},
    {1, "MPEG2  96K", 32000, 2, 53, 10, 80},    {1, "MPEG2 112K", 32000, 2, 46, 10, 80},
    {1, "MPEG2 128K", 32000, 2, 40, 10, 80},    {1, "PCM 16Bit", 8000, 2, 1, 1, 1},
    {1, "PCM 16Bit", 11025, 2, 1, 1, 1},        {1, "PCM 16Bit", 16000, 2, 1, 1, 1},
    {1, "PCM 16Bit", 22050, 2, 1, 1, 1},        {1, "PCM 16Bit", 32000, 1, 1, 1, 1},
    {1, "PCM 16Bit", 32000, 2, 1, 1, 1},        {1, "PCM 16Bit", 44100, 2, 1, 1, 1},
    {1, "PCM 16Bit", 48000, 2, 1, 1, 1},        {1, "PCM LOG", 32000, 1, 2, 1, 0},
    {1, "PCM LOG", 32000, 2, 2, 1, 0},          {1, "PCM LOG", 44100, 1, 2, 1, 0},
    {1, "PCM LOG", 44100, 2, 2, 1, 0},          {1, "PCM LOG", 48000, 1, 2, 1, 0},
    {1, "PCM LOG", 48000, 2, 2, 1, 0},          {-1, "", 0, 0, 0, 0, 0},
};

// Compares no further than the width of a row's name field, ignoring case.
int CompareNames(const char* a, const char* b) { return strncasecmp(a, b, sizeof FormatEntry::name); }

}  // namespace

std::span<const FormatEntry> OfferedFormats() { return kOfferedFormats; }

int StepFormat(FormatDescriptor& descriptor, int step_bits) {
  return StepFormatIn(OfferedFormats(), descriptor, step_bits);
}

int StepFormatIn(std::span<const FormatEntry> table, FormatDescriptor& d, int step_bits) {
  size_t rows = 0;
  while (rows < table.size() && table[rows].enabled != -1) ++rows;
  // An empty table returns 0 and leaves the descriptor untouched.
  if (rows == 0) return 0;
  // Forces a terminator into the caller's name, so a full unterminated name loses its last byte
  // before it is compared.
  d.name[sizeof d.name - 1] = '\0';

  // The first enabled row whose name is not below the given one; among the rows of the given
  // name, the first whose rate is not below the given rate; among those of that rate too, the
  // first whose channel count is not below.
  size_t i = 0;
  while (i < rows && (table[i].enabled == 0 || CompareNames(table[i].name, d.name) < 0)) ++i;
  const auto same_name = [&](size_t at) { return at < rows && CompareNames(table[at].name, d.name) == 0; };
  int result = 0;
  // The flags record the first key that found no exact row; the keys after it are not checked.
  if (!same_name(i)) {
    result |= kFormatNameDiffers;
  } else {
    while (same_name(i) && table[i].rate < d.rate) ++i;
    if (!same_name(i) || table[i].rate != d.rate) {
      result |= kFormatRateDiffers;
    } else {
      while (same_name(i) && table[i].rate == d.rate && table[i].channels < d.channels) ++i;
      if (!same_name(i) || table[i].rate != d.rate || table[i].channels != d.channels)
        result |= kFormatChannelsDiffers;
    }
  }

  // With the offered table, "MP3  64K" at 48000 Hz passes the 44100 Hz row and reaches "MP3 128K".
  // That sets the rate flag and steps back to the "MP3  64K" 44100 row. A name below every row
  // gives row 0, and a name above every row gives the last row.
  if (result != 0) {
    // No exact row: the one before the row reached.
    i = i > 0 ? i - 1 : 0;
  } else if (step_bits & kFormatStepNext) {
    result |= kFormatMovedNext;
    // A step past the last row stays on that row but still reports the move.
    i = i + 1 < rows ? i + 1 : rows - 1;
  } else if (step_bits & kFormatStepPrevious) {
    if (i == 0)
      result |= kFormatAtFirst;
    else
      --i;
  }
  while (i > 0 && table[i].enabled == 0) --i;

  // Disabled rows have been skipped backward by now, which can stop at row 0 even when row 0 is
  // disabled. This row's values then overwrite the caller's descriptor.
  const FormatEntry& row = table[i];
  d.rate = row.rate;
  d.channels = row.channels;
  d.divisor = row.divisor;
  d.multiplier = row.multiplier;
  std::memcpy(d.name, row.name, sizeof d.name);
  AudioDebug("format %x %s\n", result, d.name);
  return result;
}

}  // namespace ah_mm
