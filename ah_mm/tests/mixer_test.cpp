// The handler's mixer table over the virtual mixer and a card of its own: the listing, lines
// found by the names command media give, hardware meters accumulated as the cards read them,
// and the volume a command-media level sets.
#include <gtest/gtest.h>

#include <climits>

#include "ah_mm/device/mixer.h"
#include "ah_mm/handler/mixers.h"
#include "testsupport/temp_dir.h"

namespace ah_mm {
namespace {

// A card whose meters read fixed values.
class FixedMeterMixer final : public Mixer {
 public:
  // The one line carries a peak flag and a single peak-meter control, and `source` adds the source
  // flag, which decides whether the table sums this card's reading into the play totals (source)
  // or the record totals (otherwise).
  FixedMeterMixer(int manufacturer, int left, int right, bool source) : manufacturer_(manufacturer), reading_{left, right} {
    MixerLine line;
    line.name = "Meter";
    line.flags = (source ? kMixerLineSource : 0) | kMixerLinePeak;
    line.peak = 0;
    line.controls.push_back({MixerControlType::kPeakMeter, "Peak", 0});
    lines_.push_back(line);
  }
  const std::string& Name() const override { return name_; }
  int Manufacturer() const override { return manufacturer_; }
  const std::vector<MixerLine>& Lines() const override { return lines_; }
  bool SetMute(const MixerLine&, bool) override { return false; }
  bool SetVolume(const MixerLine&, int, int) override { return false; }
  // Answers every line with the fixed reading for the channel, so `channel` must be 0 or 1 to stay
  // inside `reading_`.
  bool Peak(const MixerLine&, int channel, int* value) override {
    *value = reading_[channel];
    return true;
  }

 private:
  std::string name_ = "Fixed";
  int manufacturer_;
  int reading_[2];
  std::vector<MixerLine> lines_;
};

TEST(MixerTableTest, TheListingNamesEveryLineAndControlOfTheVirtualMixer) {
  MixerTable table;
  table.Add(VirtualMixerOpen(nullptr, ""));
  const std::string listing = table.Listing();
  // Only the first line of the listing is compared whole; the rest is checked by the fragments
  // below, each matched exactly as written.
  EXPECT_EQ(listing.substr(0, listing.find('\n') + 1), "-----Mixer <Marvane Virtual Mixer>------\n");
  for (const char* expected : {"\nCONTROL:O: <Air> TYPE:4 TRAGET:4\nCONTROLTYPE_VOLUME: <Volume> 0\nCONTROLTYPE_MUTE: <Mute> 1\n",
                               "\nCONTROL:I: <Wave> TYPE:1008 TARGET:0\nCONTROLTYPE_VOLUME: <Volume> 2\nCONTROLTYPE_MUTE: <Mute> 3\n"
                               "CONTROLTYPE_PEAKMETER: <Peak> 4\n",
                               "\nCONTROL:I: <Line 4> TYPE:100a TARGET:0\n",
                               "\nCONTROL:O: <Record> TYPE:7 TRAGET:7\n"})
    EXPECT_NE(listing.find(expected), std::string::npos) << expected << "\nin\n" << listing;
  // Lines are found without regard to case; unknown or hostile names find nothing.
  EXPECT_TRUE(table.Find("marvane virtual MIXER", "line 2"));
  EXPECT_EQ(table.Find("Marvane Virtual Mixer", "Line 2").line->name, "Line 2");
  // Matching ignores case only: a trailing newline or space in either name finds nothing.
  for (const auto& [mixer, line] : {std::pair{"Marvane Virtual Mixer", "Line 9"}, {"Nothing", "Line 2"}, {"", ""},
                                    {"Marvane Virtual Mixer\n", "Line 2"}, {"Marvane Virtual Mixer", "Line 2 "}})
    EXPECT_FALSE(table.Find(mixer, line)) << mixer << "/" << line;
}

TEST(MixerTableTest, HardwareMetersAccumulateSourcesIntoPlayAndDestinationsIntoRecord) {
  struct Case {
    int manufacturer;
    int left, right;
    bool source;
    int play[2], record[2];
  };
  // Traced from the cases: for manufacturer 0 a reading is clamped to 16 bits and its size doubled
  // (1000 gives 2000, -2000 gives 4000, -100000 clamps to -32768 and gives 65536). For
  // manufacturer 31 it is taken minus 32768 and held to the signed 16-bit range, without doubling
  // (33268 gives 500, 0 gives -32768, 70000 gives 32767).
  const Case cases[] = {
      {0, 1000, -2000, true, {2000, 4000}, {0, 0}},
      {0, 1000, -2000, false, {0, 0}, {2000, 4000}},
      {0, 100000, -100000, true, {65534, 65536}, {0, 0}},  // clamped to a 16-bit reading first
      {31, 32768 + 500, 32768, true, {500, 0}, {0, 0}},    // read unsigned around 32768
      {31, 0, 70000, false, {0, 0}, {-32768, 32767}},
      {0, INT_MIN, INT_MAX, true, {65536, 65534}, {0, 0}},
  };
  for (const Case& c : cases) {
    MixerTable table;
    table.Add(std::make_unique<FixedMeterMixer>(c.manufacturer, c.left, c.right, c.source));
    table.Add(VirtualMixerOpen(nullptr, ""));  // meters without a card to read: nothing
    // Starting at -1 shows that `Meters` writes all four values, including the zeros of the side
    // no card reads.
    int play[2] = {-1, -1}, record[2] = {-1, -1};
    table.Meters(play, record);
    EXPECT_EQ(play[0], c.play[0]) << c.left;
    EXPECT_EQ(play[1], c.play[1]) << c.right;
    EXPECT_EQ(record[0], c.record[0]) << c.left;
    EXPECT_EQ(record[1], c.record[1]) << c.right;
  }
  // Two cards add up; the virtual card's meters read what it played.
  auto meters = std::make_shared<VirtualMeters>();
  // Interleaved stereo, two frames. The left peaks are 300 and -900 and the right peaks -700 and
  // 100, so the virtual card adds 2 × 900 and 2 × 700, doubled like the fixed card's 10 and 20.
  const int16_t played[] = {300, -700, -900, 100};
  MetersTake(meters->play, played, 4, 2);
  MixerTable table;
  table.Add(std::make_unique<FixedMeterMixer>(0, 10, 20, true));
  table.Add(VirtualMixerOpen(meters, ""));
  int play[2], record[2];
  table.Meters(play, record);
  EXPECT_EQ(play[0], 20 + 1800);
  EXPECT_EQ(play[1], 40 + 1400);
}

TEST(MixerTableTest, CommandVolumeFallsAboutOneDbAStepBelow6Db) {
  // 65535 at 6 dB and above. Each dB below drops by a factor of about 0.89, as 58367/65535 shows,
  // and the volume reaches 0 by -47. INT_MAX and INT_MIN check that the extremes map without
  // overflow.
  const std::pair<int, int> cases[] = {{INT_MAX, 65535}, {7, 65535}, {6, 65535}, {5, 58367}, {4, 51983},
                                       {-47, 0}, {-100, 0}, {INT_MIN, 0}};
  for (const auto& [db, value] : cases) EXPECT_EQ(CommandVolume(db), value) << db;
  EXPECT_GT(CommandVolume(-46), 0);
  // The added `(db >= 6)` lets 6 and 7 dB be equal, since both give 65535; below 6 dB each step
  // must strictly raise the value.
  for (int db = -46; db < 7; ++db) EXPECT_LT(CommandVolume(db), CommandVolume(db + 1) + (db >= 6)) << db;
}

TEST(MixerTableTest, TheVirtualMixerLogsEveryControlChange) {
  testsupport::TempDir dir("ah-mm-mixer");
  const auto log = dir.path() / "mixer.log";
  {
    MixerTable table;
    table.Add(VirtualMixerOpen(nullptr, log.string()));
    const MixerLineRef line = table.Find("Marvane Virtual Mixer", "Line 1");
    ASSERT_TRUE(line);
    EXPECT_TRUE(line.mixer->SetMute(*line.line, false));
    // 70000 is logged as 65535; the refused channel-2 change and the refused Record mute add no
    // line.
    EXPECT_TRUE(line.mixer->SetVolume(*line.line, 1, 70000));
    EXPECT_FALSE(line.mixer->SetVolume(*line.line, 2, 5));
    const MixerLineRef record = table.Find("Marvane Virtual Mixer", "Record");
    EXPECT_FALSE(record.mixer->SetMute(*record.line, true)) << "no mute control";
  }
  std::string text = dir.Read("mixer.log");
  // Without the station times at the starts of the lines.
  std::string lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    lines += text.substr(text.find(' ', at) + 1, end - text.find(' ', at));
    at = end + 1;
  }
  EXPECT_EQ(lines, "Line 1 MUTE 0\nLine 1 VOLUME 1 65535\n");
}

}  // namespace
}  // namespace ah_mm
