// The real supervisor driven from outside: by yaroctl from the shell, and with helper tasks its
// start-up script starts and its shutdown stops in order.
#include "testsupport/station_test.h"

#include <csignal>
#include <tuple>

namespace {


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

// The supervisor's window exists headless too: its picture is asked for as an operator would.
TEST_F(StationToolsTest, SupervisorWindowScreenshot) {
  Start();
  const std::string shot = (station_->dir().path() / "supervisor.png").string();
  const auto [code, out] = Yaroctl({"screenshot", kSupervisorPortName, shot});
  ASSERT_EQ(code, 0) << out << Err();
  const std::string png = ReadFile("supervisor.png");
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  auto word = [&](size_t at) {
    return static_cast<uint8_t>(png[at]) << 24 | static_cast<uint8_t>(png[at + 1]) << 16 |
           static_cast<uint8_t>(png[at + 2]) << 8 | static_cast<uint8_t>(png[at + 3]);
  };
  EXPECT_EQ(word(16), 560) << "width";
  EXPECT_EQ(word(20), 300) << "height";
  const auto [missing, ignored] = Yaroctl({"screenshot", kSupervisorPortName, shot, "No Such Window"});
  EXPECT_NE(missing, 0);
}

TEST_F(StationToolsTest, YaroctlDrivesCartRequests) {
  Start();
  CartList* list = NewList();
  ASSERT_NE(list, nullptr);
  ASSERT_NE(NewCart(list, "Shell Song"), nullptr);
  ASSERT_EQ(Send({SV_CART_WRITE, reinterpret_cast<intptr_t>(list), 0, {}, "SHELL1", "Music"}).secondary, 1) << Err();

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
    std::vector<std::string> words{"request", kSupervisorPortName};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const auto [code, out] = Yaroctl(words);
    EXPECT_EQ(code, 0) << c.words[0];
    for (const std::string& line : c.lines) EXPECT_TRUE(Has(out, line)) << c.words[0] << " wants " << line << " in\n" << out;
  }
  // The requests from the shell changed the same library the tasks see.
  EXPECT_EQ(Send({SV_CART_EXISTS, 0, 0, {}, "SHELL2"}).secondary, 0);
  CartList* back = NewList();
  EXPECT_EQ(Send({SV_CART_READ, reinterpret_cast<intptr_t>(back), 0, {}, "SHELL2", "Jingles"}).secondary, 0);
  EXPECT_EQ(Stop(), 0) << Err();
}

TEST_F(StationToolsTest, YaroctlReadsWritesListsAndMakesCarts) {
  Start();
  auto [code, out] = Yaroctl({"cart-new", "Music", "Shell Title", "SHELLNEW"});
  ASSERT_EQ(code, 0) << Err();
  EXPECT_EQ(out, "SHELLNEW\n");
  std::tie(code, out) = Yaroctl({"cart-set", "SHELLNEW", "Music", "artist", "Some Band"});
  EXPECT_EQ(code, 0) << Err();
  std::tie(code, out) = Yaroctl({"cart-read", "shellnew", "Music"});
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("TITLE               Shell Title"), std::string::npos) << out;
  EXPECT_NE(out.find("ARTIST              Some Band"), std::string::npos) << out;
  std::tie(code, out) = Yaroctl({"cart-list", "Music"});
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("SHELLNEW"), std::string::npos) << out;
  EXPECT_NE(out.find("1 carts"), std::string::npos) << out;
  EXPECT_EQ(Yaroctl({"cart-read", "NOPE", "Music"}).first, 1);
  EXPECT_EQ(Yaroctl({"cart-set", "SHELLNEW", "Music", "NoSuchField", "x"}).first, 1);

  // The same library the tasks see.
  CartList* back = NewList();
  ASSERT_EQ(Send({SV_CART_READ, reinterpret_cast<intptr_t>(back), 0, {}, "SHELLNEW", "Music"}).secondary, 1);
  EXPECT_STREQ(First(back)->user_fields[kUserFieldArtist].value, "Some Band");

  // Requests that need a list or an entry word, by name.
  std::tie(code, out) = Yaroctl({"request", kSupervisorPortName, "SV_CART_LIST_OPEN", "0", "0"});
  ASSERT_EQ(code, 0);
  const size_t at = out.find("list 0x");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string list = out.substr(at + 5, out.find('\n', at) - at - 5);
  std::tie(code, out) = Yaroctl({"request", kSupervisorPortName, "SV_CART_ENTRY_NEW", "3", "0", "--list", list});
  EXPECT_TRUE(Has(out, "status 0")) << out;
  const size_t object_at = out.find("object 0x");
  ASSERT_NE(object_at, std::string::npos) << out;
  const std::string object = out.substr(object_at + 7, out.find('\n', object_at) - object_at - 7);
  std::tie(code, out) = Yaroctl({"request", kSupervisorPortName, "SV_CART_ENTRIES_FREE", "0", "--object", object});
  EXPECT_TRUE(Has(out, "status 0")) << out;
  std::tie(code, out) = Yaroctl({"request", kSupervisorPortName, "SV_CART_LIST_CLOSE", "0", "0", "--list", list});
  EXPECT_TRUE(Has(out, "status 0")) << out;

  std::tie(code, out) = Yaroctl({"--help"});
  EXPECT_EQ(code, 0);
  for (const char* wanted : {"SV_CART_READ", "0x13022", "AH_PLAY", kAudioHandlerPortName, kAnnouncerPortName, "cart-set"})
    EXPECT_NE(out.find(wanted), std::string::npos) << wanted;
  EXPECT_EQ(Stop(), 0) << Err();  // yaroctl's registrations are gone: nothing to wait for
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
