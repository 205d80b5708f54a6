// The cart and artist index: one small entry per cart and per artist, packed in rotation order
// (the entry scheduled most recently last), with the play histories the scheduler's separation
// rules read. Look-ups by identifier and by artist name go through hash tables kept beside the
// packed part (index/index_lookup.h), so they do not grow with the library; every change below
// keeps those tables in step with the entries' slots.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "supervisor/index/index_lookup.h"
#include "tasklib/station.h"
#include "yaro/memory.h"

constexpr int32_t kCartIndexMin = 16000;
constexpr int32_t kArtistIndexMin = 4000;
// The largest index sizes a start-up script may ask for (about 180 MB and 60 MB of entries);
// whether the public memory can hold them is decided at start-up.
constexpr int32_t kCartIndexMax = 500000;
constexpr int32_t kArtistIndexMax = 200000;
constexpr int kHistorySize = 64;
constexpr int kCartArtists = 4;

struct IndexEntry {
  bool mark;
  char id[32];
  char title[32];
  int32_t record;  // first record in the database (or position in the text-file store), -1
  GroupRecord* group;
  int32_t artists[kCartArtists];  // artist slots, -1 = none
  uint32_t packet;                // four characters, 0 = no packet
  int32_t length;                 // ms
  int32_t history[kHistorySize];  // minutes since day 0, newest first, 0 = empty
};

struct ArtistEntry {
  bool mark;
  char name[32];
  int32_t references;
  int32_t plays;
  int32_t history[kHistorySize];
};

// The memory of an index array. The station's index lies in public memory, where every task
// reads it at the same address; an index of a test or a tool in memory of its own process,
// zeroed (a zeroed entry is an empty one) and touched only where entries are written. A public
// array may be left uncleared: clearing a large index page by page would hold up the station's
// start, and the packed part of the cart array is read only up to its terminator.
template <class T>
class IndexArray {
 public:
  IndexArray() = default;
  ~IndexArray() {
    if (!public_) std::free(items_);  // public memory goes with the task at its close-down
  }
  IndexArray(const IndexArray&) = delete;
  IndexArray& operator=(const IndexArray&) = delete;

  bool Allocate(size_t count, bool in_public, bool clear = true) {
    Release();
    const uint32_t flags = MEMF_PUBLIC | (clear ? MEMF_CLEAR : 0);
    void* memory = in_public ? MemAlloc(OWNER_TASK, 0, static_cast<long>(count * sizeof(T)), flags)
                             : std::calloc(count, sizeof(T));
    if (!memory) return false;
    items_ = static_cast<T*>(memory);
    count_ = count;
    public_ = in_public;
    return true;
  }
  void Release() {
    if (public_) MemFree(items_);
    else std::free(items_);
    items_ = nullptr;
    count_ = 0;
    public_ = false;
  }
  size_t size() const { return count_; }
  T* data() { return items_; }
  const T* data() const { return items_; }
  T& operator[](size_t i) { return items_[i]; }
  const T& operator[](size_t i) const { return items_[i]; }
  T* begin() { return items_; }
  T* end() { return items_ + count_; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + count_; }

 private:
  T* items_ = nullptr;
  size_t count_ = 0;
  bool public_ = false;
};

struct CartIndex {
  IndexArray<IndexEntry> carts;  // capacity N; the used part is packed from slot 0
  int32_t used = 0;
  IndexArray<ArtistEntry> artists;
  LookupTable cart_lookup;    // identifier -> slot of the used part
  LookupTable artist_lookup;  // artist name -> its lowest slot
  int32_t artist_free_hint = 0;  // no artist slot below this one is free
  // Artist slots from here on are not yet cleared: a public index is cleared after the
  // supervisor's loop has started, between requests, before anything reads an artist.
  size_t artists_cleared = 0;
  // Per group, a slot before which no entry of the group lies, so that the walk in rotation
  // order for a small group does not start at the front of a large library every time. Every
  // move of entries keeps it a lower bound.
  std::unordered_map<const GroupRecord*, int32_t> group_first;
  // Rotations recorded but not yet carried out in the packed array (index/index_rotation.cpp).
  // Meanwhile the rotation order is the packed part without the queued slots, then the queued
  // slots in queue order; no other change is made to the index before they are carried out.
  std::vector<int32_t> queued;         // slots, in the order they now end the rotation order
  std::vector<int32_t> queued_sorted;  // the same slots in ascending order
  std::vector<uint8_t> queued_flag;    // per slot: 1 while queued
  std::unordered_map<uint32_t, std::vector<int32_t>> packet_slots;  // packet -> packed slots
  bool packet_slots_built = false;
  bool dirty = false;  // a play was recorded since the index file was written
  int32_t added = 0;   // entries appended since the counter was last cleared
  // The check pass.
  bool first_call_done = false;
  bool running = false;
  int32_t wait = 0;
  int32_t next_record = 0;
};

// Sizes an empty index (at least the minimum sizes) in memory of this process.
void IndexInit(CartIndex* index, int32_t carts, int32_t artists);
// The same in public memory: false, with the index left empty and unallocated, when the public
// pool cannot give that much.
bool IndexInitPublic(CartIndex* index, int32_t carts, int32_t artists);
// Clears the artist slots not yet cleared, for at most budget_ms (all when negative): true once
// every slot is clear.
bool IndexArtistsClear(CartIndex* index, int budget_ms);
// The public memory an index of these sizes takes.
size_t IndexPublicBytes(int32_t carts, int32_t artists);
IndexEntry* IndexFind(CartIndex* index, const char* id);
// IndexFind for many identifiers at once (found[i] for ids[i]): the look-ups overlap their
// waits for memory, which an index of hundreds of thousands of carts makes long.
void IndexFindMany(CartIndex* index, std::span<const std::string> ids, std::span<IndexEntry*> found);
// Unmarks and refreshes a known identifier, or appends it; null when the index is full.
IndexEntry* IndexAddOrRefresh(CartIndex* index, GroupRecord* group, int32_t record, const char* id);
// Takes the cart out, and out of its group's totals.
void IndexRemove(CartIndex* index, const char* id);
// Gives a cart its new identifier. When the new identifier already names another entry, the
// renamed one leaves the index (and its group's totals): one entry per identifier.
void IndexRename(CartIndex* index, const char* old_id, const char* new_id);
// Rebuilds the look-up tables after the arrays were filled or compacted directly. A cart entry
// whose identifier repeats an earlier one is dropped.
void IndexLookupsRebuild(CartIndex* index);
// Reading the index file: empties the packed part; then appends an entry of the file (cleared,
// no artists), null for an identifier the index holds already or when it is full (N - 2 entries
// read); after the artist block the artist table is rebuilt.
void IndexCartsClear(CartIndex* index);
IndexEntry* IndexAppendRead(CartIndex* index, int32_t record, const char* id);
void IndexArtistLookupsRebuild(CartIndex* index);
// The end of a check pass: drops the cart entries and artists still marked, closing the gaps,
// the tables following every move.
void IndexDropMarked(CartIndex* index);
void IndexSetArtists(CartIndex* index, IndexEntry* entry, const char* artist, const char* artist_list);
int32_t ArtistFindOrAdd(CartIndex* index, const char* name);
uint32_t PacketCode(const char* packet);
// Moves the entry to the end; with the packet rule its packet's other entries go just before it.
void IndexRotate(CartIndex* index, IndexEntry* entry, bool packet_rule);
// The same rotation, recorded at once in the rotation order that IndexNextInGroup and
// IndexRotationPosition see, but carried out in the packed array only by IndexRotationsSettle,
// which must run before anything else reads the array or changes the index. Entries keep their
// slots (and IndexFind its answers) until then.
void IndexRotateLater(CartIndex* index, IndexEntry* entry, bool packet_rule);
// Carries out the recorded rotations in one pass over the packed array; nothing when none wait.
void IndexRotationsSettle(CartIndex* index);
// The entry's place in the rotation order, recorded rotations included.
int32_t IndexRotationPosition(const CartIndex& index, const IndexEntry* entry);
// The next entry of the group after the position (from the start when negative), in rotation
// order; positions past the packed part name entries whose rotation is recorded.
IndexEntry* IndexNextInGroup(CartIndex* index, const GroupRecord* group, int32_t* position);
// Shuffles the rotation order with the random sequence of the seed (std::minstd_rand): as many
// times as there are used entries, the entry at a random place of the order goes to the end when
// it belongs to the group (any entry for null), without the packet rule. O(N log N).
void IndexShuffle(CartIndex* index, const GroupRecord* group, uint32_t seed);
// Records a play at the given minute: false for an unknown cart.
bool IndexRecordPlay(CartIndex* index, const char* id, int32_t minutes);
// Up to max (day, ms) pairs, newest first.
int IndexHistory(CartIndex* index, const char* id, int max, int32_t* pairs);
void IndexGroupTotalsAdd(GroupRecord* group, int32_t length, int sign);
// Gives an entry its group (the group's walk in rotation order then finds it).
void IndexSetGroup(CartIndex* index, IndexEntry* entry, GroupRecord* group);
