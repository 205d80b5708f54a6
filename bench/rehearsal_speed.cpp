// rehearsal_speed: hours of programme per hour of the wall clock that a rehearsal sustains on
// this machine with no underrun of the virtual card. A small demo station is made once; then
// ten station minutes are rehearsed at doubling clock rates until the handler reports more
// underruns than the reference: the same rehearsal at the wall clock's pace (rate 1), measured
// in this run (a machine that underruns even then shows it in that count).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "result.h"
#include "testsupport/child.h"
#include "testsupport/temp_dir.h"

namespace {

// The handler's count after "NAME " in the banner the rehearsal prints; -1 when absent.
long Count(const std::string& output, const std::string& name) {
  const size_t at = output.rfind(" " + name + " ");
  return at == std::string::npos ? -1 : std::strtol(output.c_str() + at + name.size() + 2, nullptr, 10);
}

struct Underruns {
  long card = -1;
  long ring = -1;
};

// Rehearses `minutes` of the station at the rate: the underruns the handler reported (-1 when
// the rehearsal did not run to its end).
Underruns Rehearse(const std::string& dir, int rate, int minutes) {
  const double start = NowUs();
  const testsupport::ProgramResult r =
      testsupport::RunProgram({MARVANE_SOURCE_DIR "/scripts/demo", "--no-build", "--dir", dir, "--rehearse", "1",
                               "--minutes", std::to_string(minutes), "--rate", std::to_string(rate)});
  Underruns u;
  // Exit 3 is dead air heard, which is the programme's business, not the rehearsal's speed.
  if (r.exit_code == 0 || r.exit_code == 3) u = {Count(r.output, "ms underruns"), Count(r.output, "ring underruns")};
  std::printf("rate %4d: %5.1f s wall, card underruns %ld, ring underruns %ld, exit %d\n", rate,
              (NowUs() - start) / 1e6, u.card, u.ring, r.exit_code);
  std::fflush(stdout);
  return u;
}

}  // namespace

int main() {
  setenv("MARVANE_BIN", MARVANE_BIN_DIR, 1);
  const testsupport::TempDir work("rehearsal_speed");
  const std::string dir = (work.path() / "demo station").string();
  const testsupport::ProgramResult made =
      testsupport::RunProgram({MARVANE_SOURCE_DIR "/scripts/demo", "--no-build", "--small", "--dir", dir, "--setup-only"});
  if (made.exit_code != 0) {
    std::fprintf(stderr, "the demo station was not made:\n%s\n", made.output.c_str());
    return 1;
  }
  if (!std::filesystem::exists(MARVANE_BIN_DIR "/st_announcer") || !std::filesystem::exists(MARVANE_BIN_DIR "/st_ah_ctrl"))
    std::printf("note: st_announcer or st_ah_ctrl is not built: the rehearsal plays silence only\n");
  constexpr int kMinutes = 10;
  // Two minutes at the wall clock's pace; the underruns a start costs show there as well.
  const Underruns reference = Rehearse(dir, 1, 2);
  if (reference.card < 0 || reference.ring < 0) {
    std::fprintf(stderr, "the rehearsal did not run at the wall clock's pace\n");
    return 1;
  }
  int best = 1;
  for (int rate = 10; rate <= 640; rate *= 2) {
    const Underruns u = Rehearse(dir, rate, kMinutes);
    if (u.card < 0 || u.ring < 0 || u.card > reference.card || u.ring > reference.ring) break;
    best = rate;
  }
  PrintResult("rehearsal_speed", best, 1, "programme hours per wall hour (reference: real time)");
  return 0;
}
