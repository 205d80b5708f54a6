// Starting programs: the working directory, environment and standard streams each reach the
// program as asked, its own process group, the path search, and the reasons a start fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "tasklib/program_start.h"
#include "testsupport/temp_dir.h"

namespace {

// Starts the program and waits for its end: its exit code, or -1 when it did not start.
int RunToEnd(std::vector<std::string> words, const ProgramStartOptions& options) {
  // argv[0] doubles as the program path, and ProgramStart gets the null-terminated list.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = ProgramStart(argv[0], argv.data(), options);
  if (pid < 0) return -1;
  int status = 0;
  // -2 when the wait fails or the program did not exit normally, for example when a signal ended
  // it.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status);
}

TEST(ProgramStart, DirectoryEnvironmentAndStreamsReachTheProgram) {
  // Every step writes to the same "out" file, and the checks rely on it being emptied by each run
  // unless append is set.
  const testsupport::TempDir dir("program-start");
  const std::string out = (dir / "out").string(), in = (dir / "in").string();
  dir.Write("in", "line one\nline two\n");
  ProgramStartOptions options;
  options.output.path = out.c_str();

  options.directory = dir.path().c_str();
  EXPECT_EQ(RunToEnd({"/bin/pwd"}, options), 0);
  EXPECT_EQ(dir.Read("out"), dir.path().string() + "\n");
  options.directory = nullptr;

  char entry[] = "MARVANE_ONLY=1";
  char* environment[] = {entry, nullptr};
  // The given environment replaces this process's own, so env prints only the one entry.
  options.environment = environment;
  EXPECT_EQ(RunToEnd({"/usr/bin/env"}, options), 0);
  EXPECT_EQ(dir.Read("out"), "MARVANE_ONLY=1\n") << "the environment given, and nothing of this process's";
  options.environment = nullptr;

  options.input.path = in.c_str();
  EXPECT_EQ(RunToEnd({"/bin/cat"}, options), 0);
  EXPECT_EQ(dir.Read("out"), "line one\nline two\n");
  options.output.append = true;
  EXPECT_EQ(RunToEnd({"/bin/cat"}, options), 0);
  EXPECT_EQ(dir.Read("out"), "line one\nline two\nline one\nline two\n") << "appended";
  options.output.append = false;
  // Input is reset, so later runs get no redirected input.
  options.input = {};

  const std::string err = (dir / "err").string();
  options.error.path = err.c_str();
  // ls exits with 2 for a missing file. Output was reset from append, so "out" ends up empty.
  EXPECT_EQ(RunToEnd({"/bin/ls", (dir / "missing").string()}, options), 2);
  EXPECT_EQ(dir.Read("out"), "") << "truncated";
  EXPECT_NE(dir.Read("err").find("missing"), std::string::npos);
  // With error_to_output, standard error goes to the output file instead of "err".
  options.error_to_output = true;
  EXPECT_EQ(RunToEnd({"/bin/ls", (dir / "missing").string()}, options), 2);
  EXPECT_NE(dir.Read("out").find("missing"), std::string::npos) << "standard error with the output";
}

TEST(ProgramStart, EntriesPutOverThisProcesssEnvironment) {
  ASSERT_EQ(setenv("MARVANE_REPLACED", "old", 1), 0);
  ASSERT_EQ(setenv("MARVANE_KEPT", "kept", 1), 0);
  // The current environment with each given entry either replacing the entry of the same name or
  // added to it.
  const std::vector<std::string> environment = ProgramEnvironmentWith({"MARVANE_REPLACED=new", "MARVANE_ADDED=1"});
  auto count = [&](const std::string& entry) { return std::count(environment.begin(), environment.end(), entry); };
  EXPECT_EQ(count("MARVANE_REPLACED=new"), 1);
  EXPECT_EQ(count("MARVANE_REPLACED=old"), 0);
  EXPECT_EQ(count("MARVANE_ADDED=1"), 1);
  EXPECT_EQ(count("MARVANE_KEPT=kept"), 1);
  // The rest of this process's environment is kept, as PATH shows.
  EXPECT_EQ(count(std::string("PATH=") + std::getenv("PATH")), 1);
  unsetenv("MARVANE_REPLACED");
  unsetenv("MARVANE_KEPT");
}

TEST(ProgramStart, AHandedOverDescriptorAndAGroupOfItsOwn) {
  int to_child[2], from_child[2];
  // The pipes are close-on-exec, so the child can only get the ends handed over in the options.
  ASSERT_EQ(pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(from_child, O_CLOEXEC), 0);
  ProgramStartOptions options;
  options.input.descriptor = to_child[0];
  options.output.descriptor = from_child[1];
  options.own_process_group = true;
  char cat[] = "/bin/cat";
  char* argv[] = {cat, nullptr};
  const pid_t pid = ProgramStart(cat, argv, options);
  ASSERT_GT(pid, 0);
  // The parent closes its copies of the child's ends. Otherwise cat would not see the end of its
  // input after to_child[1] closes, and the read would not see the end of the output.
  close(to_child[0]);
  close(from_child[1]);
  // A group of its own has the child's pid as its group id.
  EXPECT_EQ(getpgid(pid), pid);
  EXPECT_NE(getpgid(pid), getpgrp());
  ASSERT_EQ(write(to_child[1], "echo", 4), 4);
  close(to_child[1]);
  char echoed[8] = {};
  EXPECT_EQ(read(from_child[0], echoed, sizeof echoed), 4);
  EXPECT_STREQ(echoed, "echo");
  close(from_child[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ProgramStart, ThePathSearchAndTheReasonsAStartFails) {
  const testsupport::TempDir dir("program-start");
  dir.Write("text", "no program\n");
  const std::string text = (dir / "text").string();
  ProgramStartOptions options;
  options.search_path = true;
  // With search_path a bare name is found on PATH.
  EXPECT_EQ(RunToEnd({"true"}, options), 0);
  options.search_path = false;
  struct Case {
    std::string program;
    const char* directory;
    const char* input;
    int error;
  };
  // For each failure ProgramStart returns -1 and errno in this process holds the reason.
  const Case cases[] = {
      {"true", nullptr, nullptr, ENOENT},  // not looked up on PATH
      {"/nonexistent/program", nullptr, nullptr, ENOENT},
      {text.c_str(), nullptr, nullptr, EACCES},  // a file without the right to run it
      {"/bin/true", "/nonexistent", nullptr, ENOENT},
      {"/bin/true", nullptr, "/nonexistent/input", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    ProgramStartOptions failing;
    failing.directory = c.directory;
    failing.input.path = c.input;
    std::string program = c.program;
    char* argv[] = {program.data(), nullptr};
    // errno is cleared so that a value left from before cannot pass the check.
    errno = 0;
    EXPECT_EQ(ProgramStart(program.c_str(), argv, failing), -1);
    EXPECT_EQ(errno, c.error);
  }
}

}  // namespace
