// The messages served on "Marvane Announcer".
#pragma once
#include "announcer.h"
#include "yaro/port.h"

namespace announcer {

// Serves one message; the answer is one of the task loop's TASK_MSG_* results.
int MessageServe(Announcer& a, _MESSAGE* m);

// Fills the buffer with a copy of the on-air list: the bytes written.
size_t SnapshotWrite(Announcer& a, void* buffer, size_t capacity);

}  // namespace announcer
