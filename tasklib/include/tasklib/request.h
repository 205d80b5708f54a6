// Requests between tasks: a message with code word 256 sent to another task's port, the
// caller blocking until the very message comes back replied. The supervisor and audio-handler
// client calls every program uses are built on it.
#pragma once
#include <cstdint>

#include "tasklib/cart_entry.h"
#include "yaro/port.h"

// Request status words.
constexpr int32_t REQ_OK = 0;
constexpr int32_t REQ_NOT_FOUND = -1;   // not found or refused
constexpr int32_t REQ_BAD_ARGUMENT = -3;  // unknown group, cart list or identifier
constexpr int32_t REQ_NO_MEMORY = -5;
constexpr int32_t REQ_UNKNOWN_SUPERVISOR = 1;  // command not known to the supervisor
constexpr int32_t REQ_UNKNOWN_TASK = 2;        // command not known to a small task

constexpr const char* kSupervisorPortName = "Marvane Supervisor";

// Commands every task understands.
constexpr uint32_t CMD_STATUS_TEXT = 1;
constexpr uint32_t CMD_QUIT = 3;

// Supervisor requests.
constexpr uint32_t SV_GROUP_LIST = 0x13000;
constexpr uint32_t SV_HANDLER_LIST = 0x13001;
constexpr uint32_t SV_CART_LISTS = 0x13007;
constexpr uint32_t SV_REGISTER = 0x13010;
constexpr uint32_t SV_UNREGISTER = 0x13011;
constexpr uint32_t SV_CART_LIST_OPEN = 0x13020;
constexpr uint32_t SV_CART_LIST_CLOSE = 0x13021;

// Audio-handler requests for a cart.
constexpr uint32_t AH_LOAD = 257;
constexpr uint32_t AH_PLAY = 259;
constexpr uint32_t AH_STOP = 260;
constexpr uint32_t AH_SEEK = 261;
constexpr uint32_t AH_PAUSE = 262;
constexpr uint32_t AH_RECORD_PREPARE = 273;
constexpr uint32_t AH_RECORD_START = 275;
constexpr uint32_t AH_RECORD_STOP = 276;
constexpr uint32_t AH_SET_LEVEL = 288;
constexpr uint32_t AH_BUS_ROUTE_PLAY = 304;
constexpr uint32_t AH_BUS_ROUTE_RECORD = 305;
constexpr uint32_t AH_LENGTH = 4098;
constexpr uint32_t AH_FREE_RECORD_TIME = 4115;
// The rest of the audio handler's requests.
constexpr uint32_t AH_UNLOAD = 258;
constexpr uint32_t AH_MEDIA_DELETE = 291;
constexpr uint32_t AH_MEDIA_COPY = 292;
constexpr uint32_t AH_ARCHIVE = 293;
constexpr uint32_t AH_RESTORE = 294;
constexpr uint32_t AH_COPY_BETWEEN_GROUPS = 295;
constexpr uint32_t AH_ARCHIVE_DELETE = 296;
constexpr uint32_t AH_RECUE = 4096;
constexpr uint32_t AH_ELAPSED = 4097;
constexpr uint32_t AH_HANDLER_NAME = 4112;
constexpr uint32_t AH_VERIFY = 4121;
constexpr uint32_t AH_NO_OPERATION = 8192;
constexpr uint32_t AH_SPEED = 135188;
constexpr uint32_t AH_MEDIA_FREE_SPACE = 135189;
constexpr uint32_t AH_OVERVIEW = 135200;
constexpr uint32_t AH_FORMAT_STEP = 135201;
constexpr uint32_t AH_METERS = 135202;

// Sends one request and waits for its reply. With port 0 and a cart entry as object the
// request goes to the cart's audio handler (bound on first use). With a result pointer the
// secondary result is stored there and the status returned; without one the secondary result
// is returned. When there is no port to send to, or the send fails: result 0, return -1.
intptr_t TaskRequest(_PORT* port, intptr_t* result, uint32_t command, void* object, intptr_t a0,
                     intptr_t a1, intptr_t a2, intptr_t a3);

// Sends a message the caller prepared and waits for its reply: the message, or null when
// nothing could be sent. Port 0 means the supervisor (connecting first when needed).
_MESSAGE* TaskSendWait(_PORT* port, _MESSAGE* message);
_MESSAGE* TaskSendWaitSupervisor(_MESSAGE* message);
// To the audio handler of the cart (null when the cart has no handler with a port).
_MESSAGE* TaskSendWaitCart(CartEntry* cart, _MESSAGE* message);

// Finds "Marvane Supervisor" and fetches the group and handler lists: 1, or 0 when there is
// no supervisor to talk to.
int SupervisorConnect();
// The supervisor's port once connected, else null.
_PORT* SupervisorPort();

// The handler record the cart's handler name names, bound into the cart on first use.
HandlerRecord* CartHandlerBind(CartEntry* cart);

// Frees this thread's reusable request message (part of a task's stop).
void TaskRequestRelease();
