// The test peer program (peer.cpp), started in this test's instance with its standard input and
// output on pipes: the test reads what it prints line by line and closes its input to let it go on.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "testsupport/child.h"

class PeerProcess : public testsupport::Child {
 public:
  // Extra environment entries ("NAME=value") override the test's own.
  explicit PeerProcess(std::vector<std::string> arguments, std::vector<std::string> environment = {})
      : Child(WithProgram(std::move(arguments)), Pipes(std::move(environment))) {}

 private:
  static std::vector<std::string> WithProgram(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), YARO_TEST_PEER);
    return arguments;
  }
  static testsupport::ChildOptions Pipes(std::vector<std::string> environment) {
    testsupport::ChildOptions options;
    options.environment = std::move(environment);
    options.pipes = true;
    return options;
  }
};
