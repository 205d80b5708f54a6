// The handler window's keys and fields, as functions over a handler of the test's own: what
// each changes, and "ah_mm.cfg" rewritten after every one of them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "ah_mm/device/mixer.h"
#include "ah_mm/handler/handler.h"
#include "ah_mm/handler/panel.h"
#include "ah_mm/handler/window.h"
#include "tasklib/task.h"
#include "testsupport/station.h"
#include "yaro/file.h"
#include "yaro/image.h"

namespace ah_mm {
namespace {

// Each test gets a handler with three cards parsed from text and one virtual mixer, wrapped by a
// panel; UseFolder points the "Marvane:" assignment at the station folder, where the panel's
// rewrites of ah_mm.cfg land and Written reads them.
class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseFolder(station_.dir().path());
    h_.config = ConfigParse(
        "CARD 0x110 1 {Marvane Virtual Play}\nCARD 0x300 2 {Gone Card}\nCARD 0x111 1 {Marvane Virtual Record}\n");
    // Only cards 0 and 2 are marked present; card 1 stays absent, which the steps use to show that
    // Space leaves an absent card's bus 0 bit alone.
    h_.config.cards[0].flags |= kCardPresent;
    h_.config.cards[2].flags |= kCardPresent;
    h_.mixers.Add(VirtualMixerOpen(nullptr, ""));
  }
  static void UseFolder(const std::filesystem::path& folder) {
    // A test calls this again with a folder that does not exist, which makes the next rewrite
    // fail.
    FileAssignSet("Marvane:", (testsupport::YaroPath(folder) + "/").c_str());
  }
  std::string Written() { return station_.dir().Read("ah_mm.cfg"); }

  testsupport::Station station_;
  Handler h_;
  // panel_ is declared after h_, so members initialize in that order and the panel is built on a
  // handler that already exists.
  HandlerPanel panel_{h_};
};

TEST_F(PanelTest, KeysChangeTheSelectedCardTheSpeedAndTheLimiterAndRewriteTheFile) {
  struct Step {
    PanelKey key;
    bool shift;
    size_t selected;
    uint32_t flags;  // of the selected card after the key
    int opens;
    int speed;
  };
  // Keypad digit N toggles bit 0x100 << N of the selected card: Pad2 turns 0x010 into 0x410, and
  // Pad0 turns 0x300 into 0x200. PadPlus and PadMinus move max_opens, never below 1. Shift with
  // One steps the speed, and One without shift puts it back to 1.
  const Step steps[] = {
      {PanelKey::kUp, false, 0, 0x110, 1, 1},      // already at the first
      {PanelKey::kSpace, false, 0, 0x010, 1, 1},   // bus 0 off
      {PanelKey::kPad2, false, 0, 0x410, 1, 1},
      {PanelKey::kPadPlus, false, 0, 0x410, 2, 1},
      {PanelKey::kDown, false, 1, 0x300, 2, 1},
      {PanelKey::kSpace, false, 1, 0x300, 2, 1},   // an absent card keeps its bus 0 bit
      {PanelKey::kPad0, false, 1, 0x200, 2, 1},    // the keypad does not ask
      {PanelKey::kPadMinus, false, 1, 0x200, 1, 1},
      {PanelKey::kPadMinus, false, 1, 0x200, 1, 1},  // at least 1
      {PanelKey::kDown, false, 2, 0x111, 1, 1},
      {PanelKey::kDown, false, 2, 0x111, 1, 1},    // already at the last
      {PanelKey::kOne, true, 2, 0x111, 1, 2},
      {PanelKey::kOne, true, 2, 0x111, 1, 3},
      {PanelKey::kOne, false, 2, 0x111, 1, 1},
  };
  for (const Step& s : steps) {
    // Each step checks the whole card and the engine, then that the file on disk equals
    // ConfigFormat of the config, so every key is shown to rewrite the file.
    EXPECT_TRUE(panel_.Key(s.key, s.shift));
    EXPECT_EQ(panel_.selected_card(), s.selected);
    EXPECT_EQ(h_.config.cards[s.selected].flags, s.flags);
    EXPECT_EQ(h_.config.cards[s.selected].max_opens, s.opens);
    EXPECT_EQ(h_.engine.Speed(), s.speed);
    EXPECT_EQ(Written(), ConfigFormat(h_.config));
  }
  // Card 0, the only present play card, lost bit 0x100 to Space, and card 2 has the low flag bit
  // that CardLine shows as RECORD, so max_channels ends at 0.
  EXPECT_EQ(h_.max_channels, 0) << "no present play card on bus 0 is left";
  // Twelve presses from 1 would reach 13, but max_opens stops at 10.
  for (int i = 0; i < 12; ++i) panel_.Key(PanelKey::kPadPlus);
  EXPECT_EQ(h_.config.cards[2].max_opens, 10);
  // The speed steps up to 9, then starts again at 1.
  for (int i = 0; i < 8; ++i) panel_.Key(PanelKey::kOne, true);
  // The earlier steps left the speed at 1, so eight shifted presses take it to 9; SpeedText names
  // the factor at 9 and is empty at 1.
  EXPECT_EQ(h_.engine.Speed(), 9);
  EXPECT_EQ(panel_.SpeedText(), "Sample Rate x 9");
  panel_.Key(PanelKey::kOne, true);
  EXPECT_EQ(h_.engine.Speed(), 1);
  EXPECT_EQ(panel_.SpeedText(), "");

  // F3 the limiter, F2 the status line, F6 the window requests, F5 a new media row.
  EXPECT_EQ(h_.config.limiter.mode, 1);
  // The limiter starts in mode 1 although the parsed text had no LIMT line; F3 turns it to 0, and
  // the rewritten file holds "LIMT 0x0 ".
  panel_.Key(PanelKey::kF3);
  EXPECT_EQ(h_.config.limiter.mode, 0);
  EXPECT_NE(Written().find("LIMT 0x0 "), std::string::npos);
  panel_.Key(PanelKey::kF2);
  panel_.Key(PanelKey::kF6);
  // F2 and F6 only switch the two panel settings read here.
  EXPECT_TRUE(panel_.ring_status());
  EXPECT_TRUE(panel_.window_requests_ignored());
  // F5 appends a media row with flags 0x8001 and path NEW, and the rewrite shows it as a MEDA
  // line.
  panel_.Key(PanelKey::kF5);
  EXPECT_NE(Written().find("MEDA 0x8001 {NEW}{}{}{}\n"), std::string::npos) << Written();
}

TEST_F(PanelTest, TheMixerListingIsWrittenOnItsKeys) {
  for (const PanelKey key : {PanelKey::kFive, PanelKey::kF1}) {
    // The listing is removed before each key, so the check sees a write made by that key and not
    // one left by the other.
    std::filesystem::remove(station_.dir().path() / "AH_mm_mixer.inf");
    EXPECT_TRUE(panel_.Key(key));
    EXPECT_EQ(station_.dir().Read("AH_mm_mixer.inf"), h_.mixers.Listing());
  }
  EXPECT_NE(h_.mixers.Listing().find("-----Mixer <Marvane Virtual Mixer>------\n"), std::string::npos);
}

TEST_F(PanelTest, FieldsTakeTheirValuesWithinBoundsAndRefuseTheRestChangingNothing) {
  constexpr auto kTaken = FieldResult::kTaken, kRefused = FieldResult::kRefused;
  const struct {
    double db;
    FieldResult result;
    const char* text;
  } gains[] = {{6, kTaken, "6.0dB"},       {0, kTaken, "0.0dB"},       {-20, kTaken, "0.0dB"},
               {40, kTaken, "40.0dB"},     {1000, kTaken, "40.0dB"},   {NAN, kRefused, "40.0dB"},
               {-INFINITY, kRefused, "40.0dB"}, {INFINITY, kRefused, "40.0dB"}};
  // Gains above 40 dB are clamped to 40, below 0 to 0, and non-finite values are refused with the
  // previous gain kept. In every case max_gain stays within 4096..409600, a factor of 100, which
  // is 40 dB in amplitude.
  for (const auto& g : gains) {
    EXPECT_EQ(panel_.MaxGainSet(g.db), g.result) << g.db;
    EXPECT_EQ(panel_.MaxGainText(), g.text) << g.db;
    EXPECT_GE(h_.config.limiter.max_gain, 4096);
    EXPECT_LE(h_.config.limiter.max_gain, 409600);
  }
  const struct {
    long rate;
    FieldResult result;
    int kept;
  } rates[] = {{44100, kTaken, 44100}, {8000, kRefused, 44100}, {-1, kRefused, 44100},
               {1L << 40, kRefused, 44100}, {192001, kRefused, 44100}, {16000, kTaken, 16000}, {32000, kTaken, 32000}};
  // A refused rate leaves the last taken one in place: after 8000, -1, 1<<40 and 192001 are
  // refused, the rate is still 44100.
  for (const auto& r : rates) {
    EXPECT_EQ(panel_.SampleRateSet(r.rate), r.result) << r.rate;
    EXPECT_EQ(h_.config.rate, r.kept) << r.rate;
  }
  EXPECT_EQ(panel_.AttackSet(0.25), kTaken);
  EXPECT_EQ(panel_.AttackSet(0.0001), kTaken) << "kept as the smallest the file holds";
  EXPECT_DOUBLE_EQ(h_.config.limiter.attack, 0.001);
  // NaN, zero, negatives, values above 1 and infinity are refused by both setters; attack keeps
  // 0.001, and decay keeps its 0.01, which no call here set.
  for (const double bad : {double(NAN), 0.0, -0.5, 1.5, double(INFINITY)}) {
    EXPECT_EQ(panel_.DecaySet(bad), kRefused) << bad;
    EXPECT_EQ(panel_.AttackSet(bad), kRefused) << bad;
  }
  EXPECT_DOUBLE_EQ(h_.config.limiter.attack, 0.001);
  EXPECT_DOUBLE_EQ(h_.config.limiter.decay, 0.01);

  // MediaFlagsSet needs an existing row; F5 adds row 0.
  panel_.Key(PanelKey::kF5);
  ASSERT_EQ(h_.config.media.size(), 1u);
  const struct {
    MediaKind kind;
    bool no_record, clone;
    uint32_t flags;
  } kinds[] = {{MediaKind::kResident, false, true, 0x8001}, {MediaKind::kArchive, true, false, 0x4002},
               {MediaKind::kCommand, false, false, 0x5},    {MediaKind::kDisable, true, true, 0xC000},
               {MediaKind::kNone, true, true, 0}};
  // Each call sets the whole flags word rather than adding bits: Archive gives 0x4002 after
  // Resident's 0x8001, and kNone gives 0 even with both bools set.
  for (const auto& k : kinds) {
    EXPECT_EQ(panel_.MediaFlagsSet(0, k.kind, k.no_record, k.clone), kTaken);
    EXPECT_EQ(h_.config.media[0].flags, k.flags);
  }
  EXPECT_EQ(panel_.MediaFlagsSet(0, MediaKind::kResident, false, false), kTaken);
  EXPECT_EQ(panel_.MediaPathSet(0, "Audio:carts", "wav"), kTaken);
  // Text the file could not hold again as it was written is refused whole.
  const std::pair<std::string, std::string> hostile[] = {
      {std::string(256, 'p'), ""}, {"ok", std::string(64, 'e')}, {"a}b{c", ""}, {"tab\there", ""},
      {"ok", "line\nbreak"},      {std::string("nul\0in", 6), ""}, {"del\x7f", ""}};
  // Each refusal keeps both path and extension, so one bad half also drops the good one: {"ok", 64
  // e's} leaves "Audio:carts".
  for (const auto& [path, extension] : hostile) {
    EXPECT_EQ(panel_.MediaPathSet(0, path, extension), kRefused) << path << extension;
    EXPECT_EQ(h_.config.media[0].path, "Audio:carts");
    EXPECT_EQ(h_.config.media[0].extension, "wav");
  }
  // Path 255 and extension 63 characters are taken; one more of either was refused above.
  EXPECT_EQ(panel_.MediaPathSet(0, std::string(255, 'p'), std::string(63, 'e')), kTaken) << "the longest that fit";
  EXPECT_EQ(panel_.MediaFlagsSet(7, MediaKind::kResident, false, false), kRefused) << "no such row";
  EXPECT_EQ(Written(), ConfigFormat(h_.config));
  // Parsing the written text gives back the same long path and extension, so the limits keep the
  // file readable.
  const HandlerConfig read = ConfigParse(Written());
  ASSERT_EQ(read.media.size(), 1u) << "what was written reads back the same";
  EXPECT_EQ(read.media[0].path, std::string(255, 'p'));
  EXPECT_EQ(read.media[0].extension, std::string(63, 'e'));
}

TEST_F(PanelTest, AFileThatCannotBeWrittenIsReportedAndKeysWithoutCardsDoNothing) {
  // With no cards, these keys still return true and change nothing, and selected_card stays 0.
  h_.config.cards.clear();
  for (const PanelKey key : {PanelKey::kUp, PanelKey::kDown, PanelKey::kSpace, PanelKey::kPad3, PanelKey::kPadPlus,
                             PanelKey::kPadMinus})
    EXPECT_TRUE(panel_.Key(key));
  EXPECT_EQ(panel_.selected_card(), 0u);
  // The next rewrite goes to a missing folder and fails: Key returns false, yet the limiter change
  // made in memory stays.
  UseFolder(station_.dir().path() / "missing" / "folder");
  EXPECT_FALSE(panel_.Key(PanelKey::kF3));
  EXPECT_EQ(h_.config.limiter.mode, 0) << "the change stays in force";
}

TEST(HandlerWindow, CardLines) {
  struct Case {
    uint32_t flags;
    int device, opens, max_opens;
    const char* product;
    const char* line;
  };
  const Case cases[] = {
      {0x110, 0, 1, 2, "Marvane Virtual Play", "PLAY (0) Marvane Virtual Play  1 of 2 => ENABLED channel: 0 "},
      {0xB11, 3, 0, 1, "USB Audio", "RECORD (3) USB Audio  0 of 1 => ENABLED channel: 0  1  3 "},
      {0x010, 1, 0, 1, "Idle", "PLAY (1) Idle  0 of 1 => DISABLED "},
      {0x300, -1, 0, 2, "Gone Card", "PLAY ?? Gone Card 0 of 2 => ENABLED channel: 0  1 "},
  };
  for (const Case& c : cases) {
    CardEntry card;
    card.flags = c.flags;
    card.device = c.device;
    card.opens = c.opens;
    card.max_opens = c.max_opens;
    card.product = c.product;
    EXPECT_EQ(CardLine(card), c.line);
  }
  PanelKey key;
  // PanelKeyOf maps virtual key codes: 0x62 to keypad 2 and F1 + 5 to F6, while 'A' has no panel
  // key and gives false.
  EXPECT_TRUE(PanelKeyOf(0x62, &key));
  EXPECT_EQ(key, PanelKey::kPad2);
  EXPECT_TRUE(PanelKeyOf(VKEY_F1 + 5, &key));
  EXPECT_EQ(key, PanelKey::kF6);
  EXPECT_FALSE(PanelKeyOf('A', &key));
}

// The window's keys reach the panel through the window's procedure, and the selected card is
// drawn on blue; a huge card table and long names are drawn within the window.
TEST_F(PanelTest, TheWindowHandsItsKeysToThePanelAndDrawsTheSelectedCard) {
  setenv("YARO_WINDOWS", "headless", 1);
  if (!PortFind(nullptr)) PortCreate(0, 0, "Panel Window Test");
  _WINDOW* window = HandlerWindowOpen(h_, panel_);
  ASSERT_NE(window, nullptr);
  // press posts a key-down event and drains the queue, handing only key and repaint messages to
  // the window's procedure and replying to every message, so a key's effects are done when press
  // returns.
  auto press = [&](uint32_t key) {
    SystemEvent event{};
    event.system_window = window->system_window;
    event.message = SYSMSG_KEYDOWN;
    event.virtual_key = key;
    WindowPostSystemEvent(&event);
    while (_MESSAGE* message = MsgGet(nullptr, nullptr, 0, nullptr, 0)) {
      if (message->code == MSG_KEY || message->code == MSG_REPAINT) window->message_proc(window, message);
      MsgReply(nullptr, message);
    }
  };
  press(VKEY_DOWN);
  press(0x62);          // keypad 2
  press(VKEY_F1 + 2);   // F3
  EXPECT_EQ(panel_.selected_card(), 1u);
  // Down selected absent card 1 (0x300), and keypad 2 added bit 0x400, giving 0x700.
  EXPECT_EQ(h_.config.cards[1].flags, 0x700u);
  EXPECT_EQ(h_.config.limiter.mode, 0);
  EXPECT_EQ(Written(), ConfigFormat(h_.config));
  // The selected card's line is filled blue, somewhere right of its text.
  bool blue = false;
  // Only the column 20 pixels in from the right edge is scanned, row by row, until a blue pixel is
  // found.
  for (int y = 0; y < window->height && !blue; ++y) blue = ImgGetPixel(window, window->width - 20, y) == 0x0000FF;
  EXPECT_TRUE(blue);
  // Forty extra cards with 500-character names and forty media rows with 300-character fields must
  // still draw, and the screenshot must succeed.
  for (int i = 0; i < 40; ++i) {
    CardEntry card;
    card.product = std::string(500, 'N');
    h_.config.cards.push_back(card);
    h_.config.media.push_back(MediaEntry{1, std::string(300, 'M'), std::string(300, 'P'), "", ""});
  }
  HandlerWindowDraw(window);
  EXPECT_EQ(WindowScreenshot(window, (station_.dir().path() / "handler.png").c_str()), 0);
  // When MARVANE_KEEP_SCREENSHOT is set, it names a second copy of the screenshot.
  if (const char* keep = getenv("MARVANE_KEEP_SCREENSHOT")) WindowScreenshot(window, keep);
  WindowDelete(window);
  TaskMainWindowSet(nullptr);
}

}  // namespace
}  // namespace ah_mm
