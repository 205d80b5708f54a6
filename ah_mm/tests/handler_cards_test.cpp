// The handler on ALSA cards of the test's own configuration: the output through the file plugin,
// cards that come and go, a card that fails and comes back.
#include "handler_fixture.h"

namespace ah_mm::test {

// The ALSA path without a sound card: a PCM of the file plugin over the null device, set up by
// the test's own ALSA configuration; the real ALSA output runs and its file is the air.
TEST_F(AudioHandlerTest, AlsaOutputThroughTheFilePluginCarriesTheAir) {
  WriteFile("asound.conf", "pcm.marvane_air {\n type file\n slave.pcm { type null }\n file \"" +
                               (dir_ / "alsa_air.raw").string() +
                               "\"\n format \"raw\"\n hint {\n  show on\n  description \"Marvane test air\"\n }\n}\n");
  cards_ = "CARD 0x110 1 {marvane_air: Marvane test air}\nCARD 0x0 1 {Marvane Virtual Play}\n";
  StartOnAlsa();
  EXPECT_NE(ReadFile("ah_err").find("MAX_CHANNELS 1"), std::string::npos) << ReadFile("ah_err");
  const Pcm noise = Noise(0.5, 13);
  ASSERT_TRUE(PlayNow(noise));
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_EQ(handler_.Stop(), 0) << ReadFile("ah_err");
  EXPECT_FALSE(fs::exists(dir_ / "air.wav")) << "the virtual card stayed closed";
  const std::vector<int16_t> air = RawFromFirstSound(dir_ / "alsa_air.raw");
  ASSERT_LE(noise.samples.size(), air.size());
  EXPECT_EQ(ah_mm::test::SamplesOffZeroDb(air, 0, noise.samples), 0u);
}

// The watch on the sound devices: a card that appears is entered in ah_mm.cfg, enabled for bus
// 0 as at start-up, and one that goes is reported; the air on the bus's own card plays on
// whole through both.
TEST_F(AudioHandlerTest, CardsThatComeAndGoAreWatchedWhileTheAirPlaysOn) {
  auto alsa_card = [&](const std::string& name, const std::string& description) {
    return "pcm." + name + " {\n type file\n slave.pcm { type null }\n file \"" + (dir_ / (name + ".raw")).string() +
           "\"\n format \"raw\"\n hint {\n  show on\n  description \"" + description + "\"\n }\n}\n";
  };
  auto alsa_cards = [&](const std::string& text) {
    WriteFile("asound.new", text);
    fs::rename(dir_ / "asound.new", dir_ / "asound.conf");
  };
  alsa_cards(alsa_card("marvane_desk", "Desk card"));
  StartOnAlsa();
  const Pcm noise = Noise(3.5, 21);
  ASSERT_TRUE(PlayNow(noise));
  alsa_cards(alsa_card("marvane_desk", "Desk card") + alsa_card("marvane_usb", "USB card"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_NE(ReadFile("ah_err").find("Sound card found <marvane_usb: USB card>"), std::string::npos) << ReadFile("ah_err");
  EXPECT_NE(ReadFile("ah_mm.cfg").find("CARD 0x110 1 {marvane_usb: USB card}"), std::string::npos) << ReadFile("ah_mm.cfg");
  alsa_cards(alsa_card("marvane_usb", "USB card"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_NE(ReadFile("ah_err").find("Sound card gone <marvane_desk: Desk card>"), std::string::npos) << ReadFile("ah_err");
  EXPECT_EQ(ReadFile("ah_err").find("Sound card gone <Marvane Virtual Play>"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const Air air = StopAndReadAir();
  const size_t first = FirstSound(air);
  ASSERT_LE(first * 2 + noise.samples.size(), air.pcm.samples.size());
  EXPECT_EQ(ah_mm::test::SamplesOffZeroDb(air.pcm.samples, 2 * first, noise.samples), 0u) << "the air played on";
}

// A card pulled out closes its bus; once it answers again the bus reopens on it, and the cart
// that was playing plays on from where the air broke off (the period whose write failed is
// lost with the card).
TEST_F(AudioHandlerTest, ABusWhoseCardFailedReopensWhenTheCardComesBack) {
  const fs::path raw = dir_ / "usb.raw", unplugged = dir_ / "unplugged";
  WriteFile("asound.conf", std::string("pcm_type.marvane_test_card { lib \"") + TEST_CARD_PLUGIN +
                               "\" }\npcm.marvane_usb {\n type marvane_test_card\n file \"" + raw.string() +
                               "\"\n unplugged \"" + unplugged.string() +
                               "\"\n hint {\n  show on\n  description \"USB card\"\n }\n}\n");
  cards_ = "CARD 0x110 1 {marvane_usb: USB card}\nCARD 0x0 1 {Marvane Virtual Play}\n";
  StartOnAlsa();
  const Pcm noise = Noise(4, 31);
  ASSERT_TRUE(PlayNow(noise));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  WriteFile("unplugged", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  const std::string out = ReadFile("ah_err");
  EXPECT_NE(out.find("Sound card failed on bus 0 <marvane_usb: USB card>"), std::string::npos) << out;
  EXPECT_EQ(out.find("Sound card reopened"), std::string::npos) << "not while it is out";
  // A try a second while it is out, but only the first says why it failed.
  const size_t first_refusal = out.find("MMOpen error");
  ASSERT_NE(first_refusal, std::string::npos) << out;
  EXPECT_EQ(out.find("MMOpen error", first_refusal + 1), std::string::npos) << out;
  fs::remove(unplugged);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_NE(ReadFile("ah_err").find("Sound card reopened on bus 0 <marvane_usb: USB card>"), std::string::npos)
      << ReadFile("ah_err");
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_EQ(handler_.Stop(), 0) << ReadFile("ah_err");

  const std::vector<int16_t> played = RawFromFirstSound(raw);
  size_t broke = 0;
  while (broke < played.size() && broke < noise.samples.size() && played[broke] == ah_mm::test::AtZeroDb(noise.samples[broke]))
    ++broke;
  ASSERT_GT(broke, 0u);
  ASSERT_LT(broke, noise.samples.size()) << "the air broke off";
  constexpr size_t kLostSamples = 1024 * 2;  // one period of the bus
  const size_t resumed = broke + kLostSamples;
  ASSERT_LE(broke + (noise.samples.size() - resumed), played.size());
  EXPECT_EQ(ah_mm::test::SamplesOffZeroDb(played, broke, std::span(noise.samples).subspan(resumed)), 0u)
      << "the rest of the cart after the reopen";
}

}  // namespace ah_mm::test
