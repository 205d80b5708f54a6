// yaroctl, the real program, against a running stand-in station.

#include "testsupport/child.h"
#include "testsupport/temp_dir.h"
#include "station_codes.h"
#include "tasklib/request.h"
#include "tasklib/request_names.h"
#include "yaro_nt.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// Exit code and captured stdout and stderr of one finished yaroctl run, compared by the tests
// below.
struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Puts the program path in front of the sub-command words and gives the environment entries to the
// child. It then waits for the child to exit, so the returned streams hold all it wrote.
Outcome Yaroctl(std::vector<std::string> args, std::vector<std::string> environment = {}) {
  args.insert(args.begin(), YAROCTL_PROGRAM);
  testsupport::ChildOptions options;
  options.environment = std::move(environment);
  testsupport::Child child(args, options);
  const int code = child.Wait();
  return {code, child.Out(), child.Err()};
}

// Every request code request_codes.h names, read from the header itself: a code added there
// and forgotten in the table fails here.
std::vector<std::pair<std::string, uint32_t>> HeaderCodes() {
  // If the header cannot be opened, the text is empty and no codes are returned; the caller's
  // check that more than 100 codes were read catches that.
  std::ifstream header(REQUEST_CODES_HEADER);
  std::stringstream text;
  text << header.rdbuf();
  const std::string source = text.str();
  // Matches only lines of the exact form "constexpr uint32_t NAME = VALUE;" where VALUE is
  // hexadecimal with 0x or decimal. std::stoul with base 0 then reads either form, e.g. "0x13010"
  // gives 77840.
  const std::regex code(R"(constexpr uint32_t (\w+) = (0x[0-9A-Fa-f]+|[0-9]+);)");
  std::vector<std::pair<std::string, uint32_t>> codes;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), code); it != std::sregex_iterator(); ++it)
    codes.emplace_back((*it)[1], static_cast<uint32_t>(std::stoul((*it)[2], nullptr, 0)));
  return codes;
}

// Checks the header, the request-name table and the help text against one another. Every header
// code must appear once in the table with the same value, and the table may hold nothing more.
TEST(YaroctlHelp, NamesEveryRequestCodeAndPortOfTheProtocol) {
  const auto codes = HeaderCodes();
  ASSERT_GT(codes.size(), 100u) << "request_codes.h not read";
  const Outcome help = Yaroctl({"--help"});
  ASSERT_EQ(help.code, 0) << help.err;
  std::set<std::string> names;
  for (const auto& [name, value] : codes) {
    SCOPED_TRACE(name);
    char line[96];
    // Rebuilds the start of Help's line for one code: two spaces, the name padded to 26 columns,
    // the decimal value in 6 and five hexadecimal digits. For 0x13010 the value part reads " 77840
    // 0x13010  ".
    std::snprintf(line, sizeof line, "  %-26s %6u  0x%05X  ", name.c_str(), value, value);
    EXPECT_NE(help.out.find(line), std::string::npos) << "yaroctl --help does not list it";
    const RequestName* row = RequestNameFind(name);
    ASSERT_NE(row, nullptr) << "missing from the table of request names";
    EXPECT_EQ(row->code, value);
    // A name the regex found twice in the header fails here, so the size comparison below compares
    // two sets without duplicates.
    EXPECT_TRUE(names.insert(name).second) << "named twice";
  }
  EXPECT_EQ(RequestNames().size(), codes.size()) << "the table holds a code the header does not name";
  // Each station port must stand on its own line, indented by two spaces, as Help prints it under
  // "ports:".
  for (const char* port : kStationPortNames)
    EXPECT_NE(help.out.find(std::string("  ") + port + "\n"), std::string::npos) << port;
}

class YaroctlTest : public testing::Test {
 protected:
  void SetUp() override {
    supervisor_ = std::make_unique<testsupport::Child>(std::vector<std::string>{TEST_STATION_PROGRAM, "supervisor"});
    // Waits until the supervisor's port exists. If it never appears, the test stops and the
    // child's stderr is shown.
    ASSERT_NE(testsupport::AwaitPort(kSupervisorPortName), nullptr) << supervisor_->Err();
  }
  void TearDown() override {
    // Asks the supervisor to quit and then waits for its exit, so no station outlives the test.
    TaskRequest(PortFind(kSupervisorPortName), nullptr, CMD_QUIT, nullptr, 0, 0, 0, 0);
    supervisor_->Wait();
  }
  std::unique_ptr<testsupport::Child> supervisor_;
};

TEST_F(YaroctlTest, SendsARequestAndPrintsTheReply) {
  Outcome run = Yaroctl({"request", kSupervisorPortName, "1", "--out", "128"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("secondary 34 (0x22)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("status 0\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("output Marvane SUPERVISOR V3.57 stand-in\n"), std::string::npos) << run.out;

  run = Yaroctl({"request", kSupervisorPortName, "0x13010", "5", "8"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("secondary 1 (0x1)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("arguments 5 8 1 0\n"), std::string::npos) << run.out;

  // An unknown code gets status 1 in the reply, yet yaroctl still exits 0: only a failure to
  // deliver or receive the message changes the exit code.
  run = Yaroctl({"request", kSupervisorPortName, "0x9999"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("status 1\n"), std::string::npos) << run.out;
}

TEST_F(YaroctlTest, SendsATextCommand) {
  Outcome run = Yaroctl({"text", kSupervisorPortName, "FailSafe=ON"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("status 0\n"), std::string::npos) << run.out;
  // The command is given as its decimal number here, and the reply shows the text the previous run
  // sent.
  run = Yaroctl({"request", kSupervisorPortName, std::to_string(kQueryLastText)});
  EXPECT_NE(run.out.find("output FailSafe=ON\n"), std::string::npos) << run.out;
}

TEST_F(YaroctlTest, ListsPortsAndMemory) {
  Outcome run = Yaroctl({"ports"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find(kSupervisorPortName), std::string::npos) << run.out;
  run = Yaroctl({"mem"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("Total "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Attached "), std::string::npos) << run.out;
}

TEST_F(YaroctlTest, SetsAndListsAssignsSharedWithEveryTask) {
  // Sets the assign in another process.
  Outcome run = Yaroctl({"assign", "JINGLES:", "C::srv\\radio\\jingles\\"});
  EXPECT_EQ(run.code, 0) << run.err;
  char path[kPathBufferSize] = "JINGLES:";
  // The assign is read back in this test process, so it must be held where every task sees it, not
  // only in yaroctl.
  ASSERT_NE(FileAssignGet(path), nullptr);
  EXPECT_STREQ(path, "C::srv\\radio\\jingles\\") << "this process sees the other's assign";
  run = Yaroctl({"assigns"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("JINGLES:"), std::string::npos) << run.out;
  // A name without a trailing colon and an empty target are both refused with exit code 1.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"assign", "NOCOLON", "x"}, {"assign", "EMPTY:", ""}}) {
    run = Yaroctl(bad);
    EXPECT_EQ(run.code, 1) << bad[1];
  }
}

TEST_F(YaroctlTest, AnAssignTheRegistryRefusesIsReportedAndFails) {
  testsupport::TempDir dir("refused-registry");
  // A registry whose folder is a file: neither its lock nor itself can be made.
  dir.Write("not-a-folder", "");
  const std::string registry = (dir.path() / "not-a-folder" / "registry").string();
  // YARO_REGISTRY points the child at the refused registry. The assign is still set for the run,
  // but yaroctl must report the failure and exit 1.
  const Outcome run = Yaroctl({"assign", "XUTEST:", "C::tmp/"}, {"YARO_REGISTRY=" + registry});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_NE(run.err.find("the assign is not saved: registry lock " + registry + ".lock"), std::string::npos) << run.err;
  // The blocking file is left as it was, still empty.
  EXPECT_EQ(dir.Read("not-a-folder"), "");
}

TEST_F(YaroctlTest, ExplainsWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{"request", "Nobody Home", "1"}, 1, "no port named \"Nobody Home\""},
      {{"text", "Nobody Home", "x"}, 1, "no port named \"Nobody Home\""},
      {{"request", kSupervisorPortName, "12x"}, 1, "malformed command \"12x\""},
      {{"request", kSupervisorPortName, "1", "zz"}, 1, "malformed argument \"zz\""},
      {{"request", kSupervisorPortName, "1", "--extra", "3=1"}, 1, "malformed extra word"},
      {{"request", kSupervisorPortName, "1", "--out"}, 1, "malformed value for --out"},
      {{"request", kSupervisorPortName, "1", "1", "2", "3", "4", "5"}, 1, "unexpected \"5\""},
      {{"request"}, 2, "usage: yaroctl request"},
      {{"frobnicate"}, 2, "usage:"},
  };
  // Exit 2 marks the usage errors, for which main prints a usage line on stderr. Exit 1 marks
  // failures reported through Fail, whose message must appear on stderr.
  for (const Case& c : cases) {
    const Outcome run = Yaroctl(c.args);
    EXPECT_EQ(run.code, c.code) << c.args[0] << " " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace
