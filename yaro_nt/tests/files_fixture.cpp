#include "files_fixture.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

void FilesTest::SetUp() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/yaro-files-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  base_ = pattern;
  root_ = base_ / "drive";
  std::filesystem::create_directories(root_);
  registry_ = base_ / "config" / "registry";
  ASSERT_EQ(setenv("YARO_REGISTRY", registry_.c_str(), 1), 0);
  WriteRegistry("[Drives]\nT\t" + root_.string() + "\tSTATION\n");
}

void FilesTest::TearDown() { std::filesystem::remove_all(base_); }

void FilesTest::WriteRegistry(const std::string& text) {
  std::filesystem::create_directories(registry_.parent_path());
  std::ofstream(registry_) << text;
  ASSERT_GE(FileRegistryLoad(), 0);
}

std::string FilesTest::ReadFileText(const std::string& relative) const { return ReadWhole(root_ / relative); }

std::string FilesTest::Registry() const { return ReadWhole(registry_); }

std::string FilesTest::ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void FilesTest::WriteFileText(const std::string& relative, const std::string& text) const {
  std::filesystem::create_directories((root_ / relative).parent_path());
  std::ofstream(root_ / relative, std::ios::binary) << text;
}
