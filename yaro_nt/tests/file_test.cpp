// The file API: open modes and sharing, reading and writing with and without buffers, lines,
// seeking, and the error codes of each call.
#include <cerrno>
#include <cstring>
#include <string>

#include "files_fixture.h"

namespace {

class FileTest : public FilesTest {
 protected:
  _FILE* Open(const char* name, uint32_t flags) { return FileOpen(OWNER_TASK, "T::", name, flags); }
};

TEST_F(FileTest, OpenModes) {
  struct Case {
    uint32_t flags;
    bool exists;
    bool opens;
    const char* after;  // file content after writing "new" at the start position
  } cases[] = {
      {0x10, false, false, nullptr},
      {0x30, true, true, "newsting"},
      {0x130, false, true, "new"},
      {0x130, true, true, "newsting"},
      {0x230, false, false, nullptr},
      {0x230, true, true, "new"},
      {0x330, true, true, "new"},
      {0x330, false, true, "new"},
      {0x430, true, false, nullptr},
      {0x730, false, true, "new"},
      {0x920, false, true, "new"},  // write, open or create, append: a missing file starts empty
      {0x920, true, true, "existingnew"},
  };
  for (const Case& c : cases) {
    const std::string name = "f" + std::to_string(&c - cases);
    if (c.exists) WriteFileText(name, "existing");
    _FILE* file = Open(name.c_str(), c.flags);
    ASSERT_EQ(file != nullptr, c.opens) << std::hex << c.flags << " exists " << c.exists;
    if (!file) {
      EXPECT_EQ(std::filesystem::exists(root_ / name), c.exists);
      continue;
    }
    EXPECT_EQ(FileWrite(file, "new", 3), 3);
    EXPECT_EQ(FileClose(file), 0);
    EXPECT_EQ(ReadFileText(name), c.after) << std::hex << c.flags;
  }
}

TEST_F(FileTest, SharingBetweenOpens) {
  WriteFileText("shared", "x");
  struct Case {
    uint32_t first, second;
    bool both;
  } cases[] = {
      {0x10, 0x10, true},              // readers share reading by default
      {0x10, 0x20, false},             // a writer asks for the file alone by default
      {0x20, 0x10, false},
      {0x7030, 0x7030, true},          // everyone shares everything
      {0x2010, 0x2010, true},          // others may read
      {0x2010, 0x7020, false},         // ... but not write
      {0x1020, 0x7020, true},          // others may write
      {0x1020, 0x7010, false},         // ... but not read
      {0x3010, 0x7010, false},         // exclusive
      {0x7010, 0x4010, false},         // exclusive after others
  };
  for (const Case& c : cases) {
    _FILE* first = Open("shared", c.first);
    ASSERT_NE(first, nullptr);
    _FILE* second = Open("shared", c.second);
    EXPECT_EQ(second != nullptr, c.both) << std::hex << c.first << " then " << c.second;
    FileClose(second);
    FileClose(first);
  }
  // Freeing the owner closes the file, and its sharing ends with it.
  void* owner = MemAlloc(OWNER_TASK, 0, 16, MEMF_LOCAL);
  ASSERT_NE(FileOpen(owner, "T::", "shared", 0x3010), nullptr);
  EXPECT_EQ(Open("shared", 0x10), nullptr);
  MemFree(owner);
  _FILE* again = Open("shared", 0x10);
  EXPECT_NE(again, nullptr);
  FileClose(again);
}

TEST_F(FileTest, ReadWriteErrorCodes) {
  WriteFileText("data", "0123456789");
  _FILE* file = Open("data", FILEF_READ | FILEF_WRITE);
  ASSERT_NE(file, nullptr);
  _FILELOCK* lock = FileLock("T::", "data");
  ASSERT_NE(lock, nullptr);
  auto* wrong = reinterpret_cast<_FILE*>(lock);
  char buffer[16] = {};

  EXPECT_EQ(FileRead(nullptr, buffer, 1), kFileErrNullHandle);
  EXPECT_EQ(FileRead(wrong, buffer, 1), kFileErrNullHandle);
  EXPECT_EQ(FileWrite(wrong, buffer, 1), kFileErrNullHandle);
  EXPECT_EQ(FileRead(file, nullptr, 4), kFileErrNoBuffer);
  EXPECT_EQ(FileWrite(file, nullptr, 4), kFileErrNoBuffer);
  EXPECT_EQ(FileReadLine(wrong, buffer, 8), kFileErrFailed);
  EXPECT_EQ(FilePos(nullptr), kFileErrNullHandle);
  EXPECT_EQ(FilePos(wrong), kFileErrFailed);
  EXPECT_EQ(FileEOF(wrong), kFileErrFailed);
  EXPECT_EQ(FileFlush(file), 0);
  EXPECT_EQ(FileFlush(lock), kFileErrFailed);
  EXPECT_EQ(FileSize(lock), 10);
  EXPECT_EQ(FileErrorClear(nullptr), kFileErrNullHandle);
  EXPECT_EQ(FileErrorClear(file), kFileErrFailed);
  EXPECT_EQ(FileBufCreate(wrong, 8), nullptr);

  FileBuffer* small = FileBufCreate(file, 4);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->cached_position, -1);
  EXPECT_EQ(FileRead(file, nullptr, 5), kFileErrBufferSmall);
  EXPECT_EQ(FileRead(file, nullptr, 4), 4);
  EXPECT_EQ(std::memcmp(FileBufData(small), "0123", 4), 0);
  // With a destination, a buffer big enough serves as the intermediate.
  EXPECT_EQ(FileRead(file, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "456");
  EXPECT_EQ(FilePos(file), 7);
  // Nothing left to read is 0, not an error.
  EXPECT_EQ(FileSeek(file, 0, FILE_SEEK_END), 0);
  EXPECT_EQ(FileRead(file, buffer, 4), 0);
  EXPECT_EQ(FileEOF(file), 1);
  FileUnLock(lock);
  FileClose(file);

  // A read on a file opened only for writing fails and is remembered.
  _FILE* write_only = Open("data", FILEF_WRITE);
  ASSERT_NE(write_only, nullptr);
  EXPECT_EQ(FileRead(write_only, buffer, 1), kFileErrRead);
  EXPECT_EQ(write_only->last_error, kFileErrRead);
  FileClose(write_only);
  _FILE* read_only = Open("data", FILEF_READ);
  EXPECT_EQ(FileWrite(read_only, "x", 1), kFileErrFailed);
  EXPECT_EQ(read_only->last_error, kFileErrFailed);
  EXPECT_EQ(FileClose(read_only), 0);
  EXPECT_EQ(FileClose(nullptr), 0);
}

TEST_F(FileTest, SeekModesAndLimits) {
  WriteFileText("seek", "abcdefghij");
  _FILE* file = Open("seek", FILEF_READ);
  ASSERT_NE(file, nullptr);
  struct Case {
    int64_t offset;
    int mode;
    int result;
    int64_t position;
  } plain[] = {
      {0, FILE_SEEK_END, 0, 10},   {4, 0, 0, 4},   {2, FILE_SEEK_CURRENT, 0, 6}, {-1, FILE_SEEK_END, 0, 9},
      {3, 3, 0, 3},                {5, 8, 0, 5},   {1, 0x11, 0, 6},  // only the low 4 bits count
      {0, 5, kFileErrSeek, 6},     {-1, 0, kFileErrSeekNegative, 6}, {20, 0, 0, 20},  // beyond the end is allowed
  };
  for (const Case& c : plain) {
    EXPECT_EQ(FileSeek(file, c.offset, c.mode), c.result) << c.offset << " mode " << c.mode;
    EXPECT_EQ(FilePos(file), c.position) << c.offset << " mode " << c.mode;
  }
  EXPECT_EQ(FileSeek(nullptr, 0, 0), kFileErrNullHandle);

  // With a buffer only the logical position moves, kept inside the file.
  ASSERT_NE(FileBufCreate(file, 16), nullptr);
  const Case buffered[] = {
      {2, 0, 0, 2}, {3, FILE_SEEK_CURRENT, 0, 5}, {-20, FILE_SEEK_CURRENT, kFileErrSeekNegative, 0},
      {5, FILE_SEEK_END, kFileErrSeekBeyond, 10}, {-4, FILE_SEEK_END, 0, 6}, {0, 7, kFileErrSeek, 6},
  };
  for (const Case& c : buffered) {
    EXPECT_EQ(FileSeek(file, c.offset, c.mode), c.result) << "buffered " << c.offset << " mode " << c.mode;
    EXPECT_EQ(FilePos(file), c.position) << "buffered " << c.offset << " mode " << c.mode;
  }
  // Reads start at the logical position.
  char two[2];
  EXPECT_EQ(FileRead(file, two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "gh");
  FileClose(file);
}

TEST_F(FileTest, ReadLine) {
  WriteFileText("lines", "abcdefghijklmnopqrst\nsecond\r\nlast");
  _FILE* file = Open("lines", FILEF_READ);
  ASSERT_NE(file, nullptr);
  char line[64];
  EXPECT_EQ(FileReadLine(file, line, 10), 9);
  EXPECT_STREQ(line, "abcdefghi");
  EXPECT_EQ(FilePos(file), 9);
  EXPECT_EQ(FileReadLine(file, line, 64), 12);
  EXPECT_STREQ(line, "jklmnopqrst\n");
  EXPECT_EQ(FileReadLine(file, line, 64), 8);
  EXPECT_STREQ(line, "second\r\n");
  // What the 32-byte chunk read beyond the line was given back.
  char rest[8] = {};
  EXPECT_EQ(FileRead(file, rest, 8), 4);
  EXPECT_STREQ(rest, "last");
  EXPECT_EQ(FileReadLine(file, line, 64), kFileErrRead);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(FileReadLine(file, line, 0), kFileErrBufferSmall);

  // Into the file's buffer, from the buffered position.
  EXPECT_EQ(FileReadLine(file, nullptr, 8), kFileErrNoBuffer);
  ASSERT_NE(FileBufCreate(file, 8), nullptr);
  EXPECT_EQ(FileReadLine(file, nullptr, 9), kFileErrBufferSmall);
  EXPECT_EQ(FileSeek(file, 21, 0), 0);
  EXPECT_EQ(FileReadLine(file, nullptr, 8), 7);
  EXPECT_STREQ(reinterpret_cast<char*>(FileBufData(file->buffers)), "second\r");
  FileClose(file);
}

TEST_F(FileTest, FormattedAndCharacterWrites) {
  _FILE* file = Open("out", FILEF_WRITE | FILEF_CREATE_ALWAYS);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(FilePrintF(file, "%d-%s|", 42, "x"), 5);
  EXPECT_EQ(FilePutStr(file, ""), 0);
  EXPECT_EQ(FilePutStr(file, "ab"), 2);
  EXPECT_EQ(FilePutChar(file, 'c'), 1);
  EXPECT_EQ(FilePrintF(file, "%s", std::string(3000, 'z').c_str()), 2047);
  EXPECT_EQ(FilePrintF(nullptr, "x"), kFileErrFailed);
  EXPECT_EQ(FileSize(file), 5 + 3 + 2047);
  FileClose(file);
  EXPECT_EQ(ReadFileText("out").substr(0, 9), "42-x|abcz");
}

TEST_F(FileTest, DeleteRenameAndDirectories) {
  EXPECT_EQ(FileDirCreate("T::a/b/c/"), 1);
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "a/b/c"));
  EXPECT_EQ(FileDirCreate("T::x\\y\\file"), 1);  // the last component is a file name
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "x/y"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "x/y/file"));
  WriteFileText("blocker", "");
  EXPECT_EQ(FileDirCreate("T::blocker/sub/"), 0);
  EXPECT_EQ(FileDirCreate("Q::x/"), 0);

  WriteFileText("one", "1");
  WriteFileText("two", "2");
  EXPECT_EQ(FileRename("T::a", "moved", "T::", "one"), 0);
  EXPECT_EQ(ReadFileText("a/moved"), "1");
  EXPECT_EQ(FileRename("T::", "two", "T::a", "moved"), kFileErrExists);  // never replaces
  EXPECT_EQ(FileRename("T::", "x", "T::", "missing"), kFileErrNotFound);
  EXPECT_EQ(FileRename("T::", "x", "T::nodir", "missing"), kFileErrPathNotFound);
  EXPECT_EQ(FileRename("T::", "x", "Q::", "two"), kFileErrInvalidDrive);

  EXPECT_EQ(FileDelete("T::", "two"), 0);
  EXPECT_FALSE(std::filesystem::exists(root_ / "two"));
  EXPECT_EQ(FileDelete("T::", "two"), kFileErrFailed);
  EXPECT_EQ(FileDelete("T::", "a"), kFileErrFailed);  // directories are not files
  EXPECT_EQ(FileDelete(nullptr, ""), kFileErrFailed);
}

TEST(FileErrors, SystemErrorsConvert) {
  struct Case {
    int error, code;
  } cases[] = {
      {0, 0},           {ENOENT, -6},  {ENOTDIR, -7}, {ENODEV, -8},      {ENOMEDIUM, -20},
      {ESPIPE, -16},    {ENOSPC, -14}, {EEXIST, -15}, {EACCES, -1000 - EACCES},
  };
  for (const Case& c : cases) EXPECT_EQ(FileErrorOS2Convert(c.error), c.code) << c.error;
}


// A file rewritten whole never writes through a link or file planted beside it, under any of
// the names a temporary file could take, and leaves nothing behind.
TEST_F(FileTest, ReplaceNeverFollowsPlantedLinks) {
  WriteFileText("victim", "precious");
  WriteFileText("station.cfg", "old");
  std::filesystem::permissions(root_ / "station.cfg", std::filesystem::perms(0640));
  for (const char* planted : {"station.cfg.tmp", ".station.cfg.tmp", "station.cfg.XXXXXX", ".station.cfg.XXXXXX"})
    std::filesystem::create_symlink(root_ / "victim", root_ / planted);
  const std::string text = "new content\n";
  ASSERT_EQ(FileReplace("T::", "station.cfg", text.data(), static_cast<long>(text.size())), 0);
  EXPECT_EQ(ReadFileText("station.cfg"), text);
  EXPECT_EQ(ReadFileText("victim"), "precious");
  EXPECT_EQ(std::filesystem::status(root_ / "station.cfg").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0640));
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root_)) ++entries;
  EXPECT_EQ(entries, 6);  // victim, station.cfg and the four planted links

  // A link at the target itself is replaced by the file, not written through.
  std::filesystem::create_symlink(root_ / "victim", root_ / "linked.cfg");
  ASSERT_EQ(FileReplace("T::", "linked.cfg", "x", 1), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(root_ / "linked.cfg"));
  EXPECT_EQ(ReadFileText("victim"), "precious");

  // Names that leave the directory, and a missing directory, fail and write nothing.
  EXPECT_LT(FileReplace("T::", "../escape", "x", 1), 0);
  EXPECT_LT(FileReplace("T::missing", "f", "x", 1), 0);
  EXPECT_LT(FileReplace("T::", "f", nullptr, 1), 0);
  EXPECT_FALSE(std::filesystem::exists(root_.parent_path() / "escape"));
}

}  // namespace
