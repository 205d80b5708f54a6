// marvane-station as a user runs it: usage, help and exit codes, and the faults it names
// before any station starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/child.h"
#include "testsupport/temp_dir.h"

namespace {

TEST(StationCli, UsageErrorsAndHelp) {
  // The empty silence.log lets the dead-air cases get past --silence-log; the directory itself
  // holds no MARVANE3.cfg, which the last run case needs.
  const testsupport::TempDir dir("station-cli");
  dir.Write("silence.log", "");
  const std::string silence = (dir / "silence.log").string();
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  };
  const Case cases[] = {
      {{}, 2, "usage: marvane-station"},
      {{"--help"}, 0, "dead-air --silence-log FILE"},
      {{"help"}, 0, "exit codes: 0 done, 1 could not run, 2 wrong usage, 3 dead air heard"},
      {{"run", "--help"}, 0, "Runs the station of DIR"},
      {{"encode", "-h"}, 0, "usage: marvane-station encode --format"},
      {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
      {{"run", "--bogus"}, 2, "usage: marvane-station run"},
      {{"run", "--dir"}, 2, "the option --dir needs a value"},
      {{"run", "stray"}, 2, "usage: marvane-station run"},
      {{"run", "--rate", "0"}, 1, "the rate is a number from 0.01 to 1000"},
      {{"run", "--start", "someday"}, 1, "a start is YYYY-MM-DD HH:MM[:SS]"},
      {{"run", "--minutes", "0.5"}, 1, "minutes run from 1 to 40320"},
      {{"run", "--dir", dir.path().string()}, 1, "holds no MARVANE3.cfg"},
      {{"dead-air", "--from", "2011-03-07 01:00"}, 2, "the option --silence-log is needed"},
      {{"dead-air", "--silence-log", silence, "--from", "01:00"}, 1, "a start is YYYY-MM-DD HH:MM[:SS]"},
      {{"dead-air", "--silence-log", silence, "--from", "2011-03-07 01:00", "--hours", "-1"}, 1, "hours run from"},
      {{"dead-air", "--silence-log", silence, "--from", "2011-03-07 01:00"}, 0, "0 stretches of dead air"},
      {{"encode", "--format", "PCM LOG", "in.wav"}, 2, "the command takes 2 words besides its options"},
      {{"encode", "in.wav", "out"}, 2, "the option --format is needed"},
  };
  for (const Case& c : cases) {
    // The program path goes first as argv[0], then the case's words.
    std::vector<std::string> argv = {STATION_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const testsupport::ProgramResult r = testsupport::RunProgram(argv);
    SCOPED_TRACE(testing::PrintToString(c.args) + "\n" + r.output);
    // Exit 2 comes from the parser (unknown command, bad option, missing value or word count),
    // exit 1 from values the command refuses after parsing (rate 0, start "someday"), and exit 0
    // from help and a finished run.
    EXPECT_EQ(r.exit_code, c.exit_code);
    // Each case checks only that its text appears somewhere in the output, not the whole text.
    EXPECT_NE(r.output.find(c.says), std::string::npos);
  }
}

}  // namespace
