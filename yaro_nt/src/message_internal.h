#pragma once
#include <cstdint>

#include "yaro/port.h"

namespace yaro {

// A port's owner_sleeping word: how its owner thread waits (the low bits) and whether a port
// signal waits in the owner's wake-up channel. Senders clear the state and wake the owner the
// way it sleeps; the owner alone clears the signal mark, when it reads its channel.
constexpr uint32_t kOwnerAwake = 0;     // running or spinning: it sees the queue count itself
constexpr uint32_t kOwnerInPoll = 1;    // blocks in poll(): woken through its channel
constexpr uint32_t kOwnerOnWord = 2;    // blocks on the word itself (nothing else to watch)
constexpr uint32_t kOwnerStateMask = 3;
constexpr uint32_t kOwnerSignalMark = 4;

// Queues the message at the tail of the port and wakes its owner.
void Enqueue(_PORT* port, _MESSAGE* message);
// Takes the message the selection rules pick, or null. Called under the port's lock.
_MESSAGE* SelectQueued(_PORT* port, void* window, uint32_t filter, _MESSAGE* awaited);
// Wakes the owner of the port if it announced a sleep; the signal mark stays.
void WakeOwner(_PORT* port);

}  // namespace yaro
