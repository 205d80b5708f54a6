// Requests between tasks: a message with code word 256 sent to another task's port, the
// caller blocking until the very message comes back replied. The supervisor and audio-handler
// client calls every program uses are built on it. The port names, request codes and request
// words of the protocol come with it.
#pragma once
#include <cstdint>

#include "tasklib/cart_entry.h"
#include "tasklib/ports.h"
#include "tasklib/request_codes.h"
#include "tasklib/request_words.h"
#include "yaro/port.h"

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
