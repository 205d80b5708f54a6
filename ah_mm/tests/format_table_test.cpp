// The offered-format table and the format-step request.
#include <gtest/gtest.h>

#include <cstdlib>

#include <cstring>
#include <string>

#include "ah_mm/format_table.h"
#include "yaro/console.h"

namespace ah_mm {
namespace {

// These tests read the handler's debug lines about each file, which are printed only when asked for.
[[maybe_unused]] const bool kDebugLines = setenv(YARO_DEBUG_ENV, "1", 1) == 0;

// Zero-initialised, and at most size − 1 characters copied, so the name stays terminated.
FormatDescriptor Descriptor(const char* name, int rate, int channels) {
  FormatDescriptor d{};
  std::strncpy(d.name, name, sizeof d.name - 1);
  d.rate = rate;
  d.channels = channels;
  return d;
}

// Also checks that StepFormatIn printed exactly one debug line, with the result in hex and the
// name after the step. That line appears only because the debug variable is set above.
int Step(FormatDescriptor& d, int bits, std::span<const FormatEntry> table = OfferedFormats()) {
  testing::internal::CaptureStdout();
  const int result = StepFormatIn(table, d, bits);
  const std::string log = testing::internal::GetCapturedStdout();
  char expected[64];
  std::snprintf(expected, sizeof expected, "format %x %s\n", result, d.name);
  EXPECT_EQ(log, expected);
  return result;
}

TEST(FormatTable, RowsAndEnd) {
  const std::span<const FormatEntry> rows = OfferedFormats();
  // 32 rows, the last being the end marker with enabled −1.
  ASSERT_EQ(rows.size(), 32u);
  EXPECT_EQ(rows.back().enabled, -1);
  EXPECT_STREQ(rows[0].name, "MP3  32K");
  EXPECT_STREQ(rows[16].name, "MPEG2 128K");
  EXPECT_EQ(rows[7].divisor, 3675);
  EXPECT_EQ(rows[7].multiplier, 1000);
  EXPECT_STREQ(rows[30].name, "PCM LOG");
  EXPECT_EQ(rows[30].rate, 48000);
}

TEST(FormatTable, Steps) {
  struct Case {
    const char* what;
    const char* name;
    int rate;
    int channels;
    int step;
    int result;
    const char* out_name;
    int out_rate;
    int out_channels;
    int out_divisor;
  };
  // The result bits seen here are 0x04 for a step before the first row, 0x08 for a step forward,
  // 0x10 for an unknown name, 0x20 for a rate no row of the name has, and 0x40 for too few
  // channels. An unknown name lands on the row below it, as "ZZZ" lands on the last row and "AAA"
  // on the first.
  const Case cases[] = {
      {"exact, stay", "PCM 16Bit", 32000, 2, 0, 0, "PCM 16Bit", 32000, 2, 1},
      {"exact, next", "PCM LOG", 44100, 2, kFormatStepNext, 0x08, "PCM LOG", 48000, 1, 2},
      {"exact, previous", "MP3  48K", 32000, 2, kFormatStepPrevious, 0, "MP3  32K", 32000, 2, 160},
      {"first row, previous", "MP3  32K", 32000, 2, kFormatStepPrevious, 0x04, "MP3  32K", 32000, 2, 160},
      {"last row, next", "PCM LOG", 48000, 2, kFormatStepNext, 0x08, "PCM LOG", 48000, 2, 2},
      {"next across names", "MPEG2 128K", 32000, 2, kFormatStepNext, 0x08, "PCM 16Bit", 8000, 2, 1},
      {"unknown name: the row below", "MP3  50K", 44100, 2, kFormatStepNext, 0x10, "MP3  48K", 32000, 2, 107},
      {"name in any case, rate between rows", "pcm log", 40000, 2, 0, 0x20, "PCM LOG", 32000, 2, 2},
      {"rate above every row of the name", "PCM 16Bit", 96000, 2, 0, 0x20, "PCM 16Bit", 48000, 2, 1},
      {"fewer channels than the row", "PCM 16Bit", 22050, 1, 0, 0x40, "PCM 16Bit", 16000, 2, 1},
      {"name above every row", "ZZZ", 44100, 2, 0, 0x10, "PCM LOG", 48000, 2, 2},
      {"name below every row", "AAA", 44100, 2, 0, 0x10, "MP3  32K", 32000, 2, 160},
  };
  for (const Case& c : cases) {
    FormatDescriptor d = Descriptor(c.name, c.rate, c.channels);
    EXPECT_EQ(Step(d, c.step), c.result) << c.what;
    EXPECT_STREQ(d.name, c.out_name) << c.what;
    EXPECT_EQ(d.rate, c.out_rate) << c.what;
    EXPECT_EQ(d.channels, c.out_channels) << c.what;
    EXPECT_EQ(d.divisor, c.out_divisor) << c.what;
  }
}

TEST(FormatTable, DisabledRowsAreSkipped) {
  // Rows with enabled 0 are not matched, so "B" acts as an unknown name and lands on "A" with
  // 0x10.
  const FormatEntry table[] = {{1, "A", 1, 1, 1, 1, 0},
                               {0, "B", 1, 1, 1, 1, 0},
                               {1, "C", 1, 1, 1, 1, 0},
                               {-1, "", 0, 0, 0, 0, 0}};
  FormatDescriptor d = Descriptor("B", 1, 1);
  EXPECT_EQ(Step(d, 0, table), 0x10);
  EXPECT_STREQ(d.name, "A");
  d = Descriptor("A", 1, 1);
  EXPECT_EQ(Step(d, kFormatStepNext, table), 0x08);
  EXPECT_STREQ(d.name, "A") << "the disabled row is stepped over backwards";
}

}  // namespace
}  // namespace ah_mm
