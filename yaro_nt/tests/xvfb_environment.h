// A private Xvfb server for the whole of a test program: registered as a global test
// environment, it stops when the environment is deleted, after the test thread's window-system
// connection has closed.
#pragma once
#include <gtest/gtest.h>

#include "xvfb_server.h"

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(server_.Start()) << "Xvfb did not start (is the xvfb package installed?)"; }

 private:
  XvfbServer server_;
};
