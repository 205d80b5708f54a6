// A shift configuration of its own for each test: the table in public memory and SHIFT_CFG:
// pointing at a temporary directory.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "supervisor/shift/shift.h"

class ShiftTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string ReadFileText(const std::string& name) const;
  void WriteFileText(const std::string& name, const std::string& text) const;
  // Fills the table from a text as the file reader would.
  int Load(const std::string& text);

  ShiftConfig config_{};
  std::filesystem::path directory_;  // behind SHIFT_CFG:
};

// The file header and comment block every written file begins with.
extern const char* const kShiftFilePreamble;
