// The supervisor's state and the calls its parts make on each other. One thread owns all of it.
//
// The supervisor's folders, by subject:
//   core/       this state, the entry with its start-up order and timers, re-reading and shutdown
//   config/     station.cfg (groups, handlers, defaults) and the start-up script of MARVANE3.cfg
//   library/    cart entries, the cart database MARVANE3.db, the cart text format and the two
//               text-file stores, search patterns, whole-file rewrites
//   index/      the cart and artist index, MARVANE3.idx, Type.idx, packets and the check pass
//   shift/      the shift configuration: SHIFT.cfg and the slot table
//   scheduler/  scheduling an hour from the slot table, the selection rules, fail-safe items
//   requests/   the request service on the supervisor's port
//   asc/        the ASC reader every configuration file uses
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "supervisor/library/cart_db.h"
#include "supervisor/index/cart_index.h"
#include "supervisor/shift/shift.h"
#include "tasklib/cart_entry.h"
#include "tasklib/station.h"
#include "supervisor/library/text_store.h"

constexpr int kVersionMajor = 3;
constexpr int kVersionMinor = 57;
constexpr int kRegistrationSlots = 32;
constexpr int kUserTemplateLabel = 20;
constexpr int kUserTemplateValue = 80;
constexpr const char* kStationDir = "CART_INFO:";
constexpr const char* kStationFile = "station.cfg";

struct Registration {
  bool quit_requested;
  _PORT* reply_port;
  uint32_t bit;
  int32_t registration_class;
  int32_t shutdown_order;
  int32_t pid;  // the task's process, to notice one that died without unregistering
};

struct StationDefaults {
  AudioData audio;  // handler, resident media, format, rate and channels of every new cart
  int16_t duck;     // dB × 256
  int32_t site = 1;
  int32_t db_kind = 1;
  CartUserField user[kCartUserFields];  // labels and default values from TYPE CUST
};

struct Supervisor {
  // Shared records.
  YaroList* groups = nullptr;
  YaroList* handlers = nullptr;
  CartListHeader* cart_lists = nullptr;
  StationDefaults station;

  // Command line.
  std::string station_dir = kStationDir;
  std::string station_name = kStationFile;
  bool backup = true;
  bool index_save = true;
  bool hide = false;

  Registration slots[kRegistrationSlots] = {};
  uint32_t registered = 0;
  bool stopping = false;

  // Files and their stamps.
  FileStamp station_stamp{-1, -1};
  FileStamp index_stamp{-1, -1};
  uint32_t ticks10 = 0;

  CartDb db;
  CartIndex index;
  TextStore store;
  int32_t index_capacity = kCartIndexMin;
  int32_t artist_capacity = kArtistIndexMin;
  std::vector<std::string> types;
  std::vector<uint32_t> packets;

  uint32_t timer10 = 0;
  uint32_t timer1 = 0;
  uint32_t timer_load = 0;  // while MARVANE3.idx and the record heads are being read

  // The shift configuration and the fail-safe context kept between requests.
  ShiftConfig shift{};
  int32_t failsafe_position = 0;
  int32_t failsafe_artist = -1;
};

Supervisor& Sv();

// What a start-up script does beyond the state it fills: the station's own actions at start-up,
// or stand-ins where a script is only read.
struct ScriptActions {
  void (*assign)(const char* name, const char* path);
  void (*memory_add)(int megabytes);
  void (*program_run)(const std::string& program, const char* arguments);
};
extern const ScriptActions kStationScript;  // sets assigns, adds public memory, starts programs

// Station configuration (config/station_config.cpp). The readers fill the state they are given.
void GroupListsCreate(Supervisor& sv);
void GroupListsFree(Supervisor& sv);  // every group, handler and the list of cart lists
GroupRecord* GroupLookup(const char* name);  // in the station's groups; follows aliases
GroupRecord* GroupFindOrCreate(Supervisor& sv, const char* name);
HandlerRecord* HandlerFindOrCreate(Supervisor& sv, const char* name);
// Reads any supervisor ASC text (station.cfg, MARVANE3.cfg, MARVANE3.idx) into the state. A
// start-up script block runs through the script actions; without them it is passed over.
bool ConfigRead(Supervisor& sv, struct AscReader* reader, const ScriptActions* script);
// One block, the one the reader has just opened.
void ConfigBlockRead(Supervisor& sv, struct AscReader* reader, const ScriptActions* script);
// The same from a file: false when it is missing or foreign.
bool ConfigFileRead(Supervisor& sv, const char* directory, const char* name, const ScriptActions* script = nullptr);
std::string StationText(const Supervisor& sv);  // station.cfg as the supervisor writes it
int StationWrite();                             // CART_INFO:station.cfg
bool StationFileStamp(FileStamp* stamp);
void StationDefaultsReset(StationDefaults& station);

// Start-up script (config/startup_script.cpp).
void ScriptLineRun(Supervisor& sv, const ScriptActions& actions, const char* line);
void MemorySegmentAdd(int megabytes);

// Cart entries (library/cart_entries.cpp).
CartEntry* CartEntryCreate(int kind, size_t base_size);
void CartEntryFree(CartEntry* entry);
void CartEntryCopy(CartEntry* to, const CartEntry* from);  // the stored content only
void CreationStampNew(int32_t stamp[3]);
int32_t CartLength(const CartEntry* entry);
void DayPartingNormalise(char* value);
void UserLabelsFix(CartEntry* entry);
void UserTemplateLabels(CartEntry* entry);  // fields 13-19 from TYPE CUST, else FIELD_n

// Cart identifiers of the database store (library/cart_store_db.cpp).
bool SafeCartName(const char* identifier);
std::string GeneratedIdentifier();

// Index file and lists (index/index_file.cpp).
void IndexBlockRead(Supervisor& sv, struct AscReader* reader);  // a CIDX or AIDX block
// MARVANE3.idx read a slice at a time between requests (a large file takes a second or more):
// started at start-up and when another program rewrites the file, advanced on a 1 ms timer
// by slices of the given milliseconds, finished at once by anything that needs the index.
void IndexLoadStart();
bool IndexLoading();
bool IndexLoadStep(int budget_ms);  // true when the reading is complete
void IndexLoadFinish();
std::string IndexFileText(const CartIndex& index);              // MARVANE3.idx as written
// The same text from entries in rotation order and the artist slots, each group named by
// group_name.
std::string IndexFileTextOf(std::span<const IndexEntry> carts, std::span<const ArtistEntry> artists,
                            const std::function<const char*(const GroupRecord*)>& group_name);
int IndexFileWrite();  // at once, after any save in progress
// What a write of MARVANE3.idx ends with: the console and a beep on failure, else the file's
// new stamp remembered, so that the supervisor does not read its own file again.
void IndexFileWritten(int result);
// The periodic save (index/index_save.cpp): a copy of the index taken now, formatted and written
// on a thread of its own, so that the requests are answered meanwhile. Collect takes in a save
// that has ended (waiting for it when asked), before the file's stamp is looked at again.
void IndexSaveStart();
bool IndexSaving();
void IndexSaveCollect(bool wait);
bool IndexFileStamp(FileStamp* stamp);
int TypeListRead();
int PacketListBuild();
void IndexCheck(int reason);  // 0 tick, 1 restart, 2 complete pass now
void IndexCheckRestart();     // the next tick starts a pass from record 0

void IndexCartUpdate(const CartEntry* first, const char* identifier, GroupRecord* group, int32_t record);
void IndexCartRemove(const char* identifier);

// The supervisor's window (window.cpp): opened at start-up as the task's main window and
// console; its title shows what the supervisor is busy with (null: the normal title).
void SupervisorWindowOpen();
void SupervisorWindowTitle(const char* text);
void SupervisorWindowHide();

// Life (core/life.cpp).
bool ConfigReread();
bool StoreInUse();
void IndexReread();
void ShutdownStep();

// Request service (requests/requests.cpp).
int RequestServe(_MESSAGE* message);
// The cart list of a list word, and the list that holds an entry word; null when none.
CartList* ListOf(intptr_t word);
CartList* ListOfEntry(intptr_t word, CartList** list);
bool Unregister(uint32_t bit);  // true when the task had been asked to quit
