// The table of every request code of request_codes.h: its name, the port that serves it and a
// line of help. The tools take their names and help from it, the fuzz targets their lists of
// codes, so a code named in request_codes.h and missing here is missing everywhere at once.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

struct RequestName {
  uint32_t code;
  const char* name;  // the constant's name, e.g. "SV_CART_READ"
  const char* port;  // the port that serves it (kSupervisorPortName ...), null for every task
  const char* help;  // one line
};

// Every row, in the order of request_codes.h.
std::span<const RequestName> RequestNames();

// The row of the name, compared without regard to case; null when there is none.
const RequestName* RequestNameFind(std::string_view name);
