// Audio-handler commands for one cart entry, sent to the cart's own handler, and the command
// text a note carries to another task. Each command is one request that waits for the
// handler's reply; unless said otherwise a call returns the handler's secondary result, or -1
// when the cart has no handler with a port (or the request could not be sent). The cart entry
// stays the caller's; the handler reads and updates it while it serves the request.
#pragma once
#include <cstdint>

#include "tasklib/cart_entry.h"

// Moves the loaded cart's play position to position_ms.
intptr_t CartSeek(CartEntry* cart, int32_t position_ms);
// Length in ms, or -1 when the cart has no handler with a port.
intptr_t CartLength(CartEntry* cart);
// Milliseconds of recording that fit on the media; the name must lie in public memory.
intptr_t CartFreeRecordTime(CartEntry* cart, const char* media_name);
// Plays the cart on its play bus. A group header or a note is not sent: it is stamped with the
// start time, marked started and playing, and a note sends its command text. Non-zero when
// started, 0 when not (also for null or a handler that cannot be reached).
intptr_t CartStart(CartEntry* cart);
// As CartStart, the cart's audio reaching the air at a station time of day (ms; 0 means now, so
// midnight is given as 86400000). A time already too near is kept as closely as the handler can.
intptr_t CartStartAt(CartEntry* cart, int32_t time_of_day);
// Loads and cues the cart (257), unloads it (258), cues a loading cart again (4096): the
// handler's result, positive on success; -1 when the cart has no handler with a port.
intptr_t CartLoad(CartEntry* cart);
intptr_t CartUnload(CartEntry* cart);
intptr_t CartRecue(CartEntry* cart);
// Pauses the cart's play on its play bus, or resumes a paused one.
intptr_t CartPauseResume(CartEntry* cart);
// Gets a recording entry ready to record (its file made), then starts recording it.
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

// Sends the text "PORTNAME:TEXT" as a text command (code 6, the text in buffer 0, cut to fit
// 255 characters with the name) to the named port without waiting; the reply comes back to
// the own task port, where the caller's loop must delete it. 1 when sent, 0 when there was
// nothing to send (no colon, a name of no or over 31 characters, no such port, no memory).
int CommandTextSend(const char* command);
// Sends the command text of a note (its "Command" user field) as CommandTextSend does: 1 when
// sent, 0 when the cart has no such field or nothing could be sent.
int CartCommandSend(CartEntry* cart);
