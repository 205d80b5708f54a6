// The arithmetic of the engine that stations rely on, and ah_mm.cfg read and written back.
#include <gtest/gtest.h>

#include <string>

#include "ah_mm/engine/engine.h"
#include "ah_mm/handler/config.h"

namespace ah_mm {
namespace {

// The cases show 0 dB as 255, +6 dB as 511 and −6 dB as 127. Gains are held at 1023 from +12 dB
// up, and −41 dB or lower gives 0.
TEST(RingGainTest, WholeDecibelsToRingGains) {
  const struct {
    int db;
    int gain;
  } cases[] = {{13, 1023}, {12, 1023}, {6, 511}, {0, 255}, {-6, 127}, {-20, 25}, {-40, 2}, {-41, 0}, {-32768, 0},
               {32767, 1023}};
  for (const auto& c : cases) EXPECT_EQ(RingGain(c.db), c.gain) << c.db;
  // −7680 is −30 dB, so levels run 256 to the dB. −128 becomes −1, so rounding goes toward minus
  // infinity.
  EXPECT_EQ(WholeDb(-128), -1) << "levels round down to whole dB";
  EXPECT_EQ(WholeDb(-7680), -30);
}

TEST(HandlerConfigTest, WrittenFileReadsBackTheSame) {
  HandlerConfig config;
  // A max_gain of 2 × 4096 is written as 2.0, so the file holds the gain in units of 4096.
  config.limiter = {0, 2 * 4096, 0.25, 0.02};
  config.rate = 44100;
  config.media.push_back({kMediaResident | kMediaClone, "AUDIO", "C::audio/", "", "#Default"});
  config.media.push_back({kMediaArchive, "ARCH", "C::arch/", ".wav", "Arch"});
  // Written as 0x500, so kCardBus0 is 0x100.
  config.cards.push_back({kCardBus0 | 0x400, 3, "Marvane Virtual Play", -1, 0});
  config.cards.push_back({kCardRecord | kCardBus0, 1, "Marvane Virtual Record", -1, 0});
  config.period_frames = 512;
  config.queued_periods = 4;
  config.virtual_play.air_wave = "C::air.wav";
  config.virtual_play.silence_log = "C::silence.log";
  config.virtual_play.silence_ms = 3000;
  const std::string text = ConfigFormat(config);
  EXPECT_EQ(text.substr(0, text.find('\n')), ".LIMT mode gain(2) attack(0.20) decay(0.01)");
  EXPECT_NE(text.find("LIMT 0x0 2.0 0.250 0.020\n"), std::string::npos) << text;
  EXPECT_NE(text.find("MEDA 0x8001 {AUDIO}{C::audio/}{}{#Default}\n"), std::string::npos) << text;
  EXPECT_NE(text.find("CARD 0x500 3 {Marvane Virtual Play}\n"), std::string::npos) << text;
  // Formatting the parsed text must reproduce it byte for byte.
  EXPECT_EQ(ConfigFormat(ConfigParse(text)), text);
}

TEST(HandlerConfigTest, DamagedAndOutOfRangeLinesFallBackToDefaults) {
  // Each bad value falls back on its own: rate 8000, a nan gain, a negative attack and an
  // out-of-range OUTP line. MEDA with an empty name is dropped. MEDA with flags 0 is kept but not
  // written back.
  std::string text = "RATE 8000\nLIMT 0x1 nan -3 7\nOUTP 1 999\nMEDA 0x1 {}{x}{}{}\nMEDA 0x0 {OFF}{x}{}{}\n";
  for (int i = 0; i < 33; ++i) text += "CARD 0x110 99 {card " + std::to_string(i) + "}\n";
  // This is the 34th CARD line, so the 32-card cap drops it before its 600-character name matters.
  text += "CARD 0x110 1 {" + std::string(600, 'x') + "}\n";
  const HandlerConfig config = ConfigParse(text);
  EXPECT_EQ(config.rate, 48000);
  // The fallback max gain is 12288, which is 3 × 4096.
  EXPECT_EQ(config.limiter.max_gain, 12288);
  EXPECT_DOUBLE_EQ(config.limiter.attack, 0.1);
  EXPECT_DOUBLE_EQ(config.limiter.decay, 0.01);
  EXPECT_EQ(config.period_frames, HandlerConfig{}.period_frames);
  EXPECT_EQ(config.queued_periods, HandlerConfig{}.queued_periods);
  ASSERT_EQ(config.cards.size(), 32u) << "a 33rd CARD line is ignored";
  EXPECT_EQ(config.cards[31].product, "card 31");
  // 99 opens read back as 10.
  EXPECT_EQ(config.cards[0].max_opens, 10);
  EXPECT_EQ(config.cards[0].flags, 0x100u) << "the present bit is cleared on reading";
  ASSERT_EQ(config.media.size(), 1u);
  EXPECT_EQ(ConfigFormat(config).find("OFF"), std::string::npos) << "media without flags are not written";
}

TEST(HandlerConfigTest, CardsMatchByProductNameAndNewDevicesJoinBusZero) {
  HandlerConfig config = ConfigParse("CARD 0x300 2 {Old Card}\nCARD 0x500 3 {Marvane Virtual Play}\n");
  const std::vector<DeviceInfo> devices = {{"Marvane Virtual Play", false, true, {}}, {"Marvane Virtual Record", true, true, {}}};
  EXPECT_EQ(CardsMatch(config, devices), 3);
  ASSERT_EQ(config.cards.size(), 3u);
  EXPECT_EQ(config.cards[0].flags & kCardPresent, 0u) << "a configured card that is not installed stays absent";
  // 0x500 plus the present bit 0x10. device is the index in the device list.
  EXPECT_EQ(config.cards[1].flags, 0x510u);
  EXPECT_EQ(config.cards[1].device, 0);
  // A device with no CARD line is added with kCardRecord when it records, and is marked present on
  // bus 0.
  EXPECT_EQ(config.cards[2].flags, kCardRecord | kCardPresent | kCardBus0);
  EXPECT_EQ(config.cards[2].device, 1);
}

}  // namespace
}  // namespace ah_mm
