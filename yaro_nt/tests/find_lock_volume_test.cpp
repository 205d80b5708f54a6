// Directory scans, file information and volume information.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>
#include <string>

#include "files_fixture.h"

namespace {

// Fills the drive with names that test matching: mixed case, a leading dot, a double extension, no
// extension, and a directory named like a file.
class FindTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    // Each file holds five bytes, which ScanRecordAndWrongKinds checks through FileFindSize.
    for (const char* name : {"a.SFT", "b.sft", "c.txt", "ab.sft.bak", ".hidden.sft", "noext"}) WriteFileText(name, "12345");
    std::filesystem::create_directories(root_ / "dir.sft");
  }
  // A set makes the checks independent of the order FileFindNext returns names in. A failed open
  // gives an empty set, so a refused open and no matches look alike here.
  std::set<std::string> Scan(const char* pattern, uint32_t flags) {
    std::set<std::string> names;
    _FILEFIND* scan = FileFindOpen("T::", pattern, flags);
    if (!scan) return names;
    while (const char* name = FileFindNext(scan)) names.insert(name);
    // Closing a scan that opened gives 0.
    EXPECT_EQ(FileFindClose(scan), 0);
    return names;
  }
};

TEST_F(FindTest, WildcardsIgnoreCaseAndAttributeClassesFilter) {
  using Names = std::set<std::string>;
  // Matching ignores case, so a.SFT matches. .hidden.sft is left out unless FILEFIND_HIDDEN is
  // given, and dir.sft unless FILEFIND_DIRECTORIES is. ab.sft.bak is left out because its
  // extension is bak.
  EXPECT_EQ(Scan("*.sft", 0), (Names{"a.SFT", "b.sft"}));
  EXPECT_EQ(Scan("?.SfT", 0), (Names{"a.SFT", "b.sft"}));
  EXPECT_EQ(Scan("*.sft", FILEFIND_HIDDEN), (Names{"a.SFT", "b.sft", ".hidden.sft"}));
  EXPECT_EQ(Scan("*.sft", FILEFIND_DIRECTORIES), (Names{"a.SFT", "b.sft", "dir.sft"}));
  // "*.*" also takes noext, so the dot in the pattern does not require a dot in the name.
  EXPECT_EQ(Scan("*.*", 0), (Names{"a.SFT", "b.sft", "c.txt", "ab.sft.bak", "noext"}));
  EXPECT_EQ(Scan("a*b*", 0), (Names{"ab.sft.bak"}));
  EXPECT_EQ(Scan("C.TXT", 0), (Names{"c.txt"}));
  EXPECT_EQ(Scan("*.wav", 0), Names{});
  EXPECT_EQ(FileFindOpen("T::missing", "*", 0), nullptr);
  // A pattern that climbs out of the directory with ".." is refused, as a missing directory is.
  EXPECT_EQ(FileFindOpen("T::", "../*", 0), nullptr);
}

TEST_F(FindTest, ScanRecordAndWrongKinds) {
  _FILEFIND* scan = FileFindOpen("T::", "dir.*", FILEFIND_DIRECTORIES);
  ASSERT_NE(scan, nullptr);
  EXPECT_STREQ(FileFindNext(scan), "dir.sft");
  EXPECT_EQ(FileFindAttribute(scan), FILEATTR_DIRECTORY);
  EXPECT_EQ(FileFindNext(scan), nullptr);
  // FileClose also accepts a scan handle.
  EXPECT_EQ(FileClose(scan), 0);

  scan = FileFindOpen("T::", "c.txt", 0);
  ASSERT_NE(scan, nullptr);
  EXPECT_EQ(FileFindSize(scan), 5);
  EXPECT_EQ(FileFindAttribute(scan), 0u);
  // A lock handle passed where a scan is expected is caught by its kind: -1 for the size, 0 for
  // the attribute, kFileErrFailed for close and nullptr for next.
  auto* wrong = reinterpret_cast<_FILEFIND*>(FileLock("T::", "c.txt"));
  EXPECT_EQ(FileFindSize(wrong), -1);
  EXPECT_EQ(FileFindAttribute(wrong), 0u);
  EXPECT_EQ(FileFindClose(wrong), kFileErrFailed);
  EXPECT_EQ(FileFindNext(wrong), nullptr);
  FileUnLock(reinterpret_cast<_FILELOCK*>(wrong));
  FileFindClose(scan);
}

using LockTest = FilesTest;

TEST_F(LockTest, FilesDirectoriesAndVolumes) {
  // 70000 is above 65535, so the size checks cover a value that does not fit in 16 bits.
  WriteFileText("cart.db", std::string(70000, 'x'));
  EXPECT_EQ(FileLock("T::", "missing"), nullptr);
  // The name is upper case here but the file is lower case; the lookup ignores case.
  _FILELOCK* file = FileLock("T::", "CART.DB");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->kind, kFileKindLock);
  EXPECT_EQ(file->file.size_low, 70000u);
  EXPECT_EQ(file->file.size_low_again, 70000u);
  EXPECT_EQ(file->file.size_high, 0u);
  EXPECT_EQ(file->file.attributes, 0u);
  EXPECT_EQ(FileSize(file), 70000);
  const FileStamp first = file->file.last_write;
  EXPECT_GT(first.day, 0);
  EXPECT_EQ(FileUnLock(file), 0);

  // The stamp moves when the file is written.
  const auto later = std::filesystem::last_write_time(root_ / "cart.db") + std::chrono::hours(30);
  std::filesystem::last_write_time(root_ / "cart.db", later);
  file = FileLock("T::", "cart.db");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->file.last_write.day > first.day ||
              (file->file.last_write.day == first.day && file->file.last_write.milliseconds > first.milliseconds));
  FileUnLock(file);

  _FILELOCK* directory = FileLock(nullptr, "T::");
  ASSERT_NE(directory, nullptr);  // the root of a drive names its volume
  EXPECT_EQ(directory->is_volume, 1);
  FileUnLock(directory);

  std::filesystem::create_directories(root_ / "sub");
  directory = FileLock("T::", "sub");
  ASSERT_NE(directory, nullptr);
  EXPECT_EQ(directory->file.attributes & FILEATTR_DIRECTORY, FILEATTR_DIRECTORY);
  FileUnLock(directory);

  // Letter or label, with one or two colons and in any case, all name the same volume. T gives
  // drive number 20, counting A as 1.
  for (const char* name : {"T:", "t::", "STATION:", "station::"}) {
    _FILELOCK* volume = FileLock(nullptr, name);
    ASSERT_NE(volume, nullptr) << name;
    EXPECT_EQ(volume->is_volume, 1);
    EXPECT_STREQ(volume->volume.root, "T:");
    EXPECT_STREQ(volume->volume.label, "STATION");
    EXPECT_EQ(volume->volume.drive, 'T' - 'A' + 1);
    FileUnLock(volume);
  }
  EXPECT_EQ(FileLock(nullptr, "NOLABEL:"), nullptr);
  EXPECT_EQ(FileLock(nullptr, "Q:"), nullptr);
  EXPECT_EQ(FileUnLock(nullptr), kFileErrFailed);
}

TEST_F(LockTest, StampsCountDaysFromTheSharedDayNumber) {
  // 2 January 2026, 03:04:05 local time; the year is counted with 1980 on top.
  WriteFileText("stamp", "");
  struct tm parts {};
  parts.tm_year = 2026 - 1900;
  parts.tm_mon = 0;
  parts.tm_mday = 2;
  parts.tm_hour = 3;
  parts.tm_min = 4;
  parts.tm_sec = 5;
  // -1 lets mktime work out daylight saving itself.
  parts.tm_isdst = -1;
  const time_t when = mktime(&parts);
  // The access and modification times are both set, with zero nanoseconds, so the milliseconds
  // come out exact.
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Sys("stamp").c_str(), times, 0), 0);
  _FILELOCK* lock = FileLock("T::", "stamp");
  ASSERT_NE(lock, nullptr);
  const int y = 2026 + 1980;
  // y = 4006: 4006 * 365 = 1462190, (4006 + 3) / 4 = 1002, plus 1 gives 1463193. The milliseconds
  // are 11045 seconds * 1000 = 11045000.
  EXPECT_EQ(lock->file.last_write.day, y * 365 + (y + 3) / 4 + 1);
  EXPECT_EQ(lock->file.last_write.milliseconds, (3 * 3600 + 4 * 60 + 5) * 1000);
  FileUnLock(lock);
}

using VolumeTest = FilesTest;

TEST_F(VolumeTest, QueryByLetterAndLabel) {
  VolumeInfo info{};
  EXPECT_EQ(FileQuerySysInfo("T:", &info, VOLINFO_VOLUME | VOLINFO_SPACE), 0);
  // VOLINFO_DRIVE is reported even though it was not asked for.
  EXPECT_EQ(info.valid, VOLINFO_DRIVE | VOLINFO_VOLUME | VOLINFO_SPACE);
  EXPECT_EQ(info.drive, 20);
  EXPECT_STREQ(info.root, "T:\\");
  EXPECT_STREQ(info.label, "STATION");
  EXPECT_GT(info.total_clusters, 0u);
  EXPECT_EQ(info.used_clusters, info.total_clusters - info.free_clusters);
  EXPECT_EQ(info.one, 1u);
  EXPECT_GT(info.max_component, 0u);

  // With no flags only the drive part is filled. The label matches in any case.
  EXPECT_EQ(FileQuerySysInfo("station:", &info, 0), 0);
  EXPECT_EQ(info.valid, VOLINFO_DRIVE);
  EXPECT_EQ(info.drive, 20);
  EXPECT_EQ(FileQuerySysInfo("", &info, 0), 0);  // the current drive, C: by default
  EXPECT_EQ(info.drive, 0);
  EXPECT_STREQ(info.root, "C:\\");
  // An unknown label gives kFileErrInvalidDrive, while a malformed name or a letter missing from
  // the drive table gives kFileErrFailed.
  EXPECT_EQ(FileQuerySysInfo("NOLABEL:", &info, 0), kFileErrInvalidDrive);
  EXPECT_EQ(FileQuerySysInfo("1", &info, 0), kFileErrFailed);
  EXPECT_EQ(FileQuerySysInfo("Q:", &info, 0), kFileErrFailed);  // not in the drive table
  EXPECT_EQ(FileQuerySysInfo("T:", nullptr, 0), kFileErrFailed);

  // The assign is resolved to T:, so the query reaches drive 20. FileGetSysInfo returns the valid
  // mask where FileQuerySysInfo returns 0.
  FileAssignSet("MEDIA:", "T::media\\");
  EXPECT_EQ(FileGetSysInfo("MEDIA:x.wav", &info, VOLINFO_SPACE | VOLINFO_FREE_BYTES),
            static_cast<int>(VOLINFO_DRIVE | VOLINFO_SPACE | VOLINFO_FREE_BYTES));
  EXPECT_EQ(info.drive, 20);
  // uint64_t{} makes the whole product 64-bit, so large volumes do not overflow 32 bits.
  EXPECT_EQ(info.free_bytes, uint64_t{info.bytes_per_sector} * info.sectors_per_cluster * info.free_clusters);
  EXPECT_EQ(FileGetSysInfo(nullptr, &info, 0), 0);
  EXPECT_EQ(FileGetSysInfo("Q::x", &info, 0), kFileErrFailed);
}

TEST_F(VolumeTest, SetLabelIsKeptInTheRegistry) {
  VolumeInfo info{};
  std::snprintf(info.label, sizeof info.label, "ONAIR");
  // A bare drive letter names the drive here.
  EXPECT_EQ(FileSetSysInfo("T", &info), 0);
  EXPECT_EQ(FileSetSysInfo("Q", &info), kFileErrFailed);
  EXPECT_EQ(FileSetSysInfo("T", nullptr), kFileErrFailed);
  // Reloading the registry shows that the new label was written there: ONAIR now resolves to the
  // drive root and STATION no longer resolves.
  ASSERT_GE(FileRegistryLoad(), 0);
  char out[512];
  ASSERT_EQ(FilePathToSystem(out, sizeof out, "ONAIR::x"), 0);
  EXPECT_EQ(std::string(out), Sys("x"));
  EXPECT_NE(FilePathToSystem(out, sizeof out, "STATION::x"), 0);
}

}  // namespace
