// The checks and answers every request service shares.
#include "tasklib/request_service.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "yaro/list_range.h"
#include "yaro/system.h"

// Only the two reply fields are filled; sending the reply is left to the caller.
void RequestAnswer(_MESSAGE* message, intptr_t secondary, int32_t status) {
  message->secondary = secondary;
  message->status = status;
}

// A word fits when it can be read as a signed or an unsigned 32-bit value. For example, -1 and
// 0xFFFFFFFF pass, but 0x100000000 fails.
bool RequestWordFits(intptr_t word) { return word >= INT32_MIN && word <= intptr_t{UINT32_MAX}; }

// The words argument is a bitmask: RW_A0 shifted by 0 to 3 selects argument 0 to 3, and RW_E4
// shifted by 0 or 1 selects extra 0 or 1. Unselected words are not checked, so a mask of 0 always
// passes.
bool RequestWordsSound(const _MESSAGE* message, uint8_t words) {
  for (int i = 0; i < 4; ++i)
    if ((words & (RW_A0 << i)) && !RequestWordFits(message->argument[i])) return false;
  for (int i = 0; i < 2; ++i)
    if ((words & (RW_E4 << i)) && !RequestWordFits(message->extra[i])) return false;
  return true;
}

namespace {

// Every segment of the public memory after the anchor's, walked by the chain's headers.
bool InPublicMemory(uintptr_t start, uint64_t size) {
  // The walk starts at the header at kAnchorBase, whose own segment is never tested. It stops at
  // the first header with no next handle.
  const auto* header = reinterpret_cast<const SegmentHeader*>(kAnchorBase);
  while (header->next_handle != 0) {
    header = reinterpret_cast<const SegmentHeader*>(uintptr_t{header->next_base});
    // The usable range begins after the header and ends at own_base + own_size. Comparing size
    // with end - start avoids the overflow that start + size could cause.
    const uintptr_t base = header->own_base + kSegmentHeaderSize;
    const uintptr_t end = uintptr_t{header->own_base} + header->own_size;
    if (start >= base && start <= end && size <= end - start) return true;
  }
  return false;
}

const MsgBuffer* BufferOf(const _MESSAGE* message, int index) {
  // An index outside the buffer array and a buffer with no pointer both give nullptr.
  if (index < 0 || index >= static_cast<int>(std::size(message->buffer))) return nullptr;
  const MsgBuffer& buffer = message->buffer[index];
  return buffer.pointer ? &buffer : nullptr;
}

size_t TextLength(const MsgBuffer& buffer, size_t max) {
  // The scan is bounded by max and by the larger of capacity and length, so a buffer with no
  // terminator is not read past that. For example, capacity 8, length 3 and max 100 read at most 8
  // bytes.
  const size_t bound = std::min<size_t>(max, std::max(buffer.capacity, buffer.length));
  return strnlen(static_cast<const char*>(buffer.pointer), bound);
}

}  // namespace

// Each buffer with a pointer must have an extent (the larger of length and capacity) no greater
// than max, and must lie wholly inside one public segment. Null buffers are skipped, so a message
// without buffers passes.
bool RequestBuffersSound(const _MESSAGE* message, uint64_t max) {
  for (const MsgBuffer& b : message->buffer) {
    if (!b.pointer) continue;
    const uint64_t extent = std::max(b.length, b.capacity);
    if (extent > max || !InPublicMemory(reinterpret_cast<uintptr_t>(b.pointer), extent)) return false;
  }
  return true;
}

// The walk stops after 256 entries, so a long or looping list still ends. A port listed beyond the
// 256th entry reports false.
bool RequestPortKnown(const _PORT* port) {
  constexpr int kPortsAtMost = 256;
  if (!port) return false;
  const auto* ports = reinterpret_cast<const YaroList*>(SystemVarableGet(SYSVAR_PORT_LIST));
  int walked = 0;
  for (const _PORT* listed : ListRange<const _PORT>(ports ? ports->first : nullptr)) {
    if (++walked > kPortsAtMost) break;
    if (listed == port) return true;
  }
  return false;
}

// A missing buffer gives an empty string; otherwise the text runs up to its terminator, within
// TextLength's bound.
std::string RequestBufferText(const _MESSAGE* message, int index, size_t max) {
  const MsgBuffer* buffer = BufferOf(message, index);
  if (!buffer) return {};
  return std::string(static_cast<const char*>(buffer->pointer), TextLength(*buffer, max));
}

// At most size - 1 characters are copied, and the copy always ends in a terminator. When size is 0
// or the buffer is missing, it returns nullptr and out is left untouched.
const char* RequestBufferText(const _MESSAGE* message, int index, char* out, size_t size) {
  const MsgBuffer* buffer = BufferOf(message, index);
  if (!buffer || size == 0) return nullptr;
  const size_t n = TextLength(*buffer, size - 1);
  std::memcpy(out, buffer->pointer, n);
  out[n] = '\0';
  return out;
}

// Nothing is copied when the capacity is too small; on success the buffer's length becomes size.
bool RequestBufferWrite(_MESSAGE* message, int index, const void* data, size_t size) {
  const MsgBuffer* given = BufferOf(message, index);
  if (!given || given->capacity < size) return false;
  MsgBuffer& buffer = message->buffer[index];
  std::memcpy(buffer.pointer, data, size);
  buffer.length = static_cast<uint32_t>(size);
  return true;
}

// The capacity must also hold the terminator: a 5-character text needs capacity 6, and length is
// set to 6.
bool RequestBufferTextWrite(_MESSAGE* message, int index, std::string_view text) {
  const MsgBuffer* given = BufferOf(message, index);
  if (!given || given->capacity < text.size() + 1) return false;
  MsgBuffer& buffer = message->buffer[index];
  std::memcpy(buffer.pointer, text.data(), text.size());
  static_cast<char*>(buffer.pointer)[text.size()] = '\0';
  buffer.length = static_cast<uint32_t>(text.size() + 1);
  return true;
}
