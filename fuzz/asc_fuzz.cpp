// Reads arbitrary bytes as an ASC file: every block and line, and on each line every number
// and text field it holds, into fields of several capacities. Nothing may crash or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "supervisor/asc/asc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AscReader reader;
  if (!AscOpenText(&reader, std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  char small[4], large[128];
  while (AscBlockNext(&reader)) {
    const char* rest = reader.block_rest;
    int32_t number = 0;
    AscNumber32Read(&rest, &number);
    AscTextRead(&rest, small, sizeof small);
    while (AscLineNext(&reader)) {
      const char* p = reader.line + 4;
      for (int field = 0; field < 8; ++field) {
        int64_t wide = 0;
        AscNumberRead(&p, &wide);
        if (AscTextRead(&p, field % 2 ? small : large, field % 2 ? sizeof small : sizeof large) < 0) break;
      }
    }
  }
  return 0;
}
