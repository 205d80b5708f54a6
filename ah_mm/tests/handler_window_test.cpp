// The handler window's fields on the headless back end, driven as an operator would: typed
// values, the Flags and Audio Path requesters, and the ring status line. What each leaves in
// the handler's configuration and in "ah_mm.cfg".
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include "ah_mm/device/mixer.h"
#include "ah_mm/handler/handler.h"
#include "ah_mm/handler/panel.h"
#include "ah_mm/handler/window.h"
#include "ah_mm/handler/window_fields.h"
#include "yaro_req/tests/requester_input.h"
#include "tasklib/task.h"
#include "testsupport/station.h"
#include "yaro_nt/tests/window_fixture.h"
#include "yaro/file.h"
#include "yaro/gadget.h"
#include "yaro/image.h"
#include "yaro/req.h"

namespace ah_mm {
namespace {

using requester_input::Click;
using requester_input::KeyPress;
using requester_input::Post;

const bool kHeadless = [] { return setenv("YARO_WINDOWS", "headless", 1) == 0; }();

// What the operator does once the window with the title is open (the kick that runs it comes
// back through the task's default procedure until then).
struct Act {
  const char* title;
  std::function<void(_WINDOW*)> act;
};
Act g_act;
int g_waits;

void Kick() {
  SystemEvent kick{};
  kick.message = SYSMSG_PORT_SIGNAL;
  kick.wparam = 1;
  WindowPostSystemEvent(&kick);
}

intptr_t RunAct(void*, _MESSAGE* message) {
  if (message->code != MSG_PORT_SIGNAL || message->command == 0) return 0;
  MsgReply(nullptr, message);
  _WINDOW* window = g_act.title ? WindowFindTitle(g_act.title) : nullptr;
  if (!window) {
    if (g_act.title && ++g_waits > 20000) {
      ADD_FAILURE() << "the window \"" << g_act.title << "\" never opened";
      std::abort();
    }
    if (g_act.title) Kick();
    return WPROC_ANSWERED;
  }
  auto act = std::move(g_act.act);
  g_act = {};
  act(window);
  return WPROC_ANSWERED;
}

// Types text as its characters; signs and control bytes come without a key of their own.
void TypeText(_WINDOW* window, const std::string& text) {
  for (const char c : text) {
    const auto ch = static_cast<unsigned char>(c);
    const uint32_t key = std::isalnum(ch) ? static_cast<uint32_t>(std::toupper(ch)) : 0;
    KeyPress(window, key, ch);
  }
}

// A point inside the gadget (from the window's bottom-left corner).
std::pair<int, int> Inside(_GADGET* gadget) {
  return {static_cast<int>(GadgetCoords(gadget, 0) + 4), static_cast<int>(GadgetCoords(gadget, 1) + GadgetCoords(gadget, 3) / 2)};
}

class HandlerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHeadless);
    if (!PortFind(nullptr)) PortCreate(0, 0, "Handler Window Test");
    window_test::DrainEvents();
    FileAssignSet("Marvane:", (testsupport::YaroPath(station_.dir().path()) + "/").c_str());
    h_.config = ConfigParse(
        "MEDA 0x8001 {DISK1}{Marvane:audio/}{}{#}\nMEDA 0x5 {DESK}{}{}{}\n"
        "CARD 0x310 2 {Marvane Virtual Play}\nCARD 0x111 1 {Marvane Virtual Record}\n");
    for (int i = 0; i < 2; ++i) {
      h_.config.cards[i].flags |= kCardPresent;
      h_.config.cards[i].device = i;
    }
    h_.mixers.Add(VirtualMixerOpen(nullptr, ""));
    ASSERT_TRUE(ConfigWrite(h_.config));
    window_ = HandlerWindowOpen(h_, panel_);
    ASSERT_NE(window_, nullptr);
    MsgProcTaskSet(RunAct);
  }
  void TearDown() override {
    MsgProcTaskSet(nullptr);
    g_act = {};
    WindowDelete(window_);
    TaskMainWindowSet(nullptr);
    window_test::DrainEvents();
  }
  std::string Written() { return station_.dir().Read("ah_mm.cfg"); }
  // Hands the window's events to its procedure, as the task loop does.
  void Pump() {
    while (_MESSAGE* message = MsgGet(nullptr, nullptr, 0, nullptr, 0)) {
      if ((message->code & MSGC_WINDOW_EVENT) && reinterpret_cast<_WINDOW*>(message->object) == window_)
        window_->message_proc(window_, message);
      MsgReply(nullptr, message);
    }
  }
  // Clicks into the field, types, and ends with the key.
  void Enter(int field, const std::string& text, uint32_t end_key = VKEY_RETURN) {
    _GADGET* gadget = GadgetFind(window_, kFieldPlaces[field].id);
    ASSERT_NE(gadget, nullptr);
    const auto [x, y] = Inside(gadget);
    Click(window_, x, y);
    TypeText(window_, text);
    KeyPress(window_, end_key);
    Pump();
  }
  // A press on a media row's column, with what the operator does in the requester it opens.
  void PressMedia(size_t row, int column, const char* title, std::function<void(_WINDOW*)> act) {
    g_act = {title, std::move(act)};
    g_waits = 0;
    const int y = RowBottom(window_->height, kRowMediaFirst + static_cast<int>(row)) + kFieldLine / 2;
    Post(window_, SYSMSG_LBUTTONDOWN, kMediaColumns[column] + 10, y, SYSKEYS_LBUTTON);
    Post(window_, SYSMSG_LBUTTONUP, kMediaColumns[column] + 10, y);
    Kick();
    Pump();
    EXPECT_EQ(g_act.title, nullptr) << "the requester " << title << " was not opened";
  }
  const char* Shown(int field) const { return parts()->texts[field]; }
  const WindowFields* parts() const { return reinterpret_cast<const WindowFields*>(window_->user[0]); }

  testsupport::Station station_;
  Handler h_;
  HandlerPanel panel_{h_};
  _WINDOW* window_ = nullptr;
};

TEST_F(HandlerWindowTest, TypedValuesAreTakenWithinTheirLimitsAndEverythingElseIsRefused) {
  struct Case {
    int field;
    std::string typed;
    bool taken;
    const char* shown;  // the field afterwards
  };
  const Case cases[] = {
      {kFieldRate, "44100", true, "44100"},
      {kFieldRate, " 32000 ", true, "32000"},
      {kFieldRate, "8000", false, "32000"},
      {kFieldRate, "192001", false, "32000"},
      {kFieldRate, "-48000", false, "32000"},
      {kFieldRate, "44100.5", false, "32000"},
      {kFieldRate, "abc", false, "32000"},
      {kFieldRate, "", false, "32000"},
      {kFieldRate, "99999999999999999999", false, "32000"},  // cut to the field's 15 characters, still too big
      {kFieldRate, "0x100", false, "32000"},
      {kFieldRate, "\x01\x1b" "22050\x7f", true, "22050"},  // control bytes never reach the field
      {kFieldMaxGain, "6", true, "6.0dB"},
      {kFieldMaxGain, "12.0dB", true, "12.0dB"},
      {kFieldMaxGain, "500", true, "40.0dB"},  // held at 100 times
      {kFieldMaxGain, "-3", true, "0.0dB"},
      {kFieldMaxGain, "nan", false, "0.0dB"},
      {kFieldMaxGain, "inf", false, "0.0dB"},
      {kFieldMaxGain, "1e999", false, "0.0dB"},
      {kFieldMaxGain, "6 dB 6", false, "0.0dB"},
      {kFieldAttack, "0.25", true, "0.250"},
      {kFieldAttack, "0", false, "0.250"},
      {kFieldAttack, "1.5", false, "0.250"},
      {kFieldAttack, "--1", false, "0.250"},
      {kFieldDecay, "0.05", true, "0.050"},
      {kFieldDecay, "1e-9", true, "0.001"},
      {kFieldDecay, "{}", false, "0.001"},
  };
  // The refusal is written in dark red on the hint line.
  auto refusal_shown = [&] {
    for (int y = 20; y < 45; ++y)
      for (int x = 20; x < 400; ++x)
        if (ImgGetPixel(window_, x, y) == 0x800000) return true;
    return false;
  };
  for (const Case& c : cases) {
    const std::string before = Written();
    const HandlerConfig kept = h_.config;
    Enter(c.field, c.typed);
    EXPECT_STREQ(Shown(c.field), c.shown) << c.typed;
    EXPECT_EQ(parts()->notice.empty(), c.taken) << c.typed;
    EXPECT_EQ(refusal_shown(), !c.taken) << c.typed;
    if (c.taken) {
      EXPECT_EQ(Written(), ConfigFormat(h_.config)) << c.typed;
    } else {
      EXPECT_EQ(Written(), before) << c.typed << ": a refusal writes nothing";
      EXPECT_EQ(ConfigFormat(h_.config), ConfigFormat(kept)) << c.typed;
    }
  }
  // A key of the window that changes something clears the refusal.
  KeyPress(window_, VKEY_F1 + 2);
  Pump();
  EXPECT_TRUE(parts()->notice.empty());
  EXPECT_FALSE(refusal_shown());
  EXPECT_EQ(h_.config.rate, 22050);
  EXPECT_EQ(h_.config.limiter.max_gain, 4096);
  EXPECT_DOUBLE_EQ(h_.config.limiter.attack, 0.25);
  EXPECT_DOUBLE_EQ(h_.config.limiter.decay, 0.001);
  EXPECT_FALSE(std::filesystem::exists(station_.dir().path() / "AH_mm_mixer.inf"))
      << "the 5 typed into a field is no key of the window";
  EXPECT_EQ(h_.engine.Speed(), 1);
}

TEST_F(HandlerWindowTest, EscapeAndAFieldLeftAsItWasChangeNothing) {
  const auto stamp = std::filesystem::last_write_time(station_.dir().path() / "ah_mm.cfg");
  Enter(kFieldRate, "44100", VKEY_ESCAPE);
  EXPECT_EQ(h_.config.rate, 48000);
  EXPECT_STREQ(Shown(kFieldRate), "48000");
  Enter(kFieldAttack, "0.100");
  EXPECT_EQ(std::filesystem::last_write_time(station_.dir().path() / "ah_mm.cfg"), stamp);
  // Leaving a field for another takes what was typed.
  Enter(kFieldDecay, "0.02", 0);
  Enter(kFieldRate, "", VKEY_ESCAPE);
  EXPECT_DOUBLE_EQ(h_.config.limiter.decay, 0.02);
}

TEST_F(HandlerWindowTest, TheFlagsRequesterSetsTheKindAndTheBits) {
  struct Case {
    std::vector<int> rows;  // clicked in the list: the four kinds, then No Record and Clone Audio
    bool escape;            // left with Escape, else closed with its close gadget
    uint32_t flags;
  };
  // The list opens with the row's kind and bits marked; a click toggles an item, and a kind
  // unmarks the other kinds.
  const Case cases[] = {
      {{2, 4}, false, 0xC001},  // from Archive Media with Clone Audio: Resident Media, No Record
      {{5}, false, 0x4001},     // Clone Audio off
      {{1, 5}, true, 0x4001},   // Escape changes nothing
      {{2}, false, 0},          // no kind chosen gives 0, bits and all
      {{0, 5}, false, 0x8000},  // Disable, Clone Audio
      {{}, false, 0x8000},      // closed at once: as it was
  };
  h_.config.media[0].flags = 0x8002;
  for (const Case& c : cases) {
    PressMedia(0, 0, "Flags", [&](_WINDOW* list) {
      for (const int row : c.rows) Click(list, 30, list->height - 26 - row * kReqListRowHeight);
      if (c.escape) {
        KeyPress(list, VKEY_ESCAPE);
      } else {
        const auto [x, y] = Inside(static_cast<_GADGET*>(list->close_gadget));
        Click(list, x, y);
      }
    });
    EXPECT_EQ(h_.config.media[0].flags, c.flags);
    EXPECT_EQ(Written(), ConfigFormat(h_.config));
  }
}

TEST_F(HandlerWindowTest, TheAudioPathComesFromTheFileRequesterOrTheMixers) {
  std::filesystem::create_directories(station_.dir().path() / "carts");
  std::filesystem::create_directories(station_.dir().path() / "bad}name");
  const std::string base = testsupport::YaroPath(station_.dir().path());
  auto choose = [](const std::string& path) {
    return [path](_WINDOW* requester) {
      _GADGET* name = GadgetFind(requester, GadgetCode("R_TX"));
      const auto [x, y] = Inside(name);
      Click(requester, x, y);
      KeyPress(requester, VKEY_END);
      for (int i = 0; i < 300; ++i) KeyPress(requester, VKEY_BACK);
      TypeText(requester, path);
      KeyPress(requester, VKEY_TAB);
      const auto [ok_x, ok_y] = Inside(GadgetFind(requester, GadgetCode("R_OK")));
      Click(requester, ok_x, ok_y);
    };
  };
  PressMedia(0, 2, "Audio Path", choose(base + "/carts/"));
  EXPECT_EQ(h_.config.media[0].path, base + "/carts/");
  EXPECT_TRUE(parts()->notice.empty());
  EXPECT_NE(Written().find("{DISK1}{" + base + "/carts/}"), std::string::npos);

  // A folder whose name the file could not hold is refused; the path stays.
  PressMedia(0, 2, "Audio Path", choose(base + "/bad}name/"));
  EXPECT_EQ(h_.config.media[0].path, base + "/carts/");
  EXPECT_FALSE(parts()->notice.empty());

  // Command media pick a mixer's line.
  PressMedia(1, 2, "Audio Path", [](_WINDOW* list) { Click(list, 30, list->height - 26 - 2 * kReqListRowHeight); });
  EXPECT_EQ(h_.config.media[1].path, "Marvane Virtual Mixer");
  EXPECT_EQ(h_.config.media[1].extension, "Line 1");
  EXPECT_NE(Written().find("MEDA 0x5 {DESK}{Marvane Virtual Mixer}{Line 1}{}"), std::string::npos) << Written();
}

TEST_F(HandlerWindowTest, F2ShowsTheCaptureRingStatusLine) {
  auto inked = [&] {
    int count = 0;
    for (int x = 200; x < 460; ++x)
      for (int y = 12; y < 28; ++y) count += ImgGetPixel(window_, x, y) != ImgGetPixel(window_, 199, 5);
    return count;
  };
  HandlerWindowRingStatus(window_);
  EXPECT_EQ(inked(), 0);
  KeyPress(window_, VKEY_F1 + 1);
  Pump();
  ASSERT_TRUE(panel_.ring_status());
  HandlerWindowRingStatus(window_);
  EXPECT_GT(inked(), 50);
  if (const char* keep = getenv("MARVANE_KEEP_SCREENSHOT")) WindowScreenshot(window_, keep);
  KeyPress(window_, VKEY_F1 + 1);
  Pump();
  EXPECT_EQ(inked(), 0);
}

}  // namespace
}  // namespace ah_mm
