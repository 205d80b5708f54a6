// YARO paths: the drive-letter conversion, the mapping through the drive table, and that no
// path reaches a directory its assigns and drives do not lead to.
#include <cstring>
#include <string>

#include "files_fixture.h"

namespace {

std::string ToDos(const char* path) {
  char out[kPathBufferSize];
  return FilePathToDos(out, path) ? out : "<null>";
}

TEST(PathToDos, StateMachine) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C::CartInfo\\DataBase/", "C:\\CartInfo\\DataBase\\"},
      {"a/b//c", "a\\c"},
      {"/x", "..\\x"},
      {"\\x", "..\\x"},
      {":dir", "\\dir"},
      {"C::dir", "C:\\dir"},
      {"C:dir", "C:dir"},
      {"C:/x", "C:..\\x"},
      {"C::a//b", "C:\\b"},
      {"C::a///b", "C:\\..\\b"},
      {"a//b", "b"},
      {"../a//b", "..\\b"},
      {"x/../y", "x\\..\\y"},
      {"a\\b\\\\", "a\\"},
      {"//x", "..\\..\\x"},
      {"\\\\server\\share/x", "\\\\server\\share/x"},  // network paths stay as they are
      {"C:", "C:"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ToDos(c.in), c.out) << c.in;
}

TEST(PathToDos, ConvertsInPlaceWithOneBuffer) {
  char buffer[kPathBufferSize] = "C::x//y";
  EXPECT_EQ(FilePathToDos(nullptr, buffer), buffer);
  EXPECT_STREQ(buffer, "C:\\y");
  std::snprintf(buffer, sizeof buffer, "a/b");
  EXPECT_EQ(FilePathToDos(buffer, buffer), buffer);
  EXPECT_STREQ(buffer, "a\\b");
  EXPECT_EQ(FilePathToDos(nullptr, nullptr), nullptr);
}

class PathTest : public FilesTest {
 protected:
  std::string System(const char* path) {
    char out[4096];
    const int result = FilePathToSystem(out, sizeof out, path);
    return result == 0 ? std::string(out) : "error " + std::to_string(result);
  }
};

TEST_F(PathTest, ConversionExpandsAssignsFirst) {
  FileAssignSet("CART_INFO:", "C::CartInfo\\");
  FileAssignSet("AUTOCUE:", "CART_INFO:autocue\\");
  EXPECT_EQ(ToDos("CART_INFO:DataBase/"), "C:\\CartInfo\\DataBase\\");
  EXPECT_EQ(ToDos("AUTOCUE:x.wav"), "C:\\CartInfo\\autocue\\x.wav");
  FileAssignSet("LOOP:", "LOOP:x");
  EXPECT_EQ(ToDos("LOOP:"), "<null>");
}

TEST_F(PathTest, VolumeLabelsBecomeDrives) {
  EXPECT_EQ(ToDos("station:x/y"), "T:x\\y");
  EXPECT_EQ(ToDos("STATION::y"), "T:\\y");
  EXPECT_EQ(ToDos("NOLABEL::y"), "NOLABEL:\\y");
}

TEST_F(PathTest, DriveTableLeadsToSystemPaths) {
  FileAssignSet("CART_INFO:", "T::CartInfo\\");
  FileAssignSet("LOGS:", "CART_INFO:logs");
  const std::string t = root_.string();
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"T::x\\y", t + "/x/y"},
      {"T:x", t + "/x"},
      {"t::", t + "/"},
      {"CART_INFO:DataBase/", t + "/CartInfo/DataBase/"},
      {"LOGS:26-01-02.Log", t + "/CartInfo/logs/26-01-02.Log"},
      {"STATION::a", t + "/a"},
      {"C::etc\\hosts", "/etc/hosts"},  // C: is the root by default, and the current drive
      {":srv", "/srv"},
      {"rel/x", "rel/x"},
      {"./x", "x"},
      {"Q::x", "error -8"},           // no such drive
      {"NOLABEL::x", "error -8"},     // no volume of that label
      {"\\\\host\\share", "error -7"},  // no network paths
      {"T::a:b", "error -7"},         // a colon left inside the path
      {"PING:", "error -7"},
  };
  FileAssignSet("PING:", "PING:x");
  for (const Case& c : cases) EXPECT_EQ(System(c.in), c.out) << c.in;
}

TEST_F(PathTest, ParentStepsNeverClimbAboveTheDrive) {
  FileAssignSet("LOGS:", "T::logs\\");
  const std::string t = root_.string();
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"T::..\\..\\etc\\passwd", t + "/etc/passwd"},
      {"LOGS:..\\..\\..\\etc", t + "/etc"},
      {"LOGS:a\\..\\b", t + "/logs/b"},
      {"T:/x", t + "/x"},      // a leading parent step at the root stays at the root
      {"T::a///..//x", t + "/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(System(c.in), c.out) << c.in;
}

TEST_F(PathTest, ExpansionsCutToTheLimitDoNotOpen) {
  FileAssignSet("LONG:", ("T::" + std::string(251, 'd') + "\\").c_str());
  EXPECT_EQ(System("LONG:x"), "error -7");
  char buffer[kPathBufferSize] = "LONG:abcdefgh";
  ASSERT_NE(FileAssignGet(buffer), nullptr);  // the table's own call cuts as it always has
  EXPECT_EQ(std::strlen(buffer), 255u);
}

TEST_F(PathTest, NamesInsideADirectoryStayInside) {
  FileAssignSet("LOGS:", "T::logs\\");
  WriteFileText("logs/day.log", "in");
  WriteFileText("secret", "out");
  WriteFileText("logs/sub/x", "sub");
  // A plain name works; one that climbs or names another place fails, whatever exists there.
  _FILE* ok = FileOpen(OWNER_TASK, "LOGS:", "day.log", FILEF_READ);
  ASSERT_NE(ok, nullptr);
  FileClose(ok);
  for (const char* name : {"../secret", "..\\secret", "..", ".", "/secret", "\\secret", "sub/x", "sub//..//..//secret",
                           "T::secret", "C::etc/passwd", "LOGS:day.log"}) {
    EXPECT_EQ(FileOpen(OWNER_TASK, "LOGS:", name, FILEF_READ), nullptr) << name;
    EXPECT_EQ(FileLock("LOGS:", name), nullptr) << name;
    EXPECT_EQ(FileDelete("LOGS:", name), kFileErrFailed) << name;
    EXPECT_LT(FileRename("LOGS:", "moved", "LOGS:", name), 0) << name;
    EXPECT_LT(FileRename("LOGS:", name, "LOGS:", "day.log"), 0) << name;
  }
  EXPECT_EQ(ReadFileText("secret"), "out");
  EXPECT_EQ(ReadFileText("logs/day.log"), "in");
  // Without a directory the name is a path the caller chose.
  _FILE* chosen = FileOpen(OWNER_TASK, nullptr, "LOGS:sub/x", FILEF_READ);
  ASSERT_NE(chosen, nullptr);
  FileClose(chosen);
  // An empty directory counts as none.
  _FILE* empty = FileOpen(OWNER_TASK, "", "LOGS:sub/x", FILEF_READ);
  ASSERT_NE(empty, nullptr);
  FileClose(empty);
}

TEST_F(PathTest, ExistingNamesAreFoundInAnyCase) {
  WriteFileText("Station/Marvane3.cfg", "cfg");
  _FILE* file = FileOpen(OWNER_TASK, "T::STATION\\", "MARVANE3.CFG", FILEF_READ);
  ASSERT_NE(file, nullptr);
  char text[8] = {};
  EXPECT_EQ(FileRead(file, text, 7), 3);
  EXPECT_STREQ(text, "cfg");
  FileClose(file);
  // A new file keeps the case it was given, in the directory's existing spelling.
  file = FileOpen(OWNER_TASK, "T::station\\", "New.TXT", FILEF_WRITE | FILEF_OPEN_ALWAYS);
  ASSERT_NE(file, nullptr);
  FileClose(file);
  EXPECT_TRUE(std::filesystem::exists(root_ / "Station/New.TXT"));
}

}  // namespace
