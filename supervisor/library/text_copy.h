// Copies a text into a fixed field, cut to the field and always terminated.
#pragma once
#include <cstring>

inline void SetText(char* to, size_t size, const char* from) {
  if (!size) return;
  const size_t n = from ? strnlen(from, size - 1) : 0;
  std::memcpy(to, from ? from : "", n);
  to[n] = '\0';
}
