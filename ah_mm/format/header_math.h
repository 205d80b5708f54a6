// Arithmetic on header fields of foreign files, which may hold any value: products saturate
// and a division by zero gives 0, so a damaged header gives a wrong length, never a fault.
#pragma once
#include <cstdint>
#include <limits>

namespace ah_mm {

inline int64_t MulSat(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

inline int64_t AddSat(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

inline int64_t Div(int64_t a, int64_t b) { return b == 0 ? 0 : a / b; }

}  // namespace ah_mm
