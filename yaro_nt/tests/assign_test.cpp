// The shared assign table: lookup, expansion, order and persistence in the registry.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files_fixture.h"

namespace {

class AssignTest : public FilesTest {
 protected:
  ino_t RegistryInode() const {
    struct stat info {};
    return stat(registry_.c_str(), &info) == 0 ? info.st_ino : 0;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (_ASSIGN* a = FileAssignNext(nullptr); a; a = FileAssignNext(a)) names.push_back(a->name);
    return names;
  }
  std::string Expanded(const char* path) {
    char buffer[kPathBufferSize];
    std::snprintf(buffer, sizeof buffer, "%s", path);
    return FileAssignGet(buffer) ? buffer : "<null>";
  }
};

TEST_F(AssignTest, SetKeepsOneEntryPerNameSortedIgnoringCase) {
  ASSERT_NE(FileAssignSet("SHIFT_CFG:", "T::cfg\\"), nullptr);
  ASSERT_NE(FileAssignSet("autocue:", "T::cue\\"), nullptr);
  ASSERT_NE(FileAssignSet("Cart_Info:", "T::old\\"), nullptr);
  _ASSIGN* replaced = FileAssignSet("CART_INFO:", "T::CartInfo\\");
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(Names(), (std::vector<std::string>{"autocue:", "CART_INFO:", "SHIFT_CFG:"}));
  EXPECT_STREQ(replaced->target, "T::CartInfo\\");

  EXPECT_EQ(FileAssignSet("NOCOLON", "x"), nullptr);
  EXPECT_EQ(FileAssignSet(nullptr, "x"), nullptr);
  EXPECT_EQ(FileAssignSet("autocue:", ""), nullptr);  // deletes
  EXPECT_EQ(Names(), (std::vector<std::string>{"CART_INFO:", "SHIFT_CFG:"}));
}

TEST_F(AssignTest, FindMatchesWholeNamesIgnoringCase) {
  _ASSIGN* cart = FileAssignSet("CART_INFO:", "C::CartInfo\\");
  FileAssignSet("Marvane:", "T::");
  char out[kPathBufferSize];
  struct Case {
    const char* path;
    _ASSIGN* entry;
    const char* expansion;
  } cases[] = {
      {"cart_info:x", cart, "C::CartInfo\\x"},
      {"CART_INFO:DataBase/", cart, "C::CartInfo\\DataBase/"},
      {"CART_INFO:", cart, "C::CartInfo\\"},
      {"CART_INFOX:x", nullptr, ""},
      {"dir/CART_INFO:x", nullptr, ""},  // a separator before the colon: no assign
      {"NONE:x", nullptr, ""},
  };
  for (const Case& c : cases) {
    out[0] = '\0';
    EXPECT_EQ(FileAssignFind(out, c.path), c.entry) << c.path;
    EXPECT_STREQ(out, c.expansion) << c.path;
  }
  // Without an output buffer only the bare name is found.
  EXPECT_EQ(FileAssignFind(nullptr, "cart_info:"), cart);
  EXPECT_EQ(FileAssignFind(nullptr, "CART_INFO:x"), nullptr);
  // A target without a trailing separator gets one before the rest.
  FileAssignSet("LOGS:", "T::logs");
  ASSERT_NE(FileAssignFind(out, "LOGS:a.log"), nullptr);
  EXPECT_STREQ(out, "T::logs\\a.log");
}

TEST_F(AssignTest, GetExpandsNestedAssignsAndStopsLoops) {
  FileAssignSet("CART_INFO:", "C::CartInfo\\");
  FileAssignSet("AUTOCUE:", "CART_INFO:autocue\\");
  EXPECT_EQ(Expanded("AUTOCUE:x.wav"), "C::CartInfo\\autocue\\x.wav");
  EXPECT_EQ(Expanded("plain/path:x"), "plain/path:x");

  FileAssignSet("PING:", "PONG:a");
  FileAssignSet("PONG:", "PING:b");
  EXPECT_EQ(Expanded("PING:x"), "<null>");
  FileAssignSet("SELF:", "self:");
  EXPECT_EQ(Expanded("SELF:"), "<null>");

  // A chain of distinct assigns longer than 32 expansions is treated as a loop.
  for (int i = 0; i < 40; ++i)
    FileAssignSet(("L" + std::to_string(i) + ":").c_str(), ("L" + std::to_string(i + 1) + ":").c_str());
  EXPECT_EQ(Expanded("L8:"), "L40:");  // 32 steps
  EXPECT_EQ(Expanded("L0:"), "<null>");
}

TEST_F(AssignTest, SetWritesTheRegistryOnlyWhenTheValueChanges) {
  ASSERT_NE(FileAssignSet("CART_INFO:", "T::CartInfo\\"), nullptr);
  ASSERT_NE(FileAssignSet("SHIFTS_LOG:", "T::logs\\"), nullptr);
  EXPECT_NE(Registry().find("Assign1\tCART_INFO:\tT::CartInfo\\\n"), std::string::npos) << Registry();
  EXPECT_NE(Registry().find("Assign2\tSHIFTS_LOG:\tT::logs\\\n"), std::string::npos) << Registry();

  // The same value again (in another case) leaves the file alone: it is replaced, never
  // edited, so its inode tells.
  const ino_t before = RegistryInode();
  ASSERT_NE(FileAssignSet("cart_info:", "t::cartinfo\\"), nullptr);
  EXPECT_EQ(RegistryInode(), before);

  // A new target reuses the value of the same name.
  FileAssignSet("CART_INFO:", "T::Elsewhere\\");
  EXPECT_NE(Registry().find("Assign1\tCART_INFO:\tT::Elsewhere\\\n"), std::string::npos) << Registry();
  EXPECT_EQ(Registry().find("Assign3"), std::string::npos);

  // Deleting leaves the registry value, so the assign is back at the next load.
  const ino_t kept = RegistryInode();
  EXPECT_EQ(FileAssignSet("SHIFTS_LOG:", nullptr), nullptr);
  EXPECT_EQ(RegistryInode(), kept);
  EXPECT_EQ(FileAssignFind(nullptr, "SHIFTS_LOG:"), nullptr);
  EXPECT_EQ(FileRegistryLoad(), 2);
  EXPECT_NE(FileAssignFind(nullptr, "SHIFTS_LOG:"), nullptr);
}

TEST_F(AssignTest, LoadTakesEveryValueOfTheKeyAndKeepsOtherValues) {
  WriteRegistry(
      "# station\n[Drives]\nT\t" + root_.string() +
      "\n[Assigns]\nAssign7\tFONTS:\tT::fonts\\\nWhatever\tTAB:\tT::a%09b\\\nBroken\tNoColon\tx\n"
      "[Other]\nKeep\tme\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"FONTS:", "TAB:"}));
  EXPECT_STREQ(FileAssignFind(nullptr, "TAB:")->target, "T::a\tb\\");
  // A new value numbers above the highest in use; values of other keys survive the rewrite.
  ASSERT_NE(FileAssignSet("NEW:", "T::n%\\"), nullptr);
  const std::string text = Registry();
  EXPECT_NE(text.find("Assign8\tNEW:\tT::n%25\\\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Other]\nKeep\tme\n"), std::string::npos) << text;
  EXPECT_EQ(FileRegistryLoad(), 3);
  EXPECT_STREQ(FileAssignFind(nullptr, "NEW:")->target, "T::n%\\");
}

// Runs the probe task in an instance and returns what it printed.
std::string Probe(const std::string& instance, const char* names) {
  const std::string command = "YARO_INSTANCE=" + instance + " " FILES_PROBE " " + names;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "<no probe>";
  std::string out;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe)) out += chunk;
  pclose(pipe);
  return out;
}

TEST_F(AssignTest, TasksShareTheTableAndANewRuntimeLoadsTheRegistry) {
  FileAssignSet("KEPT:", "T::kept\\");
  FileAssignSet("GONE:", "T::gone\\");
  FileAssignSet("GONE:", nullptr);  // gone from the table, not from the registry
  std::ofstream(registry_, std::ios::app) << "[Assigns]\nLate\tLATE:\tT::late\\\n";

  // A task attaching to this runtime sees the table as it is and does not reload it.
  const std::string instance = std::getenv("YARO_INSTANCE");
  EXPECT_EQ(Probe(instance, "KEPT: GONE: LATE:"), "KEPT:=T::kept\\\nGONE:=-\nLATE:=-\n");

  // The first task of a new runtime loads the registry.
  const std::string fresh = instance + "-fresh";
  EXPECT_EQ(Probe(fresh, "KEPT: GONE: LATE:"), "KEPT:=T::kept\\\nGONE:=T::gone\\\nLATE:=T::late\\\n");
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm"))
    if (entry.path().filename().string().rfind("yaro." + std::to_string(geteuid()) + "." + fresh + ".", 0) == 0) std::filesystem::remove(entry.path());
}

TEST_F(AssignTest, RegistryPathFollowsTheEnvironment) {
  EXPECT_EQ(std::string(FileRegistryPath()), registry_.string());
  unsetenv("YARO_REGISTRY");
  setenv("XDG_CONFIG_HOME", base_.c_str(), 1);
  EXPECT_EQ(std::string(FileRegistryPath()), (base_ / "yaro/registry").string());
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", base_.c_str(), 1);
  EXPECT_EQ(std::string(FileRegistryPath()), (base_ / ".config/yaro/registry").string());
  setenv("YARO_REGISTRY", registry_.c_str(), 1);
}

}  // namespace
