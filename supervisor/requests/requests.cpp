// The request service on the supervisor's port: each request's row found in the tables of the
// sections (requests_system, _lists, _carts, _records, _index and _shift), checked and served.
// Every request is answered exactly once.
//
// Requests come from other processes and are trusted for nothing: before a handler runs, the
// row says which words it reads as integers, and those must fit the 32-bit words the station's
// records hold; every buffer must lie inside the public memory. Sizes, list and entry words are
// checked by the handlers against what the supervisor really holds.
#include "supervisor/core/supervisor.h"
#include "supervisor/index/index_file.h"
#include "supervisor/requests/requests.h"
#include "supervisor/requests/routes.h"
#include "tasklib/request.h"
#include "tasklib/request_service.h"

namespace {

// The largest buffer a request may carry.
constexpr uint64_t kBufferMax = 64u << 20;

// Every buffer lies inside the public memory; a word read as an integer holds a 32-bit value.
const RequestService<Supervisor> kService{{}, REQ_UNKNOWN_SUPERVISOR, REQ_BAD_ARGUMENT, kBufferMax};

const RequestRoute<Supervisor>* RouteOf(uint32_t code) {
  for (const std::span<const RequestRoute<Supervisor>> table :
       {SystemRoutes(), ListRoutes(), CartRoutes(), RecordRoutes(), IndexRoutes(), ShiftRoutes()})
    if (const RequestRoute<Supervisor>* route = RequestRouteFind(table, code)) return route;
  return nullptr;
}

// Requests that never look at the index: answered at once while MARVANE3.idx is still being read
// at start-up. Every other request has the reading finished first (the status text too: it
// reports how much of the index is used).
bool WithoutIndex(uint32_t code) {
  switch (code) {
    case SV_GROUP_LIST:
    case SV_HANDLER_LIST:
    case SV_CART_LISTS:
    case SV_REGISTER:
    case SV_UNREGISTER:
    case SV_CART_LIST_OPEN:
    case SV_CART_LIST_CLOSE:
    case SV_CART_ENTRY_NEW:
    case SV_CART_ENTRIES_FREE:
    case SV_RECORD_SUMMARY:
    case SV_RECORD_SUMMARIES:
    case SV_FIELD_READ:
    case SV_RECORD_SEARCH:
    case SV_RECORD_TEST:
    case SV_SLOT_ADDRESS:
    case SV_SHIFT_CFG_NAME:
      return true;
    default:
      return false;
  }
}

}  // namespace

int RequestServe(Supervisor& sv, _MESSAGE* m) {
  if (m->reply_port && !RequestPortKnown(m->reply_port)) m->reply_port = nullptr;  // nobody can be waiting
  if (!WithoutIndex(m->command)) IndexLoadFinish(sv);
  return RequestServeRoute(kService, RouteOf(m->command), sv, m);
}
