// The packed fields of the day-parting text: four-digit counters, six-character numbers and
// two-bit cells, all in characters '0'…'o' (6 bits each) where they are not decimal.
#include <algorithm>
#include <cstdio>

#include "tasklib/time_values.h"

namespace {

// Twenty-four two-bit cells, three to a character, so the cell part of the text spans eight
// characters.
constexpr int32_t kCells = 24;

// A character from '0' to 'o' carries a 6-bit value, 0 to 63.
bool SixBit(char c) { return c >= '0' && c <= 'o'; }

}  // namespace

// Reads at most four characters and stops early at a terminator; characters that are not digits
// are skipped, so "1a2" reads as 12.
int32_t CounterRead(const char* four) {
  int32_t value = 0;
  for (int i = 0; i < 4 && four[i]; ++i)
    if (four[i] >= '0' && four[i] <= '9') value = value * 10 + (four[i] - '0');
  return value;
}

// Writes exactly four digits and no terminator. A value outside 0..9999 is clamped first, so 42
// gives "0042" and -5 gives "0000".
void CounterWrite(char* four, int32_t value) {
  value = std::clamp(value, 0, 9999);
  for (int i = 3; i >= 0; --i, value /= 10) four[i] = static_cast<char>('0' + value % 10);
}

// The most significant character comes first, and a character outside '0'..'o' counts as 0.
int32_t Number6Read(const char* six) {
  int32_t value = 0;
  for (int i = 0; i < 6; ++i) value = value << 6 | (SixBit(six[i]) ? six[i] - '0' : 0);
  return value;
}

void Number6Write(char* six, int32_t value) {
  for (int i = 0; i < 6; ++i) six[i] = static_cast<char>('0' + (value >> (6 * (5 - i)) & 63));
}

// Cell 7 lives in character 2 at bits 2-3. An unreadable character reads as 63, so each of its
// cells gives 3. A cell outside 0..23 gives 0.
int32_t CellRead(const char* text, int32_t cell) {
  if (cell < 0 || cell >= kCells) return 0;
  const char c = text[cell / 3];
  const int32_t bits = SixBit(c) ? c - '0' : 63;
  return bits >> (2 * (cell % 3)) & 3;
}

// Replaces only the two bits of this cell and keeps the other two cells of the character. An
// unreadable character is first taken as all ones.
void CellWrite(char* text, int32_t cell, int32_t value) {
  if (cell < 0 || cell >= kCells) return;
  char& c = text[cell / 3];
  const int shift = 2 * (cell % 3);
  const int32_t bits = SixBit(c) ? c - '0' : 63;
  c = static_cast<char>('0' + ((bits & ~(3 << shift)) | (value & 3) << shift));
}
