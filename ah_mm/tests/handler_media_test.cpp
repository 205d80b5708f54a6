// Media requests: archive, restore, copy and delete, the search over resident media, free
// recording time, and autocue files.
#include "handler_fixture.h"

namespace ah_mm::test {

TEST_F(AudioHandlerTest, MediaArchiveRestoreCopyDeleteAndTheSearchOverResidentMedia) {
  fs::create_directories(dir_ / "other");
  StartStation(Config() + "MEDA 0x1 {OTHER}{" + Yaro(dir_ / "other") + "/}{}{Music}\nMEDA 0x2 {ARCH}{" +
               Yaro(dir_ / "arch" / "deep") + "/}{}{}\nMEDA 0x1 {NODRIVE}{audio/}{}{}\n");
  CartList* list = NewList();
  const Pcm pcm = Constant(0.5, 1000, -1000);
  CartEntry* cart = AudioCart(list, "song.wav", pcm);
  ASSERT_TRUE(cart);
  cart->flags |= CART_MAST;
  const std::string original = ReadFile("audio/song.wav");

  // Archive makes the missing folders of the archive media and names it in the cart.
  EXPECT_EQ(handler_.Cart(AH_MEDIA_ARCHIVE, cart), 1) << ReadFile("ah_err");
  EXPECT_STREQ(cart->audio->archive_media, "ARCH");
  EXPECT_EQ(ReadFile("arch/deep/song.wav"), original);
  EXPECT_EQ(handler_.Cart(AH_MEDIA_DELETE_RESIDENT, cart), 1);
  EXPECT_STREQ(cart->audio->resident_media, "");
  EXPECT_FALSE(fs::exists(dir_ / "audio" / "song.wav"));
  EXPECT_EQ(handler_.Cart(AH_MEDIA_DELETE_RESIDENT, cart), 1) << "nothing left to delete";
  EXPECT_EQ(handler_.Cart(AH_VERIFY_AUDIO, cart), 0);
  EXPECT_EQ(handler_.Cart(AH_LENGTH, cart), 86400000);

  // Restore goes to the default group's resident media; verify then finds it there.
  EXPECT_EQ(handler_.Cart(AH_MEDIA_RESTORE, cart), 1) << ReadFile("ah_err");
  EXPECT_STREQ(cart->audio->resident_media, "AUDIO");
  EXPECT_EQ(ReadFile("audio/song.wav"), original);
  // Names handed to the handler lie in public memory: here in the cart's user fields.
  auto text = [&](int field, const char* value) {
    std::snprintf(cart->user_fields[field].value, sizeof cart->user_fields[field].value, "%s", value);
    return reinterpret_cast<intptr_t>(cart->user_fields[field].value);
  };
  // Copy between groups, then the search finds a copy when the first media loses the file.
  EXPECT_EQ(handler_.Cart(AH_MEDIA_COPY_GROUPS, cart, text(5, "Jingles"), text(6, "Music")), 0) << "no such media";
  EXPECT_EQ(handler_.Cart(AH_MEDIA_COPY_GROUPS, cart, text(5, "#"), text(6, "Music")), 1);
  EXPECT_EQ(ReadFile("other/song.wav"), original);
  fs::remove(dir_ / "other" / "song.wav");
  const intptr_t from = text(7, "AUDIO");
  EXPECT_EQ(handler_.Cart(AH_MEDIA_COPY, cart, from, text(8, "OTHER")), 1);
  fs::remove(dir_ / "audio" / "song.wav");
  EXPECT_EQ(handler_.Cart(AH_VERIFY_AUDIO, cart), 1);
  EXPECT_STREQ(cart->audio->resident_media, "OTHER");
  EXPECT_EQ(handler_.Cart(AH_LENGTH, cart), 500);
  EXPECT_EQ(handler_.Cart(AH_LOAD, cart), 1);
  EXPECT_EQ(handler_.Cart(AH_UNLOAD, cart), 1);
  EXPECT_EQ(handler_.Cart(AH_MEDIA_DELETE_ARCHIVE, cart), 1);
  EXPECT_FALSE(fs::exists(dir_ / "arch" / "deep" / "song.wav"));
  // Hostile text addresses are read safely and name nothing.
  EXPECT_EQ(handler_.Cart(AH_MEDIA_COPY, cart, 16, -1), 0);

  // Free recording time: figures of the volume at the cart's format; no drive, no time.
  cart->audio->rate = 48000;
  cart->audio->channels = 2;
  cart->audio->size_divisor = cart->audio->size_multiplier = 1;
  const intptr_t free_ms = handler_.Cart(AH_FREE_RECORD_TIME, cart, from);
  EXPECT_GT(free_ms, 0);
  EXPECT_LE(free_ms, 356400000);
  EXPECT_EQ(handler_.Cart(AH_FREE_RECORD_TIME, cart, text(9, "NODRIVE")), 0);
  const Reply space = handler_.Send({AH_MEDIA_FREE_SPACE, 0, 0, {}, "Music"});
  EXPECT_GT(space.secondary, 0);
  EXPECT_EQ(handler_.Send({AH_MEDIA_FREE_SPACE, 0, 0, {}, "Nothing"}).secondary, 0);
}


TEST_F(AudioHandlerTest, AutocueFilesCarryPointsFromTheOwnerToOtherCartsAndShortFilesAreIgnored) {
  fs::create_directories(dir_ / "ci" / "autocue");
  StartStation(Config());
  CartList* list = NewList();
  const Pcm pcm = Constant(1.0, 500, 500);
  CartEntry* owner = AudioCart(list, "take.one.wav", pcm);
  CartEntry* user = AudioCart(list, "take.one.wav", pcm);
  ASSERT_TRUE(owner && user);
  auto command = [](CartEntry* cart, const char* text) {
    std::snprintf(cart->user_fields[kUserFieldCommand].value, sizeof cart->user_fields[0].value, "%s", text);
  };
  owner->flags |= CART_MAST;
  user->flags &= ~CART_MAST;
  command(owner, "x{CueFile=}y");
  owner->play->points_used = 4;
  for (int i = 0; i < 4; ++i) owner->play->points[i].position_ms = 100 * (i + 1);
  owner->play->points[3].level[0] = -2560;
  owner->play->volume[1] = -512;
  ASSERT_EQ(handler_.Cart(AH_LOAD, owner), 1);
  ASSERT_EQ(handler_.Cart(AH_STOP, owner), 1);
  EXPECT_EQ(ReadFile("ci/autocue/take.cue").size(), 208u) << "named by the source up to its first dot";

  command(user, "{CueFile=take}{CueLength}");
  ASSERT_EQ(handler_.Cart(AH_LOAD, user), 1);
  EXPECT_EQ(user->play->points_used, 4);
  EXPECT_EQ(user->play->points[1].position_ms, 200);
  EXPECT_EQ(user->play->points[2].position_ms, 900) << "the fade-out keeps its length";
  EXPECT_EQ(user->play->points[3].position_ms, 1000) << "the end point at the audio's length";
  EXPECT_EQ(user->play->points[3].level[0], -2560);
  EXPECT_EQ(user->play->volume[1], -512);
  ASSERT_EQ(handler_.Cart(AH_UNLOAD, user), 1);

  WriteFile("ci/autocue/short.cue", std::string(100, '\x7f'));
  command(user, "{CueFile=short}");
  user->play->points[1].position_ms = 5;
  ASSERT_EQ(handler_.Cart(AH_LOAD, user), 1);
  EXPECT_EQ(user->play->points[1].position_ms, 5) << "a file shorter than 208 bytes is ignored";
  ASSERT_EQ(handler_.Cart(AH_UNLOAD, user), 1);
  // A name that would leave the autocue folder names no file.
  command(owner, "{CueFile=../../escape}");
  ASSERT_EQ(handler_.Cart(AH_LOAD, owner), 1);
  ASSERT_EQ(handler_.Cart(AH_STOP, owner), 1);
  EXPECT_FALSE(fs::exists(dir_ / "escape.cue"));
  EXPECT_FALSE(fs::exists(dir_ / "ci" / "escape.cue"));
}

}  // namespace ah_mm::test
