// Audio-handler commands for one cart entry, sent to the cart's own handler, and the command
// text a note carries to another task.
#pragma once
#include <cstdint>

#include "tasklib/cart_entry.h"

intptr_t CartSeek(CartEntry* cart, int32_t position_ms);
// Length in ms, or -1 when the cart has no handler with a port.
intptr_t CartLength(CartEntry* cart);
// Plays the cart on its play bus. A group header or a note is not sent: it is stamped with the
// start time, marked started and playing, and a note sends its command text. Non-zero when
// started.
intptr_t CartStart(CartEntry* cart);
// As CartStart, the cart's audio reaching the air at a station time of day (ms; 0 means now, so
// midnight is given as 86400000). A time already too near is kept as closely as the handler can.
intptr_t CartStartAt(CartEntry* cart, int32_t time_of_day);
// Loads and cues the cart (257), unloads it (258), cues a loading cart again (4096): the
// handler's result, positive on success; -1 when the cart has no handler with a port.
intptr_t CartLoad(CartEntry* cart);
intptr_t CartUnload(CartEntry* cart);
intptr_t CartRecue(CartEntry* cart);
intptr_t CartPauseResume(CartEntry* cart);
intptr_t CartRecordPrepare(CartEntry* cart);
intptr_t CartRecordStart(CartEntry* cart);
// Stops a recording entry's recording, any other entry's play.
intptr_t CartStop(CartEntry* cart);
// Stops the cart's play where its audio leaves the air at a station time of day (as
// CartStartAt); a recording entry stops at once.
intptr_t CartStopAt(CartEntry* cart, int32_t time_of_day);
// Levels in dB × 256.
intptr_t CartSetLevel(CartEntry* cart, int32_t left, int32_t right);
// Bus routing: the record request for recording entries, the play request for the others.
intptr_t CartBusRoute(CartEntry* cart, intptr_t a0, intptr_t a1);

// Sends the text "PORTNAME:TEXT" as a text command (code 6) to the named port without waiting;
// the reply comes back to the own port. 1 when sent, 0 when there was nothing to send.
int CommandTextSend(const char* command);
// The command text of a note: its "Command" user field.
int CartCommandSend(CartEntry* cart);
