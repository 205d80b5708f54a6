// A station of a test's own for the manager's operations: the standard groups plus the shift
// group SHIFTS (files in shifts/), the handler STDMM_AH with its medium MUSIC (files in
// audio/), the real supervisor, and the manager's session opened on it. Audio files are made
// by the outside tools, tagged with TagLib, or recorded in the handler's own codings.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "manager/library.h"
#include "manager/session.h"
#include "manager/shifts.h"
#include "testsupport/station_test.h"

class ManagerTest : public StationTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the supervisor (with SHIFT.cfg when given) and opens the session.
  void Begin(const std::string& shift_cfg = "");
  std::filesystem::path Audio(const std::string& relative) const { return dir_ / "audio" / relative; }

  // Audio files for the medium. Make runs an outside tool (sox, ffmpeg, twolame) and fails the
  // test when it fails; Sine writes a 1 kHz sine of the amplitude (dBFS) with sox.
  void Make(const std::vector<std::string>& args);
  void Sine(const std::string& relative, double seconds, double amplitude_dbfs, int channels = 2, int rate = 44100);
  // A tone in one of the handler's own codings ("PCM LOG", "PCM DELTA").
  void Record(const std::string& relative, const char* format, double seconds);
  // Tags written with TagLib; false when TagLib could not save them.
  static bool Tag(const std::filesystem::path& file, const std::string& title, const std::string& artist,
                  const std::string& album = "", const std::string& genre = "");

  manager::ScanResult Scan(const manager::LoudnessSetting& loudness = {});
  // The cart of the identifier read back from the database into a list of the test's own.
  CartEntry* ReadCart(const std::string& id);
};
