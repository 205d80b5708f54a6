// The index tables: a group's carts in rotation order, the rotation shuffled, plays recorded,
// and the artists, types and packets listed one name at a time.
#include <algorithm>
#include <ctime>
#include <string>

#include "supervisor/config/config.h"
#include "supervisor/core/supervisor.h"
#include "supervisor/index/index_file.h"
#include "supervisor/requests/routes.h"
#include "tasklib/request.h"
#include "tasklib/request_service.h"
#include "tasklib/time_values.h"

namespace {

// Looks up the group named in buffer 1 and gives its next cart after the position in argument[0].
// On success the new position goes back in argument[0] and the answer is the cart's record. A
// group name that matches nothing is answered exactly like the end of the group: argument[0]
// becomes -1 and the status is REQ_NOT_FOUND.
void NextInGroup(Supervisor& sv, _MESSAGE* m) {
  char name[256];
  RequestBufferText(m, 1, name, sizeof name);
  GroupRecord* group = GroupLookup(sv, name);
  int32_t position = static_cast<int32_t>(m->argument[0]);
  // A caller's position counts places of the packed index: rotations of scheduling runs that
  // still wait are carried out first.
  IndexRotationsSettle(&sv.index);
  IndexEntry* entry = group ? IndexNextInGroup(&sv.index, group, &position) : nullptr;
  if (!entry) {
    m->argument[0] = -1;
    return RequestAnswer(m, -1, REQ_NOT_FOUND);
  }
  m->argument[0] = position;
  RequestAnswer(m, entry->record, REQ_OK);
}

void Shuffle(Supervisor& sv, _MESSAGE* m) {
  char name[256];
  GroupRecord* group = nullptr;
  // A missing or empty name in buffer 0 leaves the group null, and it is handed to IndexShuffle as
  // it is. A name that matches no group is refused before anything is shuffled.
  if (RequestBufferText(m, 0, name, sizeof name) && name[0]) {
    group = GroupLookup(sv, name);
    if (!group) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
  }
  // The seed is the current time in whole seconds, so two shuffles within the same second get the
  // same seed.
  IndexShuffle(&sv.index, group, static_cast<uint32_t>(std::time(nullptr)));
  RequestAnswer(m, 1, REQ_OK);
}

void RecordPlay(Supervisor& sv, _MESSAGE* m) {
  char id[256];
  if (!RequestBufferText(m, 0, id, sizeof id) || !id[0]) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
  // Plays are recorded only when station.site is 1. Every other site gets an OK answer of 0 and
  // the index is left as it was.
  if (sv.station.site != 1) return RequestAnswer(m, 0, REQ_OK);
  const TimeStamp now = TimeNow();
  // The play time is counted in minutes from day 0. For example, day 3 at ms 5,400,000 gives
  // 3*1440 + 90 = 4410.
  const bool known = IndexRecordPlay(&sv.index, id, now.day * 1440 + now.ms / 60000);
  RequestAnswer(m, known ? 1 : 0, REQ_OK);
}

// Either counts the non-empty names, or returns the first non-empty name at or after the index in
// argument[0], clamped to 0..total. That name is written to buffer 2 and the answer is its index
// plus one, which is where the following call should start. For example, with the names "A", "",
// "B" and a start of 1, slot 1 is skipped and the answer is 3. A start of 3 then answers 0,
// meaning the list is done.
template <class Name>
void Enumerate(_MESSAGE* m, int total, Name&& name_of, bool count_only) {
  if (count_only) {
    int named = 0;
    for (int i = 0; i < total; ++i) named += name_of(i)[0] ? 1 : 0;
    return RequestAnswer(m, named, REQ_OK);
  }
  for (int i = std::clamp(static_cast<int32_t>(m->argument[0]), 0, total); i < total; ++i) {
    const std::string name = name_of(i);
    if (name.empty()) continue;
    RequestBufferTextWrite(m, 2, name.c_str());
    return RequestAnswer(m, i + 1, REQ_OK);
  }
  RequestAnswer(m, 0, REQ_OK);
}

void IndexTables(Supervisor& sv, _MESSAGE* m) {
  const uint32_t command = m->command;
  if (command == SV_ARTIST_COUNT || command == SV_ARTIST_NEXT) {
    return Enumerate(m, static_cast<int>(sv.index.artists.size()),
                     [&](int i) { return std::string(sv.index.artists[i].name); }, command == SV_ARTIST_COUNT);
  }
  if (command == SV_TYPE_COUNT || command == SV_TYPE_NEXT) {
    // The type list is read again only on the count request, so the following next requests walk
    // the list as the count saw it.
    if (command == SV_TYPE_COUNT) TypeListRead(sv);
    return Enumerate(m, static_cast<int>(sv.types.size()), [&](int i) { return sv.types[i]; }, command == SV_TYPE_COUNT);
  }
  // Every command that reaches this point is a packet request. Only the count rebuilds the list,
  // and each name is made from the four bytes of its packet entry as they lie in memory.
  if (command == SV_PACKET_COUNT) PacketListBuild(sv);
  Enumerate(m, static_cast<int>(sv.packets.size()),
            [&](int i) { return std::string(reinterpret_cast<const char*>(&sv.packets[i]), 4); }, command == SV_PACKET_COUNT);
}

const RequestRoute<Supervisor> kIndexRoutes[] = {
    {SV_GROUP_NEXT_CART, NextInGroup, RW_A0},
    {SV_ROTATION_SHUFFLE, Shuffle, 0},
    {SV_PLAY_RECORD, RecordPlay, 0},
    {SV_ARTIST_COUNT, IndexTables, 0},
    {SV_ARTIST_NEXT, IndexTables, RW_A0},
    {SV_TYPE_COUNT, IndexTables, 0},
    {SV_TYPE_NEXT, IndexTables, RW_A0},
    {SV_PACKET_COUNT, IndexTables, 0},
    {SV_PACKET_NEXT, IndexTables, RW_A0},
};

}  // namespace

std::span<const RequestRoute<Supervisor>> IndexRoutes() { return kIndexRoutes; }
