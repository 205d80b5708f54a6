/*
 * Test fixture support for the shift tests. SetUp maps the SHIFT_CFG: assign to directory_ and
 * creates a fresh ShiftConfig, and TearDown releases its slot table. The file helpers read and
 * write raw bytes relative to that directory. Load sends text straight to the slot reader without
 * touching any file. Tests compare the writer's output against kShiftFilePreamble byte for byte,
 * so it has to match exactly what the writer puts before the first block.
 */
#include "shift_fixture.h"


#include <fstream>
#include <sstream>

#include "yaro_nt.h"

// The text the writer puts before the first block. Round-trip tests compare against it byte for
// byte, so it must match the writer exactly.
const char* const kShiftFilePreamble =
    "Marvane ASC V3.0 SHIFT\n"
    "\n"
    ".----------------------------------------------------------------\n"
    ".TYPE SHSL day hour            // must come first\n"
    ".FLAG FSAF                     //optional FailSAFe item\n"
    ".SHFT {Shift Title [63 char]}\n"
    ".GRUP {Select Group [31 char]}\n"
    ".CART {Specific Cart [31 char]}\n"
    ".NOTE {Break Note [63 char]}\n"
    ".CLOK {Clock Name[63 char]}\n"
    ".LENG ms                       //Length of cart\n"
    ".EVNT ms                       // optional. if given then entry becomes a timed_event.\n"
    ".                              //   time in 'ms' relative to 'TYPE ... day hour'  above\n"
    ".                              // This value can also be negative for starting before\n"
    ".                              //   top of hour as in New Intro...\n"
    ".DIG_ 0, 1-255                 // DIG depth of group. if 0 then entire group.\n"
    ".STYP {Song Type [4 char]}     // if not supplied then Song TYPe\n"
    ".                              // not tested.\n"
    ".ENRG Min [Max]                // Max is opional. if omited Max == Min\n"
    ".                              // If Min==Max = 0 then ENeRGy not tested\n"
    ".ASEP minutes                  // Artist SEPeration   0== not active\n"
    ".SSEP minutes                  // Song SEPeration\n"
    ".YSEP minutes                  // YesterDAY song protection\n"
    "._END                          // END of entry TYPE.  Manditory!\n"
    ".----------------------------------------------------------------\n"
    "\n";

void ShiftTest::SetUp() {
  // The trailing slash makes file names append to directory_ as plain entries in it.
  ASSERT_NE(FileAssignSet(kShiftDirectory, (testsupport::YaroPath(directory_) + "/").c_str()), nullptr);
  ASSERT_TRUE(ShiftConfigCreate(&config_, OWNER_TASK));
}

// Releases config_.slots, the slot table the tests use after SetUp.
void ShiftTest::TearDown() { MemFree(config_.slots); }

std::string ShiftTest::ReadFileText(const std::string& name) const {
  // Binary mode keeps NULs and line ends exactly as they are. A missing file gives an empty
  // string.
  std::ifstream in(directory_ / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void ShiftTest::WriteFileText(const std::string& name, const std::string& text) const {
  // The temporary stream is flushed and closed at the end of the statement, before the next call
  // reads the file.
  std::ofstream(directory_ / name, std::ios::binary) << text;
}

int ShiftTest::Load(const std::string& text) {
  AscReader reader;
  // -1 marks text that could not be opened, which no slot count can be.
  if (!AscOpenText(&reader, text)) return -1;
  // Returns the number of slots read into the table.
  return ShiftSlotsRead(config_.slots, &reader);
}
