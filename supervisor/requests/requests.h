// The request service on the supervisor's port (requests/): every request checked, served
// against the state given and answered exactly once.
#pragma once
#include <cstdint>

#include "tasklib/cart_entry.h"
#include "yaro/port.h"

struct Supervisor;

// Serves one request: TASK_MSG_REPLY when the caller's loop is to reply, TASK_MSG_DONE when the
// request was replied to already. A reply port that is no port of the runtime is dropped first.
int RequestServe(Supervisor& sv, _MESSAGE* message);
// The cart list of a list word, and the list that holds an entry word; null when none.
CartList* ListOf(const Supervisor& sv, intptr_t word);
CartList* ListOfEntry(const Supervisor& sv, intptr_t word, CartList** list);
// Drops a registration: its bit leaves every cart list, lists left without users are freed.
// True when the task had been asked to quit.
bool Unregister(Supervisor& sv, uint32_t bit);
