// The supervisor's requests as a table: one row per request code, naming the handler and the
// words it reads as integers, so that the service checks them before any handler runs.
#pragma once
#include <cstdint>
#include <span>

#include "yaro/port.h"

struct Supervisor;

struct RequestRoute {
  uint32_t code;
  void (*serve)(Supervisor& sv, _MESSAGE* m);  // fills the results; the service replies
  uint8_t words;               // integer words read: bits 0-3 argument words 0-3, bits 4-5 extra words 4-5
  bool replies_itself = false;  // the handler replies (and may go on working after the reply)
};

// The words of RequestRoute::words.
constexpr uint8_t A0 = 1, A1 = 2, A2 = 4, A3 = 8, E4 = 16, E5 = 32;

// The rows of the Shifts requests (requests_shift.cpp).
std::span<const RequestRoute> ShiftRoutes();
