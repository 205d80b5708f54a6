// Conversion between the FileDB field types.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "yaro/filedb.h"

namespace {

// The kinds FileDBDataConvert tells apart; a type mapping to kOther on either side makes the
// conversion write nothing.
enum class Kind { kText, kInt8, kInt16, kInt32, kFloat, kOther };

Kind KindOf(int32_t type) {
  // Only the high 16 bits of a type choose its kind, so types that differ only in their low half
  // convert alike.
  switch (static_cast<uint32_t>(type) & 0xFFFF0000u) {
    case FILEDB_TEXT: return Kind::kText;
    case FILEDB_INT8: return Kind::kInt8;
    case FILEDB_INT16: return Kind::kInt16;
    case FILEDB_INT32: return Kind::kInt32;
    case FILEDB_FLOAT: return Kind::kFloat;
    default: return Kind::kOther;
  }
}

// Bytes an integer kind occupies; text and float fall to 4, but the width is used only when
// reading or writing integers.
int Width(Kind kind) {
  switch (kind) {
    case Kind::kInt8: return 1;
    case Kind::kInt16: return 2;
    default: return 4;
  }
}

// A text source ends inside its length at the latest.
std::string TextOf(const void* source, int32_t length) {
  if (length <= 0) return "";
  const auto* text = static_cast<const char*>(source);
  // At most length - 1 bytes are taken even when no terminator comes first: with length 5, "hello"
  // reads as "hell", and length 1 gives "".
  return std::string(text, strnlen(text, static_cast<size_t>(length - 1)));
}

// The decimal value of a text as a 32-bit integer: leading blanks and a sign, then digits up
// to the first other character; out-of-range values saturate.
int32_t DecimalOf(const std::string& text) {
  // Without an end pointer, trailing characters are ignored: "12ab" gives 12, and "abc" gives 0.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Float to integer, truncated toward zero; values beyond the 32-bit range (and NaN) give the
// integer-indefinite value, as the processor's conversion does.
int32_t Truncated(float value) {
  // NaN compares false against both bounds, so it fails the test and takes the out-of-range
  // result.
  if (!(value > -2147483904.0f && value < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// A stored integer of its width, sign-extended; a short source is read as far as it goes.
int32_t IntegerOf(const void* source, int32_t length, Kind kind) {
  uint8_t bytes[4] = {};
  const int width = Width(kind);
  // Bytes past a short source stay zero: an int16 source of length 1 holding 0xFF reads as 255,
  // not -1.
  std::memcpy(bytes, source, static_cast<size_t>(std::min(width, std::max(length, 0))));
  if (kind == Kind::kInt8) return static_cast<int8_t>(bytes[0]);
  if (kind == Kind::kInt16) return static_cast<int16_t>(bytes[0] | bytes[1] << 8);
  return static_cast<int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

float FloatOf(const void* source, int32_t length) {
  float value = 0;
  // A source shorter than a float reads as 0.
  if (length >= static_cast<int32_t>(sizeof value)) std::memcpy(&value, source, sizeof value);
  return value;
}

void PutText(void* destination, int32_t length, const std::string& text) {
  if (length <= 0) return;
  // The text is cut to length - 1 and always terminated: length 4 with "12345" stores "123".
  const size_t n = std::min(text.size(), static_cast<size_t>(length - 1));
  std::memcpy(destination, text.data(), n);
  static_cast<char*>(destination)[n] = '\0';
}

void PutInteger(void* destination, int32_t length, Kind kind, int32_t value) {
  const auto word = static_cast<uint32_t>(value);
  const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                            static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
  // Only the low bytes are kept, wrapping without saturation: 300 into an int8 stores 44, and a
  // destination shorter than the width gets fewer bytes.
  std::memcpy(destination, bytes, static_cast<size_t>(std::min(Width(kind), std::max(length, 0))));
}

std::string FloatText(float value, int32_t length) {
  // The destination length sets the significant digits: length 10 gives 3 digits, so 3.14159
  // becomes "3.14"; any length below 8 stores empty text.
  const int digits = length - 7;
  if (digits < 1) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", std::min(digits, 40), static_cast<double>(value));
  return text;
}

}  // namespace

int FileDBDataConvert(void* destination, int32_t destination_length, int32_t destination_type,
                      const void* source, int32_t source_length, int32_t source_type) {
  const Kind to = KindOf(destination_type), from = KindOf(source_type);
  // Every path returns 0, refusals included; a refused conversion leaves the destination
  // untouched.
  if (!destination || !source || to == Kind::kOther || from == Kind::kOther || destination_length <= 0) return 0;
  if (to == Kind::kText) {
    if (from == Kind::kText) PutText(destination, destination_length, TextOf(source, source_length));
    else if (from == Kind::kFloat) PutText(destination, destination_length, FloatText(FloatOf(source, source_length), destination_length));
    else PutText(destination, destination_length, std::to_string(IntegerOf(source, source_length, from)));
    return 0;
  }
  if (to == Kind::kFloat) {
    float value;
    if (from == Kind::kText) value = std::strtof(TextOf(source, source_length).c_str(), nullptr);
    else if (from == Kind::kFloat) value = FloatOf(source, source_length);
    else value = static_cast<float>(IntegerOf(source, source_length, from));
    // A float destination shorter than 4 bytes is left unchanged.
    if (destination_length >= static_cast<int32_t>(sizeof value)) std::memcpy(destination, &value, sizeof value);
    return 0;
  }
  int32_t value;
  // Integer destinations: text is parsed with saturation, floats are truncated, and integers are
  // sign-extended to 32 bits, then narrowed by PutInteger.
  if (from == Kind::kText) value = DecimalOf(TextOf(source, source_length));
  else if (from == Kind::kFloat) value = Truncated(FloatOf(source, source_length));
  else value = IntegerOf(source, source_length, from);
  PutInteger(destination, destination_length, to, value);
  return 0;
}
