// The manager's link to a running station: its own port, its registration with the supervisor
// and the one cart list every library and shift operation works in. One session per process,
// used from one thread.
#pragma once
#include <cstdint>
#include <string>

#include "tasklib/cart_entry.h"
#include "tasklib/ports.h"

namespace manager {


// Names the calling thread's port, finds the supervisor, registers (class 3, shutdown order 8)
// and opens the cart list. 0 on success; -1 when the port name is taken, -2 when no supervisor
// answers, -3 when it refuses the registration or the list. On failure nothing stays open.
int SessionOpen(const char* port_name);
// Closes the cart list and unregisters; safe to call when nothing is open.
void SessionClose();
// The session's cart list, or null before SessionOpen succeeded.
CartList* SessionList();

// One supervisor request with up to two text arguments (buffers 0 and 1), an output buffer 2 of
// out_size bytes and an output buffer 3 of out3_size bytes. The reply's words and buffers are
// copied into the result; status -99 when nothing could be sent.
struct Request {
  uint32_t command = 0;
  intptr_t object = 0;
  intptr_t argument[4] = {};
  intptr_t extra4 = 0;
  intptr_t extra5 = 0;
  const char* text0 = nullptr;
  const char* text1 = nullptr;
  uint32_t out_size = 0;
  uint32_t out3_size = 0;
};
struct Reply {
  intptr_t secondary = 0;
  int32_t status = -99;
  intptr_t argument[4] = {};
  intptr_t extra4 = 0;
  intptr_t object = 0;
  std::string out;   // buffer 2, raw bytes
  std::string out3;  // buffer 3, raw bytes
};
// Sends the request to the supervisor with the session's cart list as its list word.
Reply SupervisorAsk(const Request& request);

// The cart list emptied (every entry freed by the supervisor); false when the request failed.
bool ListClear();
// Number of entries in the session's list.
int ListCount();

}  // namespace manager
