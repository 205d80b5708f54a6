// A station of its own for each test: a temporary directory, a registry file inside it, and
// the drive T: mapped to the directory.
//
// The runtime reads the registry once, when the library is loaded and the public memory is
// created, which is before any test code runs; at that point YARO_REGISTRY is whatever the
// environment held. Each test therefore points YARO_REGISTRY at its own temporary file and
// then calls FileRegistryLoad(), which replaces the loaded assigns and drives with that file's.
// Every write the test causes goes to the temporary file; the user's registry is never written.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "testsupport/temp_dir.h"
#include "yaro_nt.h"

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Rewrites the registry file and reloads it.
  void WriteRegistry(const std::string& text);
  std::string ReadFileText(const std::string& relative) const;
  void WriteFileText(const std::string& relative, const std::string& text) const;
  std::string Sys(const std::string& relative) const { return (root_ / relative).string(); }

  std::filesystem::path root_;      // the directory behind T:
  std::filesystem::path registry_;  // beside it, outside the drive
  std::filesystem::path base_;
  std::unique_ptr<testsupport::TempDir> temp_;
};
