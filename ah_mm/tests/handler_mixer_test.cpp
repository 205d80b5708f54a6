// Command media: carts and recordings that switch a mixer line instead of playing a file, and
// the meters that come from the cards.
#include "handler_fixture.h"
#include "ah_mm/handler/mixers.h"

namespace ah_mm::test {

namespace {

// The lines of the virtual mixer's log without their station times.
std::string MixerLog(const std::string& text) {
  std::string lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const size_t space = text.find(' ', at);
    if (end == std::string::npos || space > end) break;
    lines += text.substr(space + 1, end - space);
    at = end + 1;
  }
  return lines;
}

}  // namespace

// Carts on command media switch a mixer line: play unmutes it, pause and stop mute it, levels
// set its volume; a second cart naming a line that is taken, or a line that does not exist,
// plays without touching any. Without software meters the meters come from the card.
TEST_F(AudioHandlerTest, CommandMediaSwitchMixerLinesAndMetersComeFromTheCards) {
  StartStation(Config() + "MEDA 0x5 {SAT}{Marvane Virtual Mixer}{Line 2}{}\nMEDA 0x5 {NOWHERE}{No Mixer}{Line 2}{}\n" +
               "MEDA 0x5 {HOSTILE}{" + std::string(300, 'x') + "}{../../etc}{}\nVMIX {" + Yaro(dir_ / "mixer.log") + "}\n");
  EXPECT_NE(ReadFile("ah_err").find("MIXER <Marvane Virtual Mixer>"), std::string::npos);
  CartList* list = NewList();
  auto command_cart = [&](const char* media) {
    CartEntry* cart = NewCart(list, media);
    std::snprintf(cart->audio->resident_media, sizeof cart->audio->resident_media, "%s", media);
    cart->play->points_used = 2;
    cart->play->points[0] = {};
    cart->play->points[1] = {};
    cart->play->points[1].position_ms = 60000;
    cart->play->volume[0] = cart->play->volume[1] = -3 * 256;
    return cart;
  };
  CartEntry* satellite = command_cart("SAT");
  CartEntry* second = command_cart("SAT");
  CartEntry* nowhere = command_cart("NOWHERE");
  CartEntry* hostile = command_cart("HOSTILE");
  ASSERT_TRUE(satellite && second && nowhere && hostile);
  EXPECT_EQ(handler_.Cart(AH_LOAD, satellite), 1);
  EXPECT_EQ(satellite->audio_state & 0x7, 0x5u) << "cued without a file";
  EXPECT_EQ(handler_.Cart(AH_PLAY, satellite), 1);
  EXPECT_EQ(satellite->audio_state & 0x18, 0x18u);
  EXPECT_EQ(handler_.Cart(AH_SET_LEVEL, satellite, 0, -6 * 256, 0, 2 * 256), 1);
  EXPECT_EQ(handler_.Cart(AH_PAUSE, satellite), 1);
  EXPECT_TRUE(satellite->audio_state & 0x400);
  EXPECT_EQ(handler_.Cart(AH_PAUSE, satellite), 1);
  EXPECT_EQ(satellite->audio_state & 0x410, 0x10u);
  // Taken or missing lines: the carts play, the mixer hears nothing of them.
  for (CartEntry* cart : {second, nowhere, hostile}) {
    EXPECT_EQ(handler_.Cart(AH_PLAY, cart), 1);
    EXPECT_EQ(handler_.Cart(AH_SET_LEVEL, cart, 0, 0, 0, 0), 1);
    EXPECT_EQ(handler_.Cart(AH_STOP, cart), 1);
  }
  EXPECT_EQ(handler_.Cart(AH_STOP, satellite), 1);
  EXPECT_EQ(satellite->audio_state & 0x1F, 0u);
  EXPECT_EQ(MixerLog(ReadFile("mixer.log")),
            "Line 2 MUTE 0\nLine 2 VOLUME 0 " + std::to_string(ah_mm::CommandVolume(-6)) + "\nLine 2 VOLUME 1 " +
                std::to_string(ah_mm::CommandVolume(2)) + "\nLine 2 MUTE 1\nLine 2 MUTE 0\nLine 2 MUTE 1\n");

  // Meters: silence, then a loud cart through the card's own peak meter.
  EXPECT_EQ(handler_.Send({AH_METERS}).argument[0], -128 * 256);
  const Pcm loud = Constant(2.0, 16000, -8000);
  CartEntry* cart = AudioCart(list, "loud.wav", loud);
  ASSERT_EQ(handler_.Cart(AH_PLAY, cart), 1);
  WaitStation(800);
  const Reply meters = handler_.Send({AH_METERS});
  EXPECT_EQ(meters.secondary, 0) << "play data";
  // 16000 at 255/256, doubled: 31874, a high byte of 124: six steps of about 1 dB below 240 from
  // the scale of 6 dB. 8000 gives 62, six steps further.
  EXPECT_EQ(meters.argument[0], 0);
  EXPECT_EQ(meters.argument[1], -6 * 256);
  EXPECT_EQ(meters.argument[2], -128 * 256);
}

// A recording on command media switches its mixer line instead of writing a file: on at the
// start, off at the stop, its volume through level requests, and the cart's points stay as they
// were. A recording cued by a load first (as the control task cues what comes) records all the
// same; one naming a taken line or a missing mixer records without touching any.
TEST_F(RecordingTest, RecordingOnCommandMediaSwitchesItsMixerLineAndWritesNoFile) {
  StartStation(Config() + "MEDA 0x5 {FEED}{Marvane Virtual Mixer}{Line 1}{}\nMEDA 0x5 {NET}{Marvane Virtual Mixer}" +
               "{Line 3}{}\nMEDA 0x5 {GONE}{No Mixer}{Record}{}\nVMIX {" + Yaro(dir_ / "mixer.log") + "}\n");
  CartList* list = NewList();
  auto command_cart = [&](const char* media, const char* source) {
    CartEntry* cart = RecordCart(list, source);
    if (!cart) return cart;
    std::snprintf(cart->audio->resident_media, sizeof cart->audio->resident_media, "%s", media);
    cart->play->points[1].position_ms = 3600000;
    return cart;
  };
  CartEntry* feed = command_cart("FEED", "");
  CartEntry* cued = command_cart("NET", "net.wav");
  CartEntry* taken = command_cart("FEED", "taken.wav");
  CartEntry* gone = command_cart("GONE", "gone.wav");
  ASSERT_TRUE(feed && cued && taken && gone);

  ASSERT_EQ(handler_.Cart(AH_RECORD_PREPARE, feed), 1);
  EXPECT_EQ(feed->audio_state & 0x7, 0x5u);
  EXPECT_STREQ(feed->audio->source, "") << "no file, so no name made for one";
  EXPECT_EQ(MixerLog(ReadFile("mixer.log")), "") << "preparing leaves the line as it stands";
  const int64_t before = YaroClockNow();
  ASSERT_EQ(handler_.Cart(AH_RECORD_START, feed), 1);
  const int64_t after = YaroClockNow();
  EXPECT_EQ(feed->audio_state & 0x15, 0x15u);
  EXPECT_GE(TimeToStation(feed->start), before);
  EXPECT_LE(TimeToStation(feed->start), after);
  EXPECT_EQ(handler_.Cart(AH_SET_LEVEL, feed, 0, -6 * 256, 0, 2 * 256), 1);
  ASSERT_EQ(handler_.Cart(AH_LOAD, cued), 1);
  ASSERT_EQ(handler_.Cart(AH_PLAY, cued), 1) << "play of a record entry records";
  EXPECT_EQ(cued->audio_state & 0x10, 0x10u);
  for (CartEntry* cart : {taken, gone}) {
    ASSERT_EQ(handler_.Cart(AH_PLAY, cart), 1);
    EXPECT_EQ(handler_.Cart(AH_SET_LEVEL, cart, 0, 0, 0, 0), 1);
  }
  EXPECT_EQ(handler_.Cart(AH_SEEK, feed, 1000), 0) << "a recording is not moved";
  WaitStation(500);
  for (CartEntry* cart : {taken, gone, cued, feed}) {
    EXPECT_EQ(handler_.Cart(AH_STOP, cart), 1);
    EXPECT_EQ(cart->audio_state & 0x1F, 0u);
    EXPECT_EQ(cart->flags & (CART_RECORD | CART_RECORD_FAILED | CART_LOAD_FAILED), 0u);
    EXPECT_EQ(cart->play->points_used, 2) << "nothing was recorded, so the points stay";
    EXPECT_EQ(cart->play->points[1].position_ms, 3600000);
  }
  EXPECT_EQ(MixerLog(ReadFile("mixer.log")),
            "Line 1 MUTE 0\nLine 1 VOLUME 0 " + std::to_string(ah_mm::CommandVolume(-6)) + "\nLine 1 VOLUME 1 " +
                std::to_string(ah_mm::CommandVolume(2)) + "\nLine 3 MUTE 0\nLine 3 MUTE 1\nLine 1 MUTE 1\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "audio")) << "no file on the media";
}

}  // namespace ah_mm::test
