// Ports and messages: named mailboxes of one thread, and the records queued on them.
#pragma once
#include <atomic>
#include <cstdint>

#include "yaro/list.h"
#include "yaro/semaphore.h"

constexpr int kPortCount = 256;
constexpr int kPortNameMax = 31;

constexpr uint32_t PORTF_IN_USE = 0x1;
constexpr uint32_t PORTF_TASK = 0x2;  // the owning thread's task port: it waits on its whole wake-up set

struct _PORT {
  YaroNode link;  // in the anchor's port list
  char* name_ptr;  // points at this port's own name field
  YaroList queue;
  std::atomic<uint32_t> flags;
  std::atomic<uint16_t> queued;
  uint8_t reserved;
  uint8_t open_count;
  int32_t owner_pid;
  int32_t owner_tid;
  std::atomic<uint32_t> owner_sleeping;  // the owner blocks in its wait; a sender must wake it
  _SEMAPHORE semaphore;  // guards the queue; its event wakes waiters on ports without the task flag
  char name[kPortNameMax + 1];
};

// Message codes.
constexpr uint32_t MSG_TEXT_COMMAND = 6;
constexpr uint32_t MSG_WINDOW_CONTROL = 9;
constexpr uint32_t MSG_MULTIMEDIA = 10;
constexpr uint32_t MSG_REQUEST = 256;
constexpr uint32_t MSG_SYSTEM = 257;
constexpr uint32_t MSG_MOUSE = 0x20003;
constexpr uint32_t MSG_KEY = 0x20004;
constexpr uint32_t MSG_GADGET = 0x20005;
constexpr uint32_t MSG_REPAINT = 0x20006;
constexpr uint32_t MSG_ACTIVATION = 0x20007;
constexpr uint32_t MSG_CART_HANDOVER = 0x20008;
constexpr uint32_t MSG_TIMER = 0x20009;
constexpr uint32_t MSG_PORT_SIGNAL = 0x2000A;

// Code-word bits beside the code itself.
constexpr uint32_t MSGC_CODE_MASK = 0xFFFF;
constexpr uint32_t MSGC_TASK_BIT = 0x10000;
constexpr uint32_t MSGC_WINDOW_EVENT = 0x20000;
constexpr uint32_t MSGC_REPLIED = 0x80000000u;

constexpr uint32_t MSGF_CREATED = 0x80000000u;  // made by MsgCreate: only such records are freed by MsgDelete

struct MsgBuffer {
  void* pointer;
  uint32_t length;
  uint32_t capacity;
};

struct _MESSAGE {
  YaroNode link;  // queue links, the runtime's while queued
  uint32_t length;  // record length
  uint32_t sent_to;  // the runtime's: index + 1 of the port MsgSend last queued it on
  MsgBuffer buffer[4];
  uint32_t flags;
  int32_t sender_pid;  // the runtime's: the process that last sent it
  _PORT* reply_port;
  _PORT* destination_port;  // used by MsgSend when given no port
  int32_t sent_to_pid;  // the runtime's: the owner of that port at the send
  uint32_t event_time;  // milliseconds of the system tick (window events)
  uint32_t code;
  uint32_t command;
  intptr_t secondary;
  int32_t status;
  int32_t reserved3;
  intptr_t object;
  intptr_t cart_list;
  intptr_t argument[4];
  intptr_t extra[10];  // extra words 4-13
};

// Ports
_PORT* PortCreate(int reserved0, int reserved1, const char* name);
_PORT* PortCreateType(int reserved0, uint32_t flags, int reserved1, const char* name);
int PortDelete(_PORT* port);
_PORT* PortFind(const char* name);
_PORT* PortNext(_PORT* port);
int PortSetName(_PORT* port, const char* name);
int PortSignal(_PORT* port, uint32_t value);

// Messages
_MESSAGE* MsgCreate(uint32_t code, uint32_t size0, uint32_t size1, uint32_t size2, uint32_t size3);
int MsgDelete(_MESSAGE* message);
_MESSAGE* MsgSend(_PORT* port, _MESSAGE* message);
_MESSAGE* MsgReply(_PORT* port, _MESSAGE* message);
_MESSAGE* MsgWait(_PORT* port, uint32_t filter, _MESSAGE* awaited);
_MESSAGE* MsgGet(_PORT* port, void* window, uint32_t filter, _MESSAGE* awaited, int timeout);

using MsgProcTaskCallback = intptr_t (*)(void* reserved, _MESSAGE* message);
MsgProcTaskCallback MsgProcTaskSet(MsgProcTaskCallback callback);
intptr_t MsgProcTaskDefault(_MESSAGE* message);

// Further sources of a task thread's wait (timers, the window-system connection). When a
// source's descriptor is ready in a task-port wait, its handler may turn what it reads into a
// message in the given free event record and return 1; 0 means nothing came of it.
using WaitSourceHandler = int (*)(void* context, int fd, short revents, _MESSAGE* record);
int WaitSourceAdd(int fd, short events, WaitSourceHandler handler, void* context);
int WaitSourceRemove(int fd);

// The window layer's scan of every message MsgGet takes (other than an awaited reply): it
// returns the message to hand to the task (possibly rewritten), or null when it consumed the
// message, which MsgGet then replies to unless it was replied already. Returns the previous hook.
using MsgScanHook = _MESSAGE* (*)(_MESSAGE* message);
MsgScanHook MsgScanSet(MsgScanHook hook);
