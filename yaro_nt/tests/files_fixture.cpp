/*
 * Gives each test a temporary station: a drive directory, a registry file beside it under config
 * that maps T: labelled STATION to that directory, and helpers for files on the drive.
 */
#include "files_fixture.h"

void FilesTest::SetUp() {
  temp_ = std::make_unique<testsupport::TempDir>("yaro-files");
  base_ = temp_->path();
  root_ = base_ / "drive";
  std::filesystem::create_directories(root_);
  registry_ = base_ / "config" / "registry";
  WriteRegistry("[Drives]\nT\t" + root_.string() + "\tSTATION\n");
}

void FilesTest::TearDown() { temp_.reset(); }

void FilesTest::WriteRegistry(const std::string& text) { ASSERT_TRUE(testsupport::RegistryUse(registry_, text)); }

// The "drive/" prefix puts relative names under root_, which is where T:: resolves.
std::string FilesTest::ReadFileText(const std::string& relative) const { return temp_->Read("drive/" + relative); }

void FilesTest::WriteFileText(const std::string& relative, const std::string& text) const {
  temp_->Write("drive/" + relative, text);
}
