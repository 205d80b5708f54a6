// The whole on-air chain in a station of its own: the supervisor, st_ah_mm on the virtual play
// card, st_ah_ctrl, st_Logging and st_announcer with fail-safe on, on a station clock running
// fast. What went to air is read back from the card's WAV file: fail-safe carts on the left
// channel, the hour's shift on the right.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "announcer_station.h"
#include "tasklib/onair_list.h"
#include "testsupport/air_levels.h"
#include "testsupport/audio_handler.h"
#include "testsupport/wave.h"

namespace {

using testsupport::ChannelDb;
using testsupport::FirstSoundMs;
using testsupport::LongestSilence;
using testsupport::OneChannel;

constexpr double kRate = 5;  // station seconds per wall second
constexpr int kAudioRate = 48000;
constexpr int kDay = 740345;  // 2026-12-15

// A cart block of a shift file: linked, on AUDIO, its file's length, timed when `timed_ms` >= 0.
std::string ShiftCart(const std::string& id, const std::string& title, int32_t length_ms, int32_t timed_ms = -1) {
  std::ostringstream out;
  out << "TYPE CART 0\nUSER_CART {CART ID}{" << id << "}\nUSER_TITLE {TITLE}{" << title << "}\n";
  out << (timed_ms >= 0 ? "FLAG LINK TEON TESD\nEVNT " + std::to_string(kDay) + "_" + std::to_string(timed_ms) + "\n"
                        : "FLAG LINK TESD\n");
  out << "AH__NAME {STDMM_AH}\nAH__MRES {AUDIO}\nAH__SOUR {" << id << ".wav}\nAH__RATE 48000\nAH__CHAN 2\n"
      << "PARM_ENDP 4\nPARM_PONT 0 0_0 0.0 0.0\nPARM_PONT 1 0_0 0.0 0.0\nPARM_PONT 2 0_" << length_ms
      << " 0.0 0.0\nPARM_PONT 3 0_" << length_ms << " 0.0 0.0\n_END\n\n";
  return out.str();
}

class FullStationTest : public AnnouncerTest {
 protected:
  std::string MoreStationConfig() const override {
    return "TYPE GRUP\nNAME 0x1 {FailSafe}{}{}\n_END\nTYPE HAND\nNAME 0x0 {STDMM_AH}\n_END\n";
  }
  std::string FailSafeSection() const override {
    return ShiftBlock(0, 0, "FLAG FSAF\nSHFT {Fail-Safe}\n") + ShiftBlock(0, 0, "FLAG FSAF\nGRUP {FailSafe}\nLENG 0\n");
  }

  void SetUp() override {
    AnnouncerTest::SetUp();
    std::filesystem::create_directories(dir_ / "audio");
    // The limiter off, so the air holds each cart at the level it was given; the card's queue
    // about 150 ms of the wall clock, so a busy machine does not starve the air.
    WriteFile("ah_mm.cfg", "LIMT 0x0 3.0 0.100 0.010\nRATE 48000\nOUTP 4096 9\nMEDA 0x1 {AUDIO}{" + Yaro(dir_ / "audio") +
                               "/}{}{#}\nCARD 0x110 1 {Marvane Virtual Play}\nVAIR {" + Yaro(dir_ / "air.wav") + "}\n");
  }
  void TearDown() override {
    StopTasks();
    AnnouncerTest::TearDown();
  }

  // A fail-safe cart of the database: left channel, `length_ms` long.
  void AddFailSafeCart(const char* id, int32_t length_ms) {
    testsupport::WriteWave(dir_ / "audio" / (std::string(id) + ".wav"), OneChannel(kAudioRate, length_ms, 0));
    CartList* list = NewList();
    auto* cart = reinterpret_cast<CartEntry*>(Send({SV_CART_ENTRY_NEW, reinterpret_cast<intptr_t>(list), 0, {kEntryNewCart, 0}}).secondary);
    ASSERT_NE(cart, nullptr);
    std::snprintf(cart->user_fields[kUserFieldId].value, 80, "%s", id);
    std::snprintf(cart->user_fields[kUserFieldTitle].value, 80, "Fill %s", id);
    std::snprintf(cart->audio->source, sizeof cart->audio->source, "%s.wav", id);
    std::snprintf(cart->audio->handler, sizeof cart->audio->handler, "%s", kDefaultHandlerName);
    std::snprintf(cart->audio->resident_media, sizeof cart->audio->resident_media, "AUDIO");
    PlayParams& p = *cart->play;
    for (int i = 0; i < p.points_used; ++i) p.points[i].level[0] = p.points[i].level[1] = 0;
    p.points[0].position_ms = p.points[1].position_ms = 0;
    for (int i = 2; i < p.points_used; ++i) p.points[i].position_ms = length_ms;
    p.volume[0] = p.volume[1] = 0;
    ASSERT_EQ(Send({SV_CART_WRITE, reinterpret_cast<intptr_t>(list), 0, {}, id, "FailSafe"}).secondary, 1) << id;
  }

  // Handler, control task, logging and the announcer with fail-safe on (and its further
  // arguments), the station clock at h:m:s and running kRate times the wall clock from then on.
  void StartOnAir(int h, int m, int s, std::vector<std::string> announcer_arguments = {}) {
    YaroClockSet(LocalMs(2026, 12, 15, h, m, s), kRate);
    ASSERT_TRUE(handler_.Start(AH_MM_PROGRAM, dir_)) << ReadFile("ah_err");
    ctrl_ = StartTask(AH_CTRL_PROGRAM, kControlPortName, {}, "ctrl_err", &ctrl_port_);
    logging_ = StartTask(LOGGING_PROGRAM, kLoggingPortName, {}, "log_err", &logging_port_);
    announcer_arguments.insert(announcer_arguments.begin(), "FAILSAFE=ON");
    announcer_ = StartTask(ANNOUNCER_PROGRAM, kAnnouncerPortName, std::move(announcer_arguments), "ann_err",
                           &announcer_port_);
  }
  // Waits until the list's first entry plays: false when it does not within 10 s.
  bool FirstEntryPlays() {
    for (int i = 0; i < 500; ++i) {
      const Snapshot s = Take();
      if (!s.entries.empty() && (s.entries[0].state & CART_STATE_PLAYING)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Waits until the station clock has passed h:m:s.
  static void Until(int h, int m, int s) { UntilMs(LocalMs(2026, 12, 15, h, m, s)); }
  static void UntilMs(int64_t at) {
    while (YaroClockNow() < at) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Stops the announcer, the control task and the handler in that order, so that nothing more
  // is inserted or played.
  void StopTasks() {
    for (auto [child, port] : {std::pair{&announcer_, &announcer_port_}, std::pair{&ctrl_, &ctrl_port_}}) {
      if (!*child) continue;
      if (*port) testsupport::Station::SendTo(*port, {CMD_QUIT});
      (*child)->Wait(std::chrono::seconds(30));
      child->reset();
      *port = nullptr;
    }
    handler_.Stop();
  }
  // Underruns of the card and of the handler's rings so far.
  uint32_t CardUnderruns() const {
    const testsupport::Reply reply = handler_.Send({CMD_STATUS_TEXT, 0, 0, {}, nullptr, nullptr, 256});
    unsigned card = 0, rings = 0;
    const size_t at = reply.out.find(" underruns ");
    EXPECT_NE(at, std::string::npos) << reply.out;
    if (at == std::string::npos || std::sscanf(reply.out.c_str() + at, " underruns %u ring underruns %u", &card, &rings) != 2)
      return 0;
    return card + rings;
  }
  testsupport::Air StopAndReadAir() {
    StopTasks();
    testsupport::Air air;
    EXPECT_TRUE(testsupport::ReadAir(dir_ / "air.wav", air)) << ReadFile("ah_err");
    return air;
  }

  testsupport::AudioHandler handler_;
  std::unique_ptr<testsupport::Child> ctrl_;
  _PORT* ctrl_port_ = nullptr;
};

// Before the hour, with fail-safe playing from an empty list, the operator adds the next
// hour's shift: fail-safe fills the air up to its timed first cart, its timed first cart starts on the hour and its chain plays without
// a gap, and with no shift for the next hour fail-safe takes over again, all without dead air.
TEST_F(FullStationTest, FailSafeAndAnHoursShiftKeepTheAirFullAcrossTheHour) {
  for (const char* id : {"FSF001", "FSF002", "FSF003"}) AddFailSafeCart(id, 25000);
  std::string shift = "Marvane ASC V1.0 SHIFT \n\n";
  for (int i = 1; i <= 3; ++i) {
    const std::string id = "SHF00" + std::to_string(i);
    testsupport::WriteWave(dir_ / "audio" / (id + ".wav"), OneChannel(kAudioRate, 15000, 1));
    shift += ShiftCart(id, "Hour part " + std::to_string(i), 15000, i == 1 ? 11 * 3600000 : -1);
  }
  WriteFile("shifts/26-12-15_11.sft", shift);

  StartOnAir(10, 58, 30);
  ASSERT_TRUE(FirstEntryPlays()) << ReadFile("ann_err");  // the shift goes after the fill
  ASSERT_EQ(Ask({ANN_INSERT, 0, 0, {}, "26-12-15_11.sft", "SHIFTS"}).secondary, 3) << ReadFile("ann_err");
  Until(11, 1, 10);
  const Snapshot list = Take();
  const uint32_t starved = CardUnderruns();
  const testsupport::Air air = StopAndReadAir();
  const std::string handler_log = ReadFile("ah_err");
  const std::string diagnosis = ReadFile("ann_err") + ReadFile("ctrl_err") +
                                handler_log.substr(handler_log.size() - std::min<size_t>(handler_log.size(), 600));
  ASSERT_GT(air.Frames(), 0u) << diagnosis;

  const double hour = static_cast<double>(LocalMs(2026, 12, 15, 11, 0, 0));
  // Once the first fill plays the air stays full.
  const double first = FirstSoundMs(air, 0, static_cast<double>(air.first_ms), hour - 30000);
  ASSERT_GT(first, 0) << "no fill by 10:59:30\n" << PlayLog() << diagnosis;
  // A card or ring the loaded machine left without samples plays silence for as long as it
  // starved, and that cart runs that much late (the next still starts on its time). Only then
  // is a gap accepted, and never one of the seconds a missing hand-over or fill would leave.
  const testsupport::Silence silence = LongestSilence(air, first, LocalMs(2026, 12, 15, 11, 1, 5));
  EXPECT_LT(silence.ms, starved ? 500.0 : 50.0)
      << "ending " << (silence.end_ms - hour) / 1000 << " s after the hour, " << starved << " underruns\n" << diagnosis;
  // The shift's first cart starts on the hour; the fill that played under it has gone.
  EXPECT_NEAR(FirstSoundMs(air, 1, LocalMs(2026, 12, 15, 10, 59, 50), LocalMs(2026, 12, 15, 11, 0, 10)), hour, 50.0);
  EXPECT_LT(FirstSoundMs(air, 0, LocalMs(2026, 12, 15, 11, 0, 15), LocalMs(2026, 12, 15, 11, 0, 44)), 0);
  // The shift's chain ends at 11:00:45 and fail-safe takes the air from there.
  EXPECT_NEAR(FirstSoundMs(air, 0, LocalMs(2026, 12, 15, 11, 0, 40), LocalMs(2026, 12, 15, 11, 1, 0)), hour + 45000, 50.0);

  // The shift is in the list once; the play log has each of its carts once, and the fills.
  int shift_entries = 0;
  for (const auto& e : list.entries) shift_entries += std::string_view(e.id).starts_with("SHF");
  EXPECT_EQ(shift_entries, 3) << testing::PrintToString(list.Titles());
  for (const char* id : {"\tSHF001\tHour part 1\t", "\tSHF002\tHour part 2\t", "\tSHF003\tHour part 3\t"}) {
    ASSERT_TRUE(LogHas(id)) << id << "\n" << PlayLog();
    const std::string log = PlayLog();
    EXPECT_EQ(log.find(id), log.rfind(id)) << id << "\n" << log;
  }
  EXPECT_TRUE(LogHas("FSF00")) << PlayLog();
  EXPECT_TRUE(LogHas("-- Fail Safe Load of Cart --")) << PlayLog();
}

// A chain of carts each stopped at its end point by the control task: the play log gives every
// cart the length it played to air, to the second it shows. Each length lies 50 ms short of a
// whole second, so an end stamped even a tenth of a second late reads one second long.
TEST_F(FullStationTest, LoggedLengthsAreTheLengthsPlayed) {
  AddFailSafeCart("FSF001", 5000);
  const int32_t lengths[] = {10950, 11950, 12950, 10950, 11950};
  std::string shift = "Marvane ASC V1.0 SHIFT \n\n";
  for (size_t i = 0; i < std::size(lengths); ++i) {
    const std::string id = "LEN00" + std::to_string(i + 1);
    testsupport::WriteWave(dir_ / "audio" / (id + ".wav"), OneChannel(kAudioRate, lengths[i], 1));
    shift += ShiftCart(id, "Timed part " + std::to_string(i + 1), lengths[i], i == 0 ? 11 * 3600000 : -1);
  }
  WriteFile("shifts/26-12-15_11.sft", shift);

  StartOnAir(10, 59, 40, {"HISTORY=2"});  // a played entry is logged as it leaves the list
  ASSERT_TRUE(FirstEntryPlays()) << ReadFile("ann_err");
  ASSERT_EQ(Ask({ANN_INSERT, 0, 0, {}, "26-12-15_11.sft", "SHIFTS"}).secondary, 5) << ReadFile("ann_err");
  Until(11, 1, 20);  // the chain ends at 11:00:58.75, and fills follow it
  ASSERT_TRUE(LogHas("\tLEN005\tTimed part 5\t")) << PlayLog() << ReadFile("ctrl_err");
  const std::string log = PlayLog();
  for (size_t i = 0; i < std::size(lengths); ++i) {
    const std::string id = "\tLEN00" + std::to_string(i + 1) + "\t";
    const size_t at = log.find(id);
    ASSERT_NE(at, std::string::npos) << id << "\n" << log;
    const size_t line = log.rfind('\n', at) + 1;
    const std::string expected = " 00:00:" + std::to_string(lengths[i] / 1000) + "\t";
    EXPECT_NE(log.substr(line, at - line).find(expected), std::string::npos)
        << "LEN00" << i + 1 << " played " << lengths[i] << " ms\n" << log.substr(line, log.find('\n', at) - line);
  }
}

// Fade/stop/skip on a playing fill: it fades to -30 dB over the FADE seconds from where it was
// and stops there; unlinked now, nothing follows it until fail-safe's third idle check plays
// another fill.
TEST_F(FullStationTest, FadeStopSkipFadesOverFadeSecondsAndFailSafeTakesOver) {
  for (const char* id : {"FSF001", "FSF002"}) AddFailSafeCart(id, 25000);
  StartOnAir(10, 0, 0, {"FADE=4"});
  ASSERT_TRUE(FirstEntryPlays()) << ReadFile("ann_err");
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(5000 / kRate)));
  const int64_t asked = YaroClockNow();
  ASSERT_EQ(Ask({ANN_FADE_STOP_SKIP}).status, 0);
  // The fall, three idle checks and the next fill's start, however late a loaded machine began.
  UntilMs(asked + 16000);
  const testsupport::Air air = StopAndReadAir();
  const std::string diagnosis = ReadFile("ann_err") + ReadFile("ctrl_err");
  ASSERT_GT(air.Frames(), 0u) << diagnosis;

  // The fade ends in the first half second of silence (a short drop-out of a busy machine's
  // card is not taken for it); the last moment at full level comes before it.
  const double first = FirstSoundMs(air, 0, air.first_ms, air.first_ms + 15000);
  ASSERT_GT(first, 0) << diagnosis;
  double silent = -1;
  for (size_t f = testsupport::FrameAt(air, first), run = 0; f < air.Frames() && silent < 0; ++f) {
    run = air.pcm.samples[2 * f] ? 0 : run + 1;
    if (run == static_cast<size_t>(air.pcm.rate / 2)) silent = air.FrameTime(f + 1 - run);
  }
  double full = first;
  for (double t = first; t < silent; t += 10)
    if (ChannelDb(air, 0, t) > -0.5) full = t;
  ASSERT_GT(silent, 0) << "the fill never stopped\n" << diagnosis;
  // The fade runs from the moment it was asked for, but the card's queue (OUTP 4096 9: 768 ms)
  // already held what plays first at full level: the fall is heard from then on, each moment
  // at its own level of the fade, down to −30 dB at the stop.
  EXPECT_NEAR(silent - full, 4000 - 768, 300) << diagnosis;
  EXPECT_NEAR(ChannelDb(air, 0, (full + silent) / 2), -30.0 * (768 + (4000 - 768) / 2) / 4000, 2) << diagnosis;
  EXPECT_LT(ChannelDb(air, 0, silent - 100), -26) << "down to the fade's end before the stop\n" << diagnosis;
  // Three idle checks of a second each, then the next fill.
  const double next = FirstSoundMs(air, 0, silent, silent + 10000);
  ASSERT_GT(next, 0) << "no fill followed\n" << PlayLog() << diagnosis;
  EXPECT_GT(next - silent, 2000) << diagnosis;
}

}  // namespace
