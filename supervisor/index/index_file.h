// MARVANE3.idx, Type.idx, the packet list, the check pass that keeps the index equal to the
// cart store, and the periodic save: each works on the supervisor's state given.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "supervisor/asc/asc.h"
#include "supervisor/index/cart_index.h"
#include "tasklib/cart_entry.h"
#include "yaro/file.h"

struct Supervisor;

// Reading the two blocks of MARVANE3.idx line by line, so that a large file can be read a slice
// at a time between requests as well as at once.
struct IndexBlockParse {
  enum Kind { kNone, kCarts, kArtists, kSkip } kind = kNone;
  IndexEntry* entry = nullptr;
  ArtistEntry* artist = nullptr;
  int32_t last_artist = -1;
  int history = 0;
};

// The reading of MARVANE3.idx in progress between requests: the file's text and where the
// reading stands in it.
struct IndexFileLoad {
  bool active = false;
  AscReader reader;
  IndexBlockParse parse;
  bool in_block = false;
};

// Index file and lists (index_file.cpp).
void IndexBlockRead(Supervisor& sv, AscReader* reader);  // a CIDX or AIDX block
// MARVANE3.idx read a slice at a time between requests (a large file takes a second or more):
// started at start-up and when another program rewrites the file, advanced on a 1 ms timer
// by slices of the given milliseconds, finished at once by anything that needs the index.
void IndexLoadStart(Supervisor& sv);
bool IndexLoading(const Supervisor& sv);
bool IndexLoadStep(Supervisor& sv, int budget_ms);  // true when the reading is complete
void IndexLoadFinish(Supervisor& sv);
std::string IndexFileText(const CartIndex& index);  // MARVANE3.idx as written
// The same text from entries in rotation order and the artist slots, each group named by
// group_name.
std::string IndexFileTextOf(std::span<const IndexEntry> carts, std::span<const ArtistEntry> artists,
                            const std::function<const char*(const GroupRecord*)>& group_name);
// Writes MARVANE3.idx at once, after any save in progress: 1, or the file error.
int IndexFileWrite(Supervisor& sv);
// What a write of MARVANE3.idx ends with: the console and a beep on failure, else the file's
// new stamp remembered, so that the supervisor does not read its own file again.
void IndexFileWritten(Supervisor& sv, int result);
bool IndexFileStamp(FileStamp* stamp);  // false when MARVANE3.idx cannot be seen
// CART_INFO:Type.idx read into the state's types (at most 998): their count. A file that
// cannot be opened beeps and leaves the types as they were.
int TypeListRead(Supervisor& sv);
// The packet codes the index holds, in rotation order, added to the state's list (at most
// 1000): their count.
int PacketListBuild(Supervisor& sv);
void IndexCheck(Supervisor& sv, int reason);  // 0 tick, 1 restart, 2 complete pass now
void IndexCheckRestart(Supervisor& sv);       // the next tick starts a pass from record 0

// A cart written to a store: its index entry refreshed from the first entry, and its group's
// totals; taken out of the index again.
void IndexCartUpdate(Supervisor& sv, const CartEntry* first, const char* identifier, GroupRecord* group,
                     int32_t record);
void IndexCartRemove(Supervisor& sv, const char* identifier);

// The periodic save (index_save.cpp): a copy of the index taken now, formatted and written on a
// thread of its own, so that the requests are answered meanwhile. Collect takes in a save that
// has ended (waiting for it when asked), before the file's stamp is looked at again.
void IndexSaveStart(Supervisor& sv);
bool IndexSaving(const Supervisor& sv);
void IndexSaveCollect(Supervisor& sv, bool wait);
