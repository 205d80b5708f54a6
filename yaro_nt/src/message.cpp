// Messages: creation, sending, replying and the selection of queued messages.
#include "message_internal.h"

#include <mutex>

#include "anchor.h"
#include "os/futex.h"
#include "os/process.h"
#include "os/waker.h"
#include "yaro/list_range.h"
#include "yaro/memory.h"

namespace yaro {
namespace {

bool InUse(const _PORT* port) { return port && (port->flags.load() & PORTF_IN_USE); }

bool Matches(const _MESSAGE* message, void* window, uint32_t filter) {
  const uint32_t code = message->code;
  if (window && (!(code & MSGC_WINDOW_EVENT) || message->object != reinterpret_cast<intptr_t>(window))) return false;
  for (uint32_t bit : {MSGC_WINDOW_EVENT, MSGC_TASK_BIT, MSGC_REPLIED})
    if ((filter & bit) && !(code & bit)) return false;
  return !(filter & MSGC_CODE_MASK) || (code & MSGC_CODE_MASK) == (filter & MSGC_CODE_MASK);
}

void Take(_PORT* port, _MESSAGE* message) {
  NodeRemove(&message->link);
  port->queued.fetch_sub(1);
}

}  // namespace

void Enqueue(_PORT* port, _MESSAGE* message) {
  // The last queued message may lie in a segment added since this process last looked.
  SegmentsRefresh();
  SemaphoreWaitFree(&port->semaphore, 0, -1);
  ListAddTail(&port->queue, &message->link);
  port->queued.fetch_add(1);
  SemaphoreSignalFree(&port->semaphore);
  WakeOwner(port);
}

// Only an owner that announced its sleep needs the system call; a spinning one sees the count.
void WakeOwner(_PORT* port) {
  const uint32_t was = port->owner_sleeping.fetch_and(kOwnerSignalMark) & kOwnerStateMask;
  if (was == kOwnerInPoll) os::WakeThread(port->owner_pid, port->owner_tid);
  if (was == kOwnerOnWord) os::FutexWakeAll(&port->owner_sleeping);
}

_MESSAGE* SelectQueued(_PORT* port, void* window, uint32_t filter, _MESSAGE* awaited) {
  YaroList* queue = &port->queue;
  if (awaited) {
    for (_MESSAGE* queued : ListRangeBackward<_MESSAGE>(queue)) {
      if (queued == awaited) {
        Take(port, awaited);
        return awaited;
      }
    }
    if (!window && filter == 0) return nullptr;
  }
  for (_MESSAGE* message : ListRange<_MESSAGE>(queue)) {
    if (Matches(message, window, filter)) {
      Take(port, message);
      return message;
    }
  }
  return nullptr;
}

void MessagesSettle(const std::vector<_MESSAGE*>& messages) {
  for (_MESSAGE* message : messages) {
    // A reply, or a message sent to no reply port, was for the closed port alone.
    if ((message->code & MSGC_REPLIED) || !message->reply_port) {
      MsgDelete(message);
      continue;
    }
    // A request nobody will serve: its sender learns so, as from a receiver that refused it.
    if ((message->code & MSGC_CODE_MASK) == MSG_REQUEST) {
      message->secondary = 0;
      message->status = -1;
    }
    MsgReply(nullptr, message);
  }
}

}  // namespace yaro

using namespace yaro;

_MESSAGE* MsgCreate(uint32_t code, uint32_t size0, uint32_t size1, uint32_t size2, uint32_t size3) {
  auto* message = static_cast<_MESSAGE*>(MemAlloc(OWNER_NONE, 0, sizeof(_MESSAGE), MEMF_PUBLIC | MEMF_CLEAR));
  if (!message) return nullptr;
  message->length = sizeof(_MESSAGE);
  message->code = code | MSGC_REPLIED;  // a new message is not queued anywhere
  message->flags = MSGF_CREATED;
  const uint32_t sizes[4] = {size0, size1, size2, size3};
  for (int i = 0; i < 4; ++i) {
    if (!sizes[i]) continue;
    void* buffer = MemAlloc(message, 0, sizes[i], MEMF_PUBLIC | MEMF_CLEAR);
    if (!buffer) {
      ResourceDelete(message);
      return nullptr;
    }
    message->buffer[i] = {buffer, sizes[i], sizes[i]};
  }
  return message;
}

int MsgDelete(_MESSAGE* message) {
  if (message && (message->flags & MSGF_CREATED)) {
    message->flags = 0;
    ResourceDelete(message);
  }
  return 0;
}

_MESSAGE* MsgSend(_PORT* port, _MESSAGE* message) {
  if (!message) return nullptr;
  if (!port) port = message->destination_port;
  if (!InUse(port)) return nullptr;
  message->code &= ~MSGC_REPLIED;
  // Who sent it where, so that a waiting sender can tell when its receiver is gone and a
  // reply to a sender that died is freed.
  const ptrdiff_t index = port - TheAnchor()->ports;
  message->sent_to = index >= 0 && index < kPortCount ? static_cast<uint32_t>(index + 1) : 0;
  message->sent_to_pid = port->owner_pid;
  message->sender_pid = os::CurrentPid();
  Enqueue(port, message);
  return message;
}

_MESSAGE* MsgReply(_PORT* port, _MESSAGE* message) {
  if (!message) return nullptr;
  message->code |= MSGC_REPLIED;
  if (!port) port = message->reply_port;
  if (!port) {
    MsgDelete(message);  // fire and forget: nobody waits for it
    return nullptr;
  }
  if (!InUse(port) || port->owner_pid != message->sender_pid) {
    // A sender that died takes nothing back: its message would stay allocated for ever.
    if (message->sender_pid && !ProcessAttachedAlive(message->sender_pid)) {
      MsgDelete(message);
      return nullptr;
    }
    if (!InUse(port)) return nullptr;
  }
  Enqueue(port, message);
  return message;
}

_MESSAGE* MsgWait(_PORT* port, uint32_t filter, _MESSAGE* awaited) {
  return MsgGet(port, nullptr, filter, awaited, -1);
}

namespace {
std::mutex g_task_callback_lock;
MsgProcTaskCallback g_task_callback = nullptr;
}  // namespace

MsgProcTaskCallback MsgProcTaskSet(MsgProcTaskCallback callback) {
  std::lock_guard guard(g_task_callback_lock);
  g_task_callback = callback;
  return callback;
}

intptr_t MsgProcTaskDefault(_MESSAGE* message) {
  MsgProcTaskCallback callback;
  {
    std::lock_guard guard(g_task_callback_lock);
    callback = g_task_callback;
  }
  return callback ? callback(nullptr, message) : 0;
}
