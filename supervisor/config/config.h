// The station's configuration: station.cfg (groups, handlers, defaults, site, database kind and
// user-field templates) and the start-up script of MARVANE3.cfg, read into the supervisor's
// state given and written back.
#pragma once
#include <cstdint>
#include <string>

#include "tasklib/cart_entry.h"
#include "tasklib/station.h"
#include "yaro/file.h"

struct AscReader;
struct Supervisor;

constexpr const char* kStationDir = "CART_INFO:";
constexpr const char* kStationFile = "station.cfg";

// What every new cart starts with, and the station-wide settings read with it.
struct StationDefaults {
  AudioData audio;  // handler, resident media, format, rate and channels of every new cart
  int16_t duck;     // dB × 256
  int32_t site = 1;
  int32_t db_kind = 1;
  CartUserField user[kCartUserFields];  // labels and default values from TYPE CUST
};

// What a start-up script does beyond the state it fills: the station's own actions at start-up,
// or stand-ins where a script is only read.
struct ScriptActions {
  void (*assign)(const char* name, const char* path);
  void (*memory_add)(int megabytes);
  void (*program_run)(const std::string& program, const char* arguments);
};
extern const ScriptActions kStationScript;  // sets assigns, adds public memory, starts programs

// Station configuration (station_config.cpp). The readers fill the state they are given.
// Creates the empty group, handler and cart-list lists in public memory, with the defaults reset.
void GroupListsCreate(Supervisor& sv);
void GroupListsFree(Supervisor& sv);  // every group, handler and the list of cart lists
// The group of that name in the station's groups, following aliases; null for none or "".
GroupRecord* GroupLookup(const Supervisor& sv, const char* name);
// The group or handler of that name, created empty when missing; null without memory.
GroupRecord* GroupFindOrCreate(Supervisor& sv, const char* name);
HandlerRecord* HandlerFindOrCreate(Supervisor& sv, const char* name);
// Reads any supervisor ASC text (station.cfg, MARVANE3.cfg, MARVANE3.idx) into the state. A
// start-up script block runs through the script actions; without them it is passed over.
bool ConfigRead(Supervisor& sv, AscReader* reader, const ScriptActions* script);
// One block, the one the reader has just opened.
void ConfigBlockRead(Supervisor& sv, AscReader* reader, const ScriptActions* script);
// The same from a file: false when it is missing or foreign.
bool ConfigFileRead(Supervisor& sv, const char* directory, const char* name, const ScriptActions* script = nullptr);
std::string StationText(const Supervisor& sv);  // station.cfg as the supervisor writes it
// Writes CART_INFO:station.cfg: 0, or the file error (with a beep and a console line).
int StationWrite(Supervisor& sv);
// The last write of the station file the state was read from: false when it cannot be seen.
bool StationFileStamp(const Supervisor& sv, FileStamp* stamp);
void StationDefaultsReset(StationDefaults& station);

// Start-up script (startup_script.cpp): one line of TYPE CLI:, the index sizes into the state.
void ScriptLineRun(Supervisor& sv, const ScriptActions& actions, const char* line);
// Adds a public-memory segment of 1-199 MB; other sizes are ignored.
void MemorySegmentAdd(int megabytes);
