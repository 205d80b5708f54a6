// The handler as one task of the station: one copy at a time, started by the supervisor's
// start-up script, asked to quit when the supervisor stops.
#include <fstream>

#include "handler_fixture.h"

namespace ah_mm::test {

namespace {

// Whether the process ends (or is left a zombie, its parent the supervisor gone) in time.
bool ProcessEnds(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

TEST_F(AudioHandlerTest, ASecondHandlerFindsTheRecordTakenAndExits) {
  StartStation(Config());
  testsupport::ChildOptions options;
  options.directory = dir_.string();
  testsupport::Child second({AH_MM_PROGRAM}, options);
  EXPECT_EQ(second.Wait(std::chrono::seconds(30)), 0);
  EXPECT_NE(second.Err().find("already running"), std::string::npos) << second.Err();
  const Reply identity = handler_.Send({CMD_STATUS_TEXT, 0, 0, {}, nullptr, nullptr, 256});
  EXPECT_NE(identity.out.find("OS Active"), std::string::npos);
  EXPECT_NE(identity.out.find("latency 170 ms"), std::string::npos) << identity.out;
  // The handler wrote the configuration back with the card it found besides the configured.
  const std::string written = ReadFile("ah_mm.cfg");
  EXPECT_EQ(written.substr(0, written.find('\n')), ".LIMT mode gain(2) attack(0.20) decay(0.01)");
  EXPECT_NE(written.find("OUTP 1024 8\n"), std::string::npos) << written;
}

// The station as it runs: the supervisor starts the handler from its start-up script; the
// handler registers, plays a cart through the virtual card, refuses a second copy of itself,
// and is asked to quit when the supervisor stops.
TEST_F(AudioHandlerTest, TheSupervisorStartsTheHandlerFromItsStartUpScript) {
  WriteFile("MARVANE3.cfg", "Marvane ASC V1.0\nTYPE CLI:\nrun " + Yaro(AH_MM_PROGRAM) + " PLAYMETERS=ON\n_END\n");
  WriteFile("ah_mm.cfg", Config());
  YaroClockSet(YaroClockNow(), kClockRate);
  Start();
  _PORT* port = testsupport::AwaitPort(testsupport::kAudioHandlerPortName, std::chrono::seconds(30));
  ASSERT_TRUE(port) << Err();
  const pid_t handler_pid = port->owner_pid;
  const Reply identity = testsupport::Station::SendTo(port, {CMD_STATUS_TEXT, 0, 0, {}, nullptr, nullptr, 256});
  EXPECT_EQ(identity.status, 0);
  EXPECT_NE(identity.out.find("OS Active"), std::string::npos) << Err();

  CartList* list = NewList();
  const Pcm noise = Noise(1.0, 21);
  CartEntry* cart = AudioCart(list, "noise.wav", noise);
  ASSERT_TRUE(cart);
  // Sent to port 0: the request finds the handler through the handler record the cart names.
  std::snprintf(cart->audio->handler, sizeof cart->audio->handler, "STDMM_AH");
  ASSERT_EQ(SupervisorConnect(), 1);
  intptr_t loaded = 0;
  EXPECT_EQ(TaskRequest(nullptr, &loaded, AH_LOAD, cart, 0, 0, 0, 0), REQ_OK);
  EXPECT_EQ(loaded, 1);
  ASSERT_NE(cart->handler, nullptr);
  EXPECT_EQ(cart->handler->port, port) << "the handler record names the handler's port";
  EXPECT_EQ(testsupport::Station::SendTo(port, {AH_PLAY, 0, reinterpret_cast<intptr_t>(cart)}).secondary, 1);

  testsupport::ChildOptions options;
  options.directory = dir_.string();
  testsupport::Child second({AH_MM_PROGRAM}, options);
  EXPECT_EQ(second.Wait(std::chrono::seconds(30)), 0);
  EXPECT_NE(second.Err().find("already running"), std::string::npos) << second.Err();
  EXPECT_EQ(PortFind(testsupport::kAudioHandlerPortName), port);

  WaitStation(1500);
  // Read once the cart plays: a start that came a period late has moved its stamp by then.
  const int64_t start = TimeToStation(cart->start);
  // The supervisor asks its registered tasks to quit: the handler goes, and its air is whole.
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(PortFind(testsupport::kAudioHandlerPortName), nullptr);
  EXPECT_TRUE(ProcessEnds(handler_pid, std::chrono::seconds(20))) << "the handler ended";
  Air air;
  ASSERT_TRUE(testsupport::ReadAir(dir_ / "air.wav", air));
  const size_t first = FirstSound(air);
  ASSERT_LT(first + noise.samples.size() / 2, air.Frames());
  EXPECT_NEAR(air.FrameTime(first), static_cast<double>(start), 1.0);
  EXPECT_EQ(ah_mm::test::SamplesOffZeroDb(air.pcm.samples, 2 * first, noise.samples), 0u);
}

}  // namespace ah_mm::test
