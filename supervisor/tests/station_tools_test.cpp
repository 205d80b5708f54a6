// The real supervisor driven from outside: by yaroctl from the shell, and with helper tasks its
// start-up script starts and its shutdown stops in order.
#include "testsupport/station_test.h"

#include <csignal>

namespace {

constexpr const char* kSupervisor = "Marvane Supervisor";

class StationToolsTest : public StationTest {
 protected:
  // Runs yaroctl with the arguments: its exit code and what it printed.
  std::pair<int, std::string> Yaroctl(std::vector<std::string> words) {
    words.insert(words.begin(), YAROCTL_PROGRAM);
    testsupport::Child yaroctl(std::move(words));
    const int code = yaroctl.Wait();
    return {code, yaroctl.Out()};
  }
  static bool Has(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
  }
};

TEST_F(StationToolsTest, YaroctlDrivesCartRequests) {
  Start();
  CartList* list = NewList();
  ASSERT_NE(list, nullptr);
  ASSERT_NE(NewCart(list, "Shell Song"), nullptr);
  ASSERT_EQ(Send({0x13023, reinterpret_cast<intptr_t>(list), 0, {}, "SHELL1", "Music"}).secondary, 1) << Err();

  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> lines;  // expected among the printed lines
  };
  const Case cases[] = {
      {{"0x13027", "--buf0", "SHELL1"}, {"secondary 1 (0x1)", "status 0"}},
      {{"0x13210", "--buf0", "shell1", "--out", "64"}, {"status 0", "output Music"}},
      {{"0x13028", "--buf0", "SHELL1", "--buf1", "SHELL2"}, {"secondary 1 (0x1)"}},
      {{"0x13027", "--buf0", "SHELL1"}, {"secondary 0 (0x0)"}},
      {{"0x13029", "--buf0", "SHELL2", "--buf1", "Jingles"}, {"secondary 1 (0x1)"}},
      {{"0x13210", "--buf0", "SHELL2", "--out", "64"}, {"output Jingles"}},
      {{"0x13999"}, {"status 1"}},  // unknown to the supervisor
      {{"0x13024", "--buf0", "SHELL2", "--buf1", "Jingles"}, {"secondary 1 (0x1)"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words{"request", kSupervisor};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const auto [code, out] = Yaroctl(words);
    EXPECT_EQ(code, 0) << c.words[0];
    for (const std::string& line : c.lines) EXPECT_TRUE(Has(out, line)) << c.words[0] << " wants " << line << " in\n" << out;
  }
  // The requests from the shell changed the same library the tasks see.
  EXPECT_EQ(Send({0x13027, 0, 0, {}, "SHELL2"}).secondary, 0);
  CartList* back = NewList();
  EXPECT_EQ(Send({0x13022, reinterpret_cast<intptr_t>(back), 0, {}, "SHELL2", "Jingles"}).secondary, 0);
  EXPECT_EQ(Stop(), 0) << Err();
}

TEST_F(StationToolsTest, ScriptStartsHelpersAndShutdownAsksThemLowestOrderFirst) {
  const std::string log = (dir_ / "quit.log").string();
  std::string script = "Marvane ASC V1.0\nTYPE CLI:\n";
  // Started out of order; 300 is past the last order the supervisor asks.
  for (const auto& [name, order] : {std::pair{"H30", 30}, {"H10", 10}, {"H300", 300}, {"H20", 20}})
    script += std::string("run ") + Yaro(HELPER_TASK_PROGRAM) + " NAME=" + name + " ORDER=" + std::to_string(order) +
              " LOG=" + log + "\n";
  WriteFile("MARVANE3.cfg", script + "_END\n");
  Start();

  // Each helper answers once it has registered and entered its loop.
  pid_t never_asked = -1;
  for (const char* name : {"H10", "H20", "H30", "H300"}) {
    _PORT* port = testsupport::AwaitPort(name, std::chrono::seconds(30));
    ASSERT_NE(port, nullptr) << name << "\n" << Err();
    _MESSAGE* m = MsgCreate(MSG_REQUEST, 0, 0, 0, 0);
    m->command = 0x7777;
    ASSERT_EQ(TaskSendWait(port, m), m);
    EXPECT_EQ(m->status, REQ_UNKNOWN_TASK);
    MsgDelete(m);
    if (std::string(name) == "H300") never_asked = port->owner_pid;
  }
  ASSERT_GT(never_asked, 0);

  EXPECT_EQ(Stop(), 0) << Err();
  EXPECT_EQ(ReadFile("quit.log"), "H10\nH20\nH30\n");
  // The supervisor ended without waiting for the task it never asks; that one still runs.
  EXPECT_EQ(kill(never_asked, 0), 0);
  kill(never_asked, SIGKILL);
}

}  // namespace
