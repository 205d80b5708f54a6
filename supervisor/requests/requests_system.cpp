// The system requests: the status text, registration of the station's tasks, the shared
// records, the station file read and written, and the index saved and checked.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "supervisor/config/config.h"
#include "supervisor/core/life.h"
#include "supervisor/core/supervisor.h"
#include "supervisor/core/window.h"
#include "supervisor/index/index_file.h"
#include "supervisor/library/stores.h"
#include "supervisor/requests/requests.h"
#include "supervisor/requests/routes.h"
#include "tasklib/request.h"
#include "tasklib/request_service.h"
#include "yaro/console.h"
#include "yaro/list_range.h"

namespace {

void StatusText(Supervisor& sv, _MESSAGE* m) {
  char text[512];
  // The artist line shows the size of the table and how many entries have a non-empty name.
  const int n = std::snprintf(text, sizeof text, "Marvane SUPERVISOR V%d.%d  %s \nCartIndex %zu Used %d\nArtistIndex %zu Used %d\n",
                              kVersionMajor, kVersionMinor, __DATE__, sv.index.carts.size(), sv.index.used,
                              sv.index.artists.size(),
                              static_cast<int>(std::count_if(sv.index.artists.begin(), sv.index.artists.end(),
                                                             [](const ArtistEntry& a) { return a.name[0] != '\0'; })));
  // The nul is written too, and the answer n + 1 counts it.
  RequestBufferWrite(m, 2, text, static_cast<size_t>(n) + 1);
  m->argument[0] = kStatusTextForm;
  RequestAnswer(m, n + 1, REQ_OK);
}

void Register(Supervisor& sv, _MESSAGE* m) {
  // Takes the lowest free bit of the registered mask. For example, with slots 0 and 1 taken the
  // caller gets bit 4. The bit comes back both in argument[2] and as the answer, and 0 with
  // REQ_NOT_FOUND means every slot is in use.
  for (int slot = 0; slot < kRegistrationSlots; ++slot) {
    const uint32_t bit = 1u << slot;
    if (sv.registered & bit) continue;
    sv.registered |= bit;
    Registration& r = sv.slots[slot];
    r = Registration{};
    r.reply_port = m->reply_port;
    r.bit = bit;
    r.registration_class = static_cast<int32_t>(m->argument[0]);
    r.shutdown_order = static_cast<int32_t>(m->argument[1]);
    // Without a reply port the pid is recorded as 0.
    r.pid = m->reply_port ? m->reply_port->owner_pid : 0;
    m->argument[2] = bit;
    RequestAnswer(m, bit, REQ_OK);
    return;
  }
  m->argument[2] = 0;
  RequestAnswer(m, 0, REQ_NOT_FOUND);
}

}  // namespace

// Takes the bit out of every cart list's users, and a list with no users left is freed. Every
// registration slot holding that bit is then cleared. The result is the quit_requested flag of the
// last slot matched, and false when there is none.
bool Unregister(Supervisor& sv, uint32_t bit) {
  for (CartList* list : ListRange<CartList>(&sv.cart_lists->lists)) {
    list->users &= ~bit;
    if (!list->users) ListFree(sv, list);
  }
  bool asked = false;
  for (int slot = 0; slot < kRegistrationSlots; ++slot) {
    if (!(sv.registered & (1u << slot)) || sv.slots[slot].bit != bit) continue;
    asked = sv.slots[slot].quit_requested;
    sv.slots[slot] = Registration{};
    sv.registered &= ~(1u << slot);
  }
  return asked;
}

namespace {

// Re-reads the configuration. A station file named in the request is a plain name inside
// CART_INFO:; a path anywhere else is refused and changes nothing.
void ConfigReadRequest(Supervisor& sv, _MESSAGE* m) {
  char name[256];
  // A name counts only when its first character is above a space. A name longer than 79 characters
  // or rejected by SafeCartName is refused before station_dir or station_name change.
  if (RequestBufferText(m, 0, name, sizeof name) && static_cast<unsigned char>(name[0]) > ' ') {
    if (!SafeCartName(name) || std::strlen(name) > 79) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
    sv.station_dir = kStationDir;
    sv.station_name = name;
  }
  // The answer comes first; the window is hidden afterwards when hide is set.
  RequestAnswer(m, ConfigReread(sv) ? 1 : 0, REQ_OK);
  if (sv.hide) SupervisorWindowHide();
}

void GroupList(Supervisor& sv, _MESSAGE* m) { RequestAnswer(m, reinterpret_cast<intptr_t>(sv.groups), REQ_OK); }
void HandlerList(Supervisor& sv, _MESSAGE* m) { RequestAnswer(m, reinterpret_cast<intptr_t>(sv.handlers), REQ_OK); }
void CartLists(Supervisor& sv, _MESSAGE* m) {
  // The list head goes in object as well as in the answer.
  m->object = reinterpret_cast<intptr_t>(sv.cart_lists);
  RequestAnswer(m, m->object, REQ_OK);
}
void ConfigWrite(Supervisor& sv, _MESSAGE* m) { RequestAnswer(m, StationWrite(sv) < 0 ? 0 : 1, REQ_OK); }
void UnregisterRequest(Supervisor& sv, _MESSAGE* m) {
  const bool asked = Unregister(sv, static_cast<uint32_t>(m->argument[2]));
  RequestAnswer(m, 0, REQ_OK);
  // The reply goes out before any shutdown step, so the task leaving is released first.
  MsgReply(nullptr, m);
  // A shutdown step runs when the task had been asked to quit or the supervisor is already
  // stopping.
  if (asked || sv.stopping) ShutdownStep(sv);
}
void IndexSave(Supervisor& sv, _MESSAGE* m) {
  IndexFileWrite(sv);
  RequestAnswer(m, 1, REQ_OK);
}
void IndexUpdate(Supervisor& sv, _MESSAGE* m) {
  Printf("SV_CARTINDEX_UPDATE\n");
  // IndexCheck is called with 1 and the request always answers 1.
  IndexCheck(sv, 1);
  RequestAnswer(m, 1, REQ_OK);
}

const RequestRoute<Supervisor> kSystemRoutes[] = {
    {CMD_STATUS_TEXT, StatusText, 0},
    {SV_GROUP_LIST, GroupList, 0},
    {SV_HANDLER_LIST, HandlerList, 0},
    {SV_READ_CONFIG_FILE, ConfigReadRequest, 0},
    {SV_CART_LISTS, CartLists, 0},
    {SV_WRITE_CONFIG_FILE, ConfigWrite, 0},
    {SV_REGISTER, Register, RW_A0 | RW_A1},
    {SV_UNREGISTER, UnregisterRequest, RW_A2, true},
    {SV_INDEX_SAVE, IndexSave, 0},
    {SV_CARTINDEX_UPDATE, IndexUpdate, 0},
};

}  // namespace

std::span<const RequestRoute<Supervisor>> SystemRoutes() { return kSystemRoutes; }
