// The ASC text files every configuration and exchange file of the station uses: a header line
// beginning "Marvane ASC", blocks opened by "TYPE code" and closed by "_END", lines identified by
// their first four characters, numbers in C notation and text fields in braces. Comment lines
// (starting with '.') never match a key and so fall through as unknown lines.
//
// A reader holds the whole file; files of this kind are small, and reading from memory lets the
// same code serve files, tests and fuzzing. A large file may come in pieces: the reader asks for
// the next piece whenever a line runs past what it holds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

constexpr int kAscLineMax = 512;  // longer lines are cut; the rest of the line is dropped
constexpr std::string_view kAscMagic = "Marvane ASC";

struct AscReader {
  std::string text;
  size_t position = 0;
  char header[kAscLineMax + 1] = {};  // the first line, after "Marvane ASC"
  char line[kAscLineMax + 1] = {};    // the current line, without its line end
  char block[5] = {};                 // the open block's code; empty outside a block
  const char* block_rest = line;      // the TYPE line after the code
  bool pending_type = false;          // a TYPE line met inside a block opens the next block
  // Appends the next piece of the file to text: false at its end. Empty for a whole text.
  std::function<bool(AscReader*)> more;
};

// Loads a file (directory and name as FileOpen takes them) or a text and checks the header:
// false when the file is missing, unreadable or does not begin with "Marvane ASC".
bool AscOpenFile(AscReader* reader, const char* directory, const char* name);
bool AscOpenText(AscReader* reader, std::string_view text);
// The same for a large file read a piece of the given size at a time, as the lines are reached.
bool AscOpenFileInPieces(AscReader* reader, const char* directory, const char* name, size_t piece);

// Moves to the next "TYPE code" line, skipping everything outside blocks: true with the
// block's code in reader->block, false at the end of the file.
bool AscBlockNext(AscReader* reader);
// The next line of the open block into reader->line: false at "_END", at the end of the file,
// or at a TYPE line (which then opens the next block).
bool AscLineNext(AscReader* reader);
// Reads the next raw line (for files with lines of their own, such as the start-up script's
// commands): false at the end of the file.
bool AscRawLineNext(AscReader* reader);

// True when the line begins with the four characters of the key (case matters).
bool AscKeyIs(const char* line, const char* key);

// Reads an integer at the cursor after blanks: decimal, 0x hexadecimal or 0 octal, with an
// optional sign; saturates at the limits of 64 bits. False (cursor unchanged) when none is there.
bool AscNumberRead(const char** cursor, int64_t* value);
// The same, limited to 32 bits: values up to 0xFFFFFFFF keep their bit pattern (flag words),
// anything beyond saturates.
bool AscNumber32Read(const char** cursor, int32_t* value);
// Copies the next text field in braces into the destination (size bytes including the NUL):
// nested braces are kept, the rest of an over-long field is dropped, and the cursor ends after
// the matching brace (or at the end of the line when it is missing). Returns the length copied,
// or -1 with an empty destination when no field follows.
int AscTextRead(const char** cursor, char* destination, size_t size);
