#pragma once
#include "yaro/port.h"

namespace yaro {

// Queues the message at the tail of the port and wakes its owner.
void Enqueue(_PORT* port, _MESSAGE* message);
// Takes the message the selection rules pick, or null. Called under the port's lock.
_MESSAGE* SelectQueued(_PORT* port, void* window, uint32_t filter, _MESSAGE* awaited);

}  // namespace yaro
