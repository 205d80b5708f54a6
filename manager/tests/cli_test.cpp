// marvane-library as a user runs it: usage and exit codes, a scan with the station's loudness
// setting, and a shift check that finds dead air.
#include <unistd.h>

#include <filesystem>

#include "manager_fixture.h"
#include "tasklib/record_summary.h"
#include "tasklib/time_values.h"
#include "testsupport/child.h"

namespace {

using testsupport::RunProgram;

// The fixture's station setup is used as is.
class CliTest : public ManagerTest {};

TEST_F(CliTest, UsageErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  };
  // Each case gives the arguments, the expected exit code and a piece of text the output must
  // contain. Code 2 marks usage errors, 0 help, and 1 failures after the arguments were accepted.
  // No station is running here, so "--hours 25" is expected to fail on the missing station.
  const Case cases[] = {
      {{}, 2, "usage: marvane-library"},
      {{"--help"}, 0, "scan --group GROUP --media MEDIUM"},
      {{"scan", "--help"}, 0, "Makes a cart in GROUP"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"scan", "--group", "Music"}, 2, "usage: marvane-library scan"},
      {{"scan", "--group", "Music", "--media", "MUSIC", "stray"}, 2, "usage"},
      {{"create-shift", "--from", "someday"}, 1, "a day is YYYY-MM-DD"},
      {{"create-shift", "--from", "2011-03-07", "--hours", "25"}, 1, "no station"},
      {{"check-shift", "--mode", "sideways"}, 1, "the mode is scheduled or will-play"},
      {{"scan", "--group", "Music", "--media", "MUSIC"}, 1, "no station is running"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {LIBRARY_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const testsupport::ProgramResult r = RunProgram(argv);
    // The trace shows the program's output with any failure, so a wrong exit code can be read
    // against what the tool printed.
    SCOPED_TRACE(r.output);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_NE(r.output.find(c.says), std::string::npos);
  }
}

TEST_F(CliTest, ScanWithTheStationLoudnessAndCheckShifts) {
  Start();
  // The station's loudness target is -20. The sine below is written at -26 dBFS and measures -26
  // LUFS, so the scan is expected to set the volume to -20 - (-26) = +6.0 dB.
  WriteFile("Manager.cfg", "Marvane ASC V1.0 MANAGER\nTYPE LOUD\nTARG -20\n_END\n");
  Sine("Band - Song.wav", 2.0, -26);
  testsupport::ProgramResult r = RunProgram({LIBRARY_PROGRAM, "scan", "--group", "Music", "--media", "MUSIC"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("ADDED   CID_"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Band / Song  PCM 16Bit  0:02  -26.0 LUFS"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("volume +6.0 dB"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("MMCloseFile"), std::string::npos) << r.output;  // console lines stay out
  // The same file scanned again is found in the library and not added a second time.
  r = RunProgram({LIBRARY_PROGRAM, "scan", "--group", "Music", "--media", "MUSIC", "--no-loudness"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.output.find("1 audio files found, 1 already in the library, 0 added"), std::string::npos) << r.output;
  r = RunProgram({LIBRARY_PROGRAM, "scan", "--group", "Nowhere", "--media", "MUSIC"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("no group named \"Nowhere\""), std::string::npos) << r.output;
  r = RunProgram({LIBRARY_PROGRAM, "rescan-length", "--group", "Music"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("1 carts read, 1 with audio, 0 changed"), std::string::npos) << r.output;

  // An hour whose timed event comes five minutes after its only cart ends.
  const int32_t day = DayNumber(2011, 3, 8);
  // Hour 1 of 2011-03-08 holds two carts. The first starts at 01:00 with end points at 600000 ms,
  // so it ends at 01:10. The second is timed (TEON) at 4,500,000 ms, which is 01:15 on the shift's
  // own day.
  WriteFile("shifts/" + manager::ShiftName(day, 1),
            "Marvane ASC V1.0 SHIFT \n\nTYPE CART 0\nUSER_CART {CART ID}{FIRST}\nFLAG LINK TESD\nAH__MRES {MUSIC}\n"
            "PARM_ENDP 4\nPARM_PONT 0 0_0 0.0 0.0\nPARM_PONT 1 0_0 0.0 0.0\nPARM_PONT 2 0_600000 0.0 0.0\n"
            "PARM_PONT 3 0_600000 0.0 0.0\n_END\n\nTYPE CART 0\nUSER_CART {CART ID}{TIMED}\nFLAG LINK TEON TESD\n"
            "EVNT 0_4500000\nAH__MRES {MUSIC}\nPARM_ENDP 4\nPARM_PONT 0 0_0 0.0 0.0\nPARM_PONT 1 0_0 0.0 0.0\n"
            "PARM_PONT 2 0_60000 0.0 0.0\nPARM_PONT 3 0_60000 0.0 0.0\n_END\n");
  // Checking 2011-03-07 reads from 21:00 that day, so the 01:00 shift of 03-08 is the fifth hour
  // read. Exit code 3 is expected once dead air is found.
  r = RunProgram({LIBRARY_PROGRAM, "check-shift", "--day", "2011-03-07"});
  EXPECT_EQ(r.exit_code, 3) << r.output;
  EXPECT_NE(r.output.find("44 11-03-08_01;10;00 - 11-03-08_01;15;00  ---- Dead Air Found ------"), std::string::npos)
      << r.output;
  // The dead air is 01:15 - 01:10 = 5:00.
  EXPECT_NE(r.output.find("1 shifts checked (scheduled, from 11-03-07 21:00 for 31 hours): 1 dead air (5:00)"),
            std::string::npos)
      << r.output;
  // The report file gets the "40" line that the check writes before examining each shift.
  EXPECT_NE(ReadFile("Shift.errs").find("40 <11-03-08_01.sft>"), std::string::npos);
}

}  // namespace

namespace {

// The station shuts down while a long scan runs: the tool stops after the file in hand,
// unregisters, and the supervisor's shutdown goes on.
TEST_F(CliTest, StationShutdownStopsALongScan) {
  Start();
  // Sixty three-second tracks with loudness measuring keep the scan busy long enough for the
  // station to be stopped in the middle of it.
  for (int i = 0; i < 60; ++i) Sine("Track " + std::to_string(i) + ".wav", 3.0, -20);
  testsupport::ChildOptions options;
  testsupport::Child tool({LIBRARY_PROGRAM, "scan", "--group", "Music", "--media", "MUSIC", "--loudness"}, options);
  ASSERT_TRUE(tool.started());
  // Once its first cart is in the library the tool is registered and scanning.
  bool scanning = false;
  // The supervisor is polled up to 400 times, 50 ms apart, which is about 20 seconds in all.
  for (int i = 0; i < 400 && !scanning; ++i) {
    scanning = Send({SV_RECORD_SUMMARY, 0, 0, {0}, nullptr, nullptr, uint32_t{sizeof(RecordSummary)}}).status == 0;
    if (!scanning) usleep(50000);
  }
  ASSERT_TRUE(scanning);
  EXPECT_EQ(Stop(), 0);
  // The tool must leave on its own with code 0 within 30 seconds of the shutdown.
  EXPECT_EQ(tool.Wait(std::chrono::seconds(30)), 0) << tool.Out() << tool.Err();
  EXPECT_NE(tool.Out().find("(stopped)"), std::string::npos) << tool.Out();
}

}  // namespace
