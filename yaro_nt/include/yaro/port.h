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
  std::atomic<uint32_t> owner_sleeping;  // how the owner waits (awake, in poll, on this word): a sender wakes it so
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

// PortCreateType with the task flag: the calling thread's task port, made on first use.
_PORT* PortCreate(int reserved0, int reserved1, const char* name);
// Makes a port owned by the calling thread, named `name` (cut to 31 characters; null or empty:
// unnamed), taking the lowest free record of the table. With PORTF_TASK the thread's existing
// task port is returned instead, its open count raised and its name left as it was. Attaches the
// process to the runtime when needed. Null when the table is full, the process cannot attach
// or the thread's wake-up channel cannot be made. The port stays until PortDelete or until its
// process detaches or dies.
_PORT* PortCreateType(int reserved0, uint32_t flags, int reserved1, const char* name);
// Lowers the port's open count; at the last one frees the record. Messages still queued are
// settled: a request (MSG_REQUEST) goes back to its reply port with status -1 and secondary
// result 0, any other message with a reply port is replied to as it is, and replies and
// messages without a reply port are deleted. Always 0, also for a port not in use.
int PortDelete(_PORT* port);
// Without a name, the calling thread's task port. With one, the in-use port of exactly that
// name (case matters), the highest record first. Null when none or the process is not
// attached. A port found may be deleted by its owner at any time: send to it, never keep it.
_PORT* PortFind(const char* name);
// The next in-use port with a printable name below `port` in the table (null: start at the
// top); null after the last one or when not attached.
_PORT* PortNext(_PORT* port);
// Renames the port (cut to 31 characters; null clears the name). 1, or 0 when not in use.
int PortSetName(_PORT* port, const char* name);
// Wakes the port's owner thread with an event record of code MSG_PORT_SIGNAL whose command
// word is `value`; it comes out of the owner's next wait on its task port (MsgWait, MsgGet),
// before the messages queued there. 1 when sent, 0 when the owner's wake-up channel cannot be
// reached (its thread ended), -1 when the port is not in use.
int PortSignal(_PORT* port, uint32_t value);

// Messages

// Makes a cleared message record in public memory with `code` in its code word and, for each
// non-zero size, a cleared buffer of that size owned by the message (pointer, length and
// capacity in its descriptor). The caller owns the record: it is not queued anywhere (replied
// bit set) until sent, and is freed by MsgDelete. Null when the record or a buffer cannot be
// had; nothing stays allocated then.
_MESSAGE* MsgCreate(uint32_t code, uint32_t size0, uint32_t size1, uint32_t size2, uint32_t size3);
// Frees a record made by MsgCreate together with its buffers; other records (event records,
// records of the caller's own) are left alone. The record must not be queued. Always 0.
int MsgDelete(_MESSAGE* message);
// Queues the message at the tail of the port (null: its destination port) and wakes the port's
// owner. Clears the replied bit and notes the receiver's process, so that a sender waiting for
// the reply learns when that process is gone. Until the reply comes back the record belongs to
// the receiver: the sender must not touch it. Returns the message, or null (nothing queued, so
// no reply will come) when the message is null or the port is not in use.
_MESSAGE* MsgSend(_PORT* port, _MESSAGE* message);
// Sets the replied bit and queues the message on the port (null: its reply port), waking the
// owner; the receiver gives the record up with this call. Without any port the message is
// freed by MsgDelete (fire and forget) and null returned. When the reply port is gone or has
// passed to another process: the message of a sender that died is freed by MsgDelete (null),
// and one whose reply port is no longer in use is neither queued nor freed (null; it stays
// allocated, as nobody is left to take it). Otherwise returns the message.
_MESSAGE* MsgReply(_PORT* port, _MESSAGE* message);
// MsgGet (port, no window, filter, awaited, -1): waits until a message comes.
_MESSAGE* MsgWait(_PORT* port, uint32_t filter, _MESSAGE* awaited);
// Takes a message off the port (null: the calling thread's task port); only the owner thread
// takes from a port. With `awaited` and neither window nor filter it waits for that very
// record to come back, leaving everything else queued in arrival order; it returns null
// instead once the receiver's process is gone and the request did not come back with status -1
// meanwhile. Otherwise it takes the first queued message that matches the window (window events
// of that window) and the filter (bits 16, 17 and 31 required in the code word, a non-zero code
// in bits 0-15 equal), or the awaited record when it is back. On the task port a wait also
// serves the thread's timers, windows and port signals, handing their events out in static
// event records: replying to one frees it, and it must not be kept. Timeout -1 waits; any other
// value looks once and returns null when nothing is there. Null as well when the process is not
// attached or the port is not in use. Every message taken passes the window layer's scan first.
_MESSAGE* MsgGet(_PORT* port, void* window, uint32_t filter, _MESSAGE* awaited, int timeout);

// The task callback modal loops hand unrelated messages to. MsgProcTaskSet sets it (null clears
// it) and returns it; MsgProcTaskDefault returns the callback's result for (null, message), or 0
// without a callback.
using MsgProcTaskCallback = intptr_t (*)(void* reserved, _MESSAGE* message);
MsgProcTaskCallback MsgProcTaskSet(MsgProcTaskCallback callback);
intptr_t MsgProcTaskDefault(_MESSAGE* message);

// Further sources of a task thread's wait (timers, the window-system connection). When a
// source's descriptor is ready in a task-port wait, its handler may turn what it reads into a
// message in the given free event record and return 1; 0 means nothing came of it.
// Sources belong to the calling thread; the descriptor stays the caller's to close.
using WaitSourceHandler = int (*)(void* context, int fd, short revents, _MESSAGE* record);
// Adds the descriptor with the poll() events to watch (a source already registered for it is
// replaced). 0, or -1 for a negative descriptor or no handler.
int WaitSourceAdd(int fd, short events, WaitSourceHandler handler, void* context);
// Stops watching the descriptor. 0, or -1 when it was not registered on this thread.
int WaitSourceRemove(int fd);

// The window layer's scan of every message MsgGet takes (other than an awaited reply): it
// returns the message to hand to the task (possibly rewritten), or null when it consumed the
// message, which MsgGet then replies to unless it was replied already. Returns the previous hook.
using MsgScanHook = _MESSAGE* (*)(_MESSAGE* message);
MsgScanHook MsgScanSet(MsgScanHook hook);
