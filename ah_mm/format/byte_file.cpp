// Files held in memory behind the byte-file interface.
#include "ah_mm/byte_file.h"

#include <algorithm>

namespace ah_mm {

// Copies only what lies between the position and the end, so a position at or past the end reads 0
// bytes. For example, size 10, position 7 and a 5-byte span copy 3.
int64_t MemoryFile::Read(std::span<uint8_t> out) {
  const int64_t available = std::max<int64_t>(0, Size() - position_);
  const auto count = static_cast<size_t>(std::min<int64_t>(available, static_cast<int64_t>(out.size())));
  std::copy_n(bytes_.begin() + position_, count, out.begin());
  position_ += static_cast<int64_t>(count);
  return static_cast<int64_t>(count);
}

// A write past the end grows the buffer, and resize zero-fills any gap left by an earlier seek
// beyond the end.
int64_t MemoryFile::Write(std::span<const uint8_t> in) {
  const auto end = static_cast<size_t>(position_) + in.size();
  if (end > bytes_.size()) bytes_.resize(end);
  std::copy(in.begin(), in.end(), bytes_.begin() + position_);
  position_ = static_cast<int64_t>(end);
  return static_cast<int64_t>(in.size());
}

bool MemoryFile::Seek(int64_t position) {
  if (position < 0) return false;
  position_ = position;
  return true;
}

}  // namespace ah_mm
