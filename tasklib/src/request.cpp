// Waiting requests, and the supervisor connection they start with.
#include "connection.h"
#include "tasklib/request.h"
#include "tasklib/station.h"

namespace tasklib {
namespace {

// One request message per thread, reused for every TaskRequest: its reply has always come
// back before the next call.
thread_local _MESSAGE* t_request = nullptr;

// Sends and waits for this very message; other messages stay queued for the loop.
_MESSAGE* SendWait(_PORT* port, _MESSAGE* message) {
  // The port returned for a null name becomes the reply port; a missing target port, own port or
  // message gives nullptr before anything is sent.
  _PORT* own = PortFind(nullptr);
  if (!port || !own || !message) return nullptr;
  message->reply_port = own;
  if (!MsgSend(port, message)) return nullptr;
  // The result is the reply itself, or nullptr when the wait fails.
  return MsgWait(own, 0, message);
}

// The object is taken as a cart and bound to its handler on first use; a null object or a cart
// with no matching handler yields no port.
_PORT* CartPort(void* object) {
  HandlerRecord* handler = object ? CartHandlerBind(static_cast<CartEntry*>(object)) : nullptr;
  return handler ? handler->port : nullptr;
}

}  // namespace

// One Connection per process, built on the first call; SupervisorConnect fills it and TaskSendWait
// and SupervisorPort read it.
Connection& TheConnection() {
  static Connection connection;
  return connection;
}

}  // namespace tasklib

using namespace tasklib;

// Returns -1 when no port or message can be had or the send fails. Otherwise, with result given,
// it returns the reply's status and stores secondary in *result; without result it returns
// secondary itself, so the status is not seen.
intptr_t TaskRequest(_PORT* port, intptr_t* result, uint32_t command, void* object, intptr_t a0,
                     intptr_t a1, intptr_t a2, intptr_t a3) {
  if (result) *result = 0;
  // With no port given, the object's cart handler port is used.
  if (!port) port = CartPort(object);
  if (!port) return -1;
  // The thread's message is made once and kept until TaskRequestRelease frees it.
  if (!t_request && !(t_request = MsgCreate(MSG_REQUEST, 0, 0, 0, 0))) return -1;
  _MESSAGE* message = t_request;
  // Every field the receiver reads is set again, because the message still holds the previous
  // request's values.
  message->code = uint32_t{MSG_REQUEST} | MSGC_REPLIED;
  message->command = command;
  message->object = reinterpret_cast<intptr_t>(object);
  message->cart_list = 0;
  message->argument[0] = a0;
  message->argument[1] = a1;
  message->argument[2] = a2;
  message->argument[3] = a3;
  message->secondary = 0;
  message->status = 0;
  if (!SendWait(port, message)) return -1;
  if (!result) return message->secondary;
  *result = message->secondary;
  return message->status;
}

// After this, the next TaskRequest on this thread creates a fresh message.
void TaskRequestRelease() {
  MsgDelete(t_request);
  t_request = nullptr;
}

// A null port means the supervisor, connecting first when no supervisor port is held; nullptr when
// that connection fails.
_MESSAGE* TaskSendWait(_PORT* port, _MESSAGE* message) {
  if (!port) {
    if (!TheConnection().supervisor && !SupervisorConnect()) return nullptr;
    port = TheConnection().supervisor;
  }
  return SendWait(port, message);
}

_MESSAGE* TaskSendWaitSupervisor(_MESSAGE* message) { return TaskSendWait(nullptr, message); }

_MESSAGE* TaskSendWaitCart(CartEntry* cart, _MESSAGE* message) {
  _PORT* port = CartPort(cart);
  return port ? SendWait(port, message) : nullptr;
}

// Returns 1 only when the port is found and both list requests answer REQ_OK. Only then is the
// connection filled, so a failed attempt leaves any earlier connection as it was.
int SupervisorConnect() {
  Connection& connection = TheConnection();
  _PORT* port = PortFind(kSupervisorPortName);
  if (!port) return 0;
  intptr_t groups = 0, handlers = 0;
  if (TaskRequest(port, &groups, SV_GROUP_LIST, nullptr, 0, 0, 0, 0) != REQ_OK ||
      TaskRequest(port, &handlers, SV_HANDLER_LIST, nullptr, 0, 0, 0, 0) != REQ_OK)
    return 0;
  connection.supervisor = port;
  connection.groups = reinterpret_cast<YaroList*>(groups);
  connection.handlers = reinterpret_cast<YaroList*>(handlers);
  return 1;
}

// Null until SupervisorConnect has succeeded.
_PORT* SupervisorPort() { return TheConnection().supervisor; }
