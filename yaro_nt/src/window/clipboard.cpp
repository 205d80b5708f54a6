// The clipboard as plain text, through the thread's back end.
#include <cstring>
#include <string>

#include "window/backend.h"

namespace {
constexpr size_t kClipboardMax = 1 << 20;
}

int ClipboardSet(const char* text, int length) {
  yaro::win::Backend* backend = yaro::win::ThreadBackend();
  if (!backend || !text) return -1;
  // A negative length takes the text up to its first NUL, reading at most kClipboardMax bytes; a
  // given length is capped the same way, so a 2 MiB buffer offers only its first 1048576 bytes.
  const size_t size = length < 0 ? strnlen(text, kClipboardMax) : std::min(static_cast<size_t>(length), kClipboardMax);
  return backend->SetClipboard(std::string(text, size)) ? 0 : -1;
}

int ClipboardGet(char* buffer, int capacity) {
  yaro::win::Backend* backend = yaro::win::ThreadBackend();
  std::string text;
  if (!backend || !buffer || capacity <= 0 || !backend->Clipboard(&text)) return -1;
  // One byte is kept for the terminator: a capacity of 1 copies nothing and returns 0, and longer
  // text is cut to capacity - 1 bytes.
  const size_t size = std::min(text.size(), static_cast<size_t>(capacity) - 1);
  std::memcpy(buffer, text.data(), size);
  buffer[size] = '\0';
  return static_cast<int>(size);
}
