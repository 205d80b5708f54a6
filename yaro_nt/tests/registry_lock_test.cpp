// The registry's lock file: this user's own, mode 0600, so that nobody else can hold up the
// assign writes; one that another user could reach is refused, not waited on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "files_fixture.h"

namespace {

class RegistryLockTest : public FilesTest {
 protected:
  std::string Lock() const { return registry_.string() + ".lock"; }
  mode_t LockMode() const {
    struct stat st {};
    return stat(Lock().c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
};

TEST_F(RegistryLockTest, TheLockFileIsPrivateAndAnOpenOneIsClosedToOthers) {
  ASSERT_NE(FileAssignSet("FIRST:", "T::first\\"), nullptr);
  EXPECT_STREQ(FileRegistryRefusal(), "");
  EXPECT_EQ(LockMode(), 0600u);
  EXPECT_NE(Registry().find("FIRST:"), std::string::npos);

  // A lock file left by an older runtime, open to everyone, is closed before it is used.
  ASSERT_EQ(chmod(Lock().c_str(), 0644), 0);
  ASSERT_NE(FileAssignSet("SECOND:", "T::second\\"), nullptr);
  EXPECT_EQ(LockMode(), 0600u);
  EXPECT_NE(Registry().find("SECOND:"), std::string::npos);
}

TEST_F(RegistryLockTest, ALockFileOfAnotherUserIsRefusedAtOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  std::ofstream(Lock()).put('\n');
  ASSERT_EQ(chown(Lock().c_str(), 65534, 65534), 0);
  const int other = open(Lock().c_str(), O_RDONLY);  // what another user could hold
  ASSERT_GE(other, 0);
  const auto start = std::chrono::steady_clock::now();
  FileAssignSet("THIRD:", "T::third\\");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(Registry().find("THIRD:"), std::string::npos) << "written without the lock";
  EXPECT_NE(std::string(FileRegistryRefusal()).find(Lock() + " belongs to uid 65534"), std::string::npos)
      << FileRegistryRefusal();
  close(other);
}

}  // namespace
