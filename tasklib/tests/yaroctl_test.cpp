// yaroctl, the real program, against a running stand-in station.

#include "testsupport/child.h"
#include "testsupport/temp_dir.h"
#include "station_codes.h"
#include "tasklib/request.h"
#include "yaro_nt.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

Outcome Yaroctl(std::vector<std::string> args, std::vector<std::string> environment = {}) {
  args.insert(args.begin(), YAROCTL_PROGRAM);
  testsupport::ChildOptions options;
  options.environment = std::move(environment);
  testsupport::Child child(args, options);
  const int code = child.Wait();
  return {code, child.Out(), child.Err()};
}

class YaroctlTest : public testing::Test {
 protected:
  void SetUp() override {
    supervisor_ = std::make_unique<testsupport::Child>(std::vector<std::string>{TEST_STATION_PROGRAM, "supervisor"});
    ASSERT_NE(testsupport::AwaitPort(kSupervisorPortName), nullptr) << supervisor_->Err();
  }
  void TearDown() override {
    TaskRequest(PortFind(kSupervisorPortName), nullptr, CMD_QUIT, nullptr, 0, 0, 0, 0);
    supervisor_->Wait();
  }
  std::unique_ptr<testsupport::Child> supervisor_;
};

TEST_F(YaroctlTest, SendsARequestAndPrintsTheReply) {
  Outcome run = Yaroctl({"request", "Marvane Supervisor", "1", "--out", "128"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("secondary 34 (0x22)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("status 0\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("output Marvane SUPERVISOR V3.57 stand-in\n"), std::string::npos) << run.out;

  run = Yaroctl({"request", "Marvane Supervisor", "0x13010", "5", "8"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("secondary 1 (0x1)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("arguments 5 8 1 0\n"), std::string::npos) << run.out;

  run = Yaroctl({"request", "Marvane Supervisor", "0x9999"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("status 1\n"), std::string::npos) << run.out;
}

TEST_F(YaroctlTest, SendsATextCommand) {
  Outcome run = Yaroctl({"text", "Marvane Supervisor", "FailSafe=ON"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("status 0\n"), std::string::npos) << run.out;
  run = Yaroctl({"request", "Marvane Supervisor", std::to_string(kQueryLastText)});
  EXPECT_NE(run.out.find("output FailSafe=ON\n"), std::string::npos) << run.out;
}

TEST_F(YaroctlTest, ListsPortsAndMemory) {
  Outcome run = Yaroctl({"ports"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("Marvane Supervisor"), std::string::npos) << run.out;
  run = Yaroctl({"mem"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("Total "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Attached "), std::string::npos) << run.out;
}

TEST_F(YaroctlTest, SetsAndListsAssignsSharedWithEveryTask) {
  Outcome run = Yaroctl({"assign", "JINGLES:", "C::srv\\radio\\jingles\\"});
  EXPECT_EQ(run.code, 0) << run.err;
  char path[kPathBufferSize] = "JINGLES:";
  ASSERT_NE(FileAssignGet(path), nullptr);
  EXPECT_STREQ(path, "C::srv\\radio\\jingles\\") << "this process sees the other's assign";
  run = Yaroctl({"assigns"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("JINGLES:"), std::string::npos) << run.out;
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
  const Outcome run = Yaroctl({"assign", "XUTEST:", "C::tmp/"}, {"YARO_REGISTRY=" + registry});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_NE(run.err.find("the assign is not saved: registry lock " + registry + ".lock"), std::string::npos) << run.err;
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
      {{"request", "Marvane Supervisor", "12x"}, 1, "malformed command \"12x\""},
      {{"request", "Marvane Supervisor", "1", "zz"}, 1, "malformed argument \"zz\""},
      {{"request", "Marvane Supervisor", "1", "--extra", "3=1"}, 1, "malformed extra word"},
      {{"request", "Marvane Supervisor", "1", "--out"}, 1, "malformed value for --out"},
      {{"request", "Marvane Supervisor", "1", "1", "2", "3", "4", "5"}, 1, "unexpected \"5\""},
      {{"request"}, 2, "usage: yaroctl request"},
      {{"frobnicate"}, 2, "usage:"},
  };
  for (const Case& c : cases) {
    const Outcome run = Yaroctl(c.args);
    EXPECT_EQ(run.code, c.code) << c.args[0] << " " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace
