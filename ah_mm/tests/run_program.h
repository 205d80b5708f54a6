// Runs an outside program (twolame, sox) for a test and collects what it printed.
#pragma once
#include <string>
#include <vector>

namespace ah_mm::test {

struct ProgramResult {
  int exit_code;       // −1 when it could not be started or did not exit normally
  std::string output;  // standard output and standard error together
};

ProgramResult RunProgram(const std::vector<std::string>& args);

}  // namespace ah_mm::test
