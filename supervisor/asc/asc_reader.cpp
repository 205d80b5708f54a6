// The ASC reader: lines, blocks, keys, numbers and text fields.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <limits>

#include "supervisor/asc/asc.h"
#include "yaro/file.h"
#include "yaro/memory.h"

namespace {

// Only space and tab count as blanks, both for the gap after TYPE and before a number.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// "TYPE" in the first column, blanks, then the block's code.
bool TypeLine(AscReader* reader) {
  // At most four characters are taken as the code. TYPE CART 0 gives block CART, with block_rest
  // pointing at the text " 0". A longer code such as SHIFTS is cut to SHIF, and TS is left in
  // block_rest. A TYPE with no code fails but leaves block empty.
  const char* p = reader->line;
  if (std::strncmp(p, "TYPE", 4) != 0 || !IsBlank(p[4])) return false;
  p += 4;
  while (IsBlank(*p)) ++p;
  size_t n = 0;
  while (n < 4 && p[n] && !IsBlank(p[n])) ++n;
  std::memcpy(reader->block, p, n);
  reader->block[n] = '\0';
  reader->block_rest = p + n;
  return n > 0;
}

bool LoadHeader(AscReader* reader) {
  // Rewinds to the start and clears any open block, then requires the first line to begin with the
  // magic. header keeps the rest of that line, e.g. " V1.0 MANAGER".
  reader->position = 0;
  reader->pending_type = false;
  reader->block[0] = '\0';
  if (!AscRawLineNext(reader)) return false;
  if (std::string_view(reader->line).substr(0, kAscMagic.size()) != kAscMagic) return false;
  std::strcpy(reader->header, reader->line + kAscMagic.size());
  return true;
}

}  // namespace

bool AscOpenText(AscReader* reader, std::string_view text) {
  reader->text.assign(text);
  return LoadHeader(reader);
}

bool AscOpenFile(AscReader* reader, const char* directory, const char* name) {
  reader->text.clear();
  _FILE* file = FileOpen(OWNER_TASK, directory, name, FILEF_READ | FILEF_SHARE_ALL);
  if (!file) return false;
  const int64_t size = FileSize(file);
  bool read = size >= 0;
  if (read) {
    reader->text.resize(static_cast<size_t>(size));
    // An empty file reads without error but then fails in LoadHeader, which finds no first line.
    read = size == 0 || FileRead(file, reader->text.data(), static_cast<long>(size)) == size;
  }
  FileClose(file);
  return read && LoadHeader(reader);
}

bool AscOpenFileInPieces(AscReader* reader, const char* directory, const char* name, size_t piece) {
  reader->text.clear();
  reader->more = nullptr;
  _FILE* opened = FileOpen(OWNER_TASK, directory, name, FILEF_READ | FILEF_SHARE_ALL);
  if (!opened) return false;
  // The file stays open while pieces are missing; it closes with the last reference to it.
  const std::shared_ptr<_FILE> file(opened, [](_FILE* f) { FileClose(f); });
  const int64_t size = FileSize(opened);
  if (size < 0) return false;
  reader->text.reserve(static_cast<size_t>(size));
  // A piece is at least 513 bytes, one more than the longest line that is kept.
  piece = std::max<size_t>(piece, kAscLineMax + 1);
  // Each piece comes through a buffer of its own and is appended within the room reserved for
  // the whole file, so that the text is never moved while it grows.
  auto buffer = std::make_shared<std::string>(piece, '\0');
  // The lambda holds its own references to the file and the buffer, so both live as long as a copy
  // of it does.
  auto more = [file, buffer](AscReader* r) {
    const long got = FileRead(file.get(), buffer->data(), static_cast<long>(buffer->size()));
    if (got > 0) {
      r->text.append(buffer->data(), static_cast<size_t>(got));
      return true;
    }
    r->more = nullptr;  // the end: the file closes
    return false;
  };
  // The first piece is read through the local copy before that copy is installed, so an empty file
  // fails here.
  if (!more(reader)) return false;
  reader->more = more;
  if (LoadHeader(reader)) return true;
  // Clearing more on a bad header drops the stored copy, so the file closes once this call
  // returns.
  reader->more = nullptr;
  return false;
}

bool AscRawLineNext(AscReader* reader) {
  const std::string& text = reader->text;
  // While no line end lies ahead, more pieces are fetched. Each search starts where the previous
  // text ended, not from the start of the line.
  size_t end = text.find('\n', reader->position);
  while (end == std::string::npos && reader->more) {
    const size_t searched = text.size();
    if (!reader->more(reader)) break;
    end = text.find('\n', searched);
  }
  // The last line needs no line end. Once position reaches the end of the text, the call returns
  // false.
  if (reader->position >= text.size()) return false;
  const size_t stop = end == std::string::npos ? text.size() : end;
  // Lines over 512 bytes are cut, but position still moves past the whole line. Every trailing CR
  // is removed, so ab followed by CR LF reads as ab.
  size_t length = std::min<size_t>(stop - reader->position, kAscLineMax);
  std::memcpy(reader->line, text.data() + reader->position, length);
  while (length > 0 && (reader->line[length - 1] == '\r')) --length;
  reader->line[length] = '\0';
  reader->position = end == std::string::npos ? text.size() : end + 1;
  return true;
}

bool AscBlockNext(AscReader* reader) {
  // A TYPE line already read by AscLineNext has filled block, so it opens the next block without
  // reading anything.
  if (reader->pending_type) {
    reader->pending_type = false;
    return true;
  }
  reader->block[0] = '\0';
  // Lines outside blocks are skipped, _END lines included.
  while (AscRawLineNext(reader))
    if (TypeLine(reader)) return true;
  reader->block[0] = '\0';
  return false;
}

bool AscLineNext(AscReader* reader) {
  // Once a TYPE line is pending, every call returns false until AscBlockNext takes it.
  if (reader->pending_type || !AscRawLineNext(reader)) return false;
  if (AscKeyIs(reader->line, "_END")) return false;
  if (TypeLine(reader)) {
    reader->pending_type = true;
    return false;
  }
  return true;
}

bool AscKeyIs(const char* line, const char* key) { return std::strncmp(line, key, 4) == 0; }

bool AscNumberRead(const char** cursor, int64_t* value) {
  const char* p = *cursor;
  while (IsBlank(*p)) ++p;
  if (!(*p == '-' || *p == '+' || (*p >= '0' && *p <= '9'))) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 lets strtoll accept 0x hexadecimal and leading-zero octal. So 08 reads as 0 with the
  // cursor left at the 8, and a lone sign fails through the end == p check.
  const long long number = std::strtoll(p, &end, 0);
  if (end == p) return false;
  *value = number;  // strtoll saturates on overflow
  *cursor = end;
  return true;
}

bool AscNumber32Read(const char** cursor, int32_t* value) {
  int64_t wide = 0;
  if (!AscNumberRead(cursor, &wide)) return false;
  // Values up to 4294967295 keep their bits, so 0xFFFFFFFF becomes -1. Larger values give
  // INT32_MAX, and those below INT32_MIN give INT32_MIN.
  if (wide > std::numeric_limits<uint32_t>::max()) wide = std::numeric_limits<int32_t>::max();
  if (wide < std::numeric_limits<int32_t>::min()) wide = std::numeric_limits<int32_t>::min();
  *value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
  return true;
}

int AscTextRead(const char** cursor, char* destination, size_t size) {
  if (size) destination[0] = '\0';
  // The field may start anywhere after the cursor; any text before the first brace is skipped. For
  // USER_CART {CART ID}{X}, the first call yields CART ID and the next call yields X.
  const char* p = std::strchr(*cursor, '{');
  if (!p) return -1;
  ++p;
  size_t copied = 0;
  int depth = 1;
  for (; *p; ++p) {
    if (*p == '{') ++depth;
    if (*p == '}' && --depth == 0) break;
    // Characters beyond size - 1 are dropped but still scanned, so the cursor still reaches the
    // matching brace. The returned length is the truncated one.
    if (copied + 1 < size) destination[copied++] = *p;
  }
  if (size) destination[copied] = '\0';
  *cursor = *p ? p + 1 : p;
  return static_cast<int>(copied);
}
