// Records the audio handler's overview and format-step requests carry: the waveform overview
// buffer a client hands over, and the format descriptor laid over the request message.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "yaro/port.h"

// The waveform overview buffer a client hands the handler (argument word 0 of
// AH_WAVEFORM_OVERVIEW), in public memory: this header, then one code byte per column.
struct AhOverviewHeader {
  int32_t flags;      // bit 0: set by the client to abort
  int32_t start_ms;   // not used by the handler
  int32_t column_ms;  // below 20: 1000
  int32_t filled;     // columns written (by the handler)
  int32_t capacity;   // columns the buffer holds
};
static_assert(sizeof(AhOverviewHeader) == 20);
constexpr int32_t AH_OVERVIEW_ABORT = 0x1;

// The format descriptor of AH_FORMAT_STEP, laid over the message from argument word 1 on (32
// bytes: argument words 1 to 3 and extra word 4). Argument word 0 holds the step bits (1 next,
// 2 previous); the status of the reply holds the result bits.
struct AhFormatDescriptor {
  char name[16];  // zero-terminated unless all 16 are used
  uint16_t rate;
  uint8_t channels;
  uint8_t zero[5];
  uint16_t divisor;
  uint16_t multiplier;
  uint8_t unused[4];
};
static_assert(sizeof(AhFormatDescriptor) == 32);
constexpr size_t kAhFormatDescriptorAt = offsetof(_MESSAGE, argument) + sizeof(intptr_t);
static_assert(offsetof(_MESSAGE, extra) == offsetof(_MESSAGE, argument) + 4 * sizeof(intptr_t));
static_assert(kAhFormatDescriptorAt + sizeof(AhFormatDescriptor) <= offsetof(_MESSAGE, extra) + sizeof(intptr_t));
// Read and write the descriptor's 32 bytes in the message, byte for byte: the message's words
// there need not be aligned for the descriptor's fields.
inline AhFormatDescriptor AhFormatDescriptorGet(const _MESSAGE& m) {
  AhFormatDescriptor d;
  std::memcpy(&d, reinterpret_cast<const char*>(&m) + kAhFormatDescriptorAt, sizeof d);
  return d;
}
inline void AhFormatDescriptorPut(_MESSAGE& m, const AhFormatDescriptor& d) {
  std::memcpy(reinterpret_cast<char*>(&m) + kAhFormatDescriptorAt, &d, sizeof d);
}
