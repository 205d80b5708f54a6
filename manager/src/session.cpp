// The session: own port, registration, the cart list, and requests to the supervisor.
#include "manager/session.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "tasklib/request.h"
#include "tasklib/task.h"
#include "yaro/list_range.h"
#include "yaro/port.h"

namespace manager {
namespace {

constexpr int32_t kManagerClass = 3;
constexpr int32_t kManagerShutdownOrder = 8;
constexpr uint32_t kManagerListFlags = 1;

struct Session {
  std::string own_name;  // the port's name before the session named it
  bool named = false;
  bool registered = false;
  // The value registration returns, passed again when the list is opened and closed and on
  // unregistering.
  uint32_t bit = 0;
  CartList* list = nullptr;
};

Session& TheSession() {
  // One session per process, built on first use.
  static Session session;
  return session;
}

// Copies the text with its zero; MsgCreate in SupervisorAsk sized the buffer for exactly that.
void PutText(MsgBuffer& buffer, const char* text) {
  const size_t n = std::strlen(text) + 1;
  std::memcpy(buffer.pointer, text, n);
  buffer.length = static_cast<uint32_t>(n);
}

std::string TakeBytes(const MsgBuffer& buffer, uint32_t size) {
  if (!buffer.pointer || !size) return {};
  // Copies the requested size, cut to the buffer's capacity; no buffer or a size of 0 gives an
  // empty string.
  return std::string(static_cast<const char*>(buffer.pointer), std::min(size, buffer.capacity));
}

}  // namespace

int SessionOpen(const char* port_name) {
  Session& s = TheSession();
  if (s.list) return 0;
  _PORT* own = PortFind(nullptr);
  if (!own) return -1;
  const std::string previous(own->name, strnlen(own->name, sizeof own->name));
  if (!TaskPortName(port_name, true)) return -1;
  // The name to restore is taken only while the port has not been renamed by the session, so it
  // never records the session's own name.
  if (!s.named) s.own_name = previous;
  s.named = true;
  if (!TaskConnect(1)) {
    // Each failure calls SessionClose, which undoes the renaming and whatever else was already
    // done.
    SessionClose();
    return -2;
  }
  intptr_t bit = 0;
  if (TaskRequest(SupervisorPort(), &bit, SV_REGISTER, nullptr, kManagerClass, kManagerShutdownOrder, 0, 0) !=
      REQ_OK) {
    SessionClose();
    return -3;
  }
  s.registered = true;
  s.bit = static_cast<uint32_t>(bit);
  Request open;
  open.command = SV_CART_LIST_OPEN;
  open.argument[0] = kManagerListFlags;
  open.argument[1] = s.bit;
  const Reply reply = SupervisorAsk(open);
  if (reply.status != REQ_OK || !reply.secondary) {
    SessionClose();
    return -3;
  }
  s.list = reinterpret_cast<CartList*>(reply.secondary);
  return 0;
}

void SessionClose() {
  Session& s = TheSession();
  // The name goes back, so that another tool may take it.
  if (s.named) {
    if (_PORT* own = PortFind(nullptr)) PortSetName(own, s.own_name.c_str());
    s.named = false;
  }
  // Without a supervisor port the list and registration are left as they are.
  if (!SupervisorPort()) return;
  // The list is closed before unregistering; both requests carry the same bit.
  if (s.list) {
    Request close;
    close.command = SV_CART_LIST_CLOSE;
    close.argument[1] = s.bit;
    SupervisorAsk(close);
    s.list = nullptr;
  }
  if (s.registered) {
    intptr_t ignored = 0;
    TaskRequest(SupervisorPort(), &ignored, SV_UNREGISTER, nullptr, 0, 0, s.bit, 0);
    s.registered = false;
  }
}

CartList* SessionList() { return TheSession().list; }

Reply SupervisorAsk(const Request& request) {
  Reply reply;
  auto size = [](const char* text) { return text ? static_cast<uint32_t>(std::strlen(text) + 1) : 0u; };
  // Text buffers are sized with their zero; the third and fourth buffers take the requested reply
  // sizes.
  _MESSAGE* m = MsgCreate(MSG_REQUEST, size(request.text0), size(request.text1), request.out_size, request.out3_size);
  if (!m) return reply;
  m->command = request.command;
  // Every request carries the session's list, which is null before the session opens it.
  m->cart_list = reinterpret_cast<intptr_t>(TheSession().list);
  m->object = request.object;
  std::copy(std::begin(request.argument), std::end(request.argument), m->argument);
  m->extra[0] = request.extra4;
  m->extra[1] = request.extra5;
  if (request.text0) PutText(m->buffer[0], request.text0);
  if (request.text1) PutText(m->buffer[1], request.text1);
  // The reply is filled only when the same message comes back, otherwise it keeps its default
  // values; the message is deleted either way, so reply bytes are copied out first.
  if (TaskSendWaitSupervisor(m) == m) {
    reply.secondary = m->secondary;
    reply.status = m->status;
    std::copy(std::begin(m->argument), std::end(m->argument), reply.argument);
    reply.extra4 = m->extra[0];
    reply.object = m->object;
    reply.out = TakeBytes(m->buffer[2], request.out_size);
    reply.out3 = TakeBytes(m->buffer[3], request.out3_size);
  }
  MsgDelete(m);
  return reply;
}

bool ListClear() {
  if (!TheSession().list) return false;
  Request clear;
  clear.command = SV_CART_ENTRIES_FREE;
  return SupervisorAsk(clear).status == REQ_OK;
}

int ListCount() {
  const CartList* list = TheSession().list;
  if (!list) return 0;
  // Counts entries by walking the list from its entries header.
  return static_cast<int>(std::ranges::distance(ListRange<const CartEntry>(&list->entries)));
}

}  // namespace manager
