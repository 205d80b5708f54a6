// What a stream card is told in ah_mm.cfg: the Icecast server, mount, coding, bit rate and the
// stream's name, one "STRM" line per card (its "CARD" line gives its buses), and the source
// passwords, which live in a file of their own.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace ah_mm {

enum class StreamFormat { kMp3, kVorbis, kOpus };

struct StreamSettings {
  std::string product;  // the card's name, as its CARD line names it
  std::string host;
  int port = 8000;
  std::string mount;  // "/…"
  StreamFormat format = StreamFormat::kMp3;
  int bitrate = 128;  // kbit/s
  std::string name;   // the stream's name as listeners see it
  std::string password;  // from the password file, never from ah_mm.cfg
};

constexpr size_t kStreamCardsMax = 8;

// Reads the text after "STRM": "{product}{host} port {mount} format bitrate {name}", format one
// of MP3, VORBIS, OPUS. False, and `out` unchanged, when a field is missing or out of range: a
// host of other than letters, digits, '.', '-', ':' or longer than 253 characters, a port outside
// 1 … 65535, a mount not starting with '/' or holding other than letters, digits and "._~/-", a
// bit rate the coding cannot make (MP3 32 … 320 in its steps, Vorbis 32 … 500, Opus 6 … 510), a
// product or name with braces or control bytes.
bool StreamLineRead(std::string_view text, StreamSettings& out);
// The line ("STRM …\n") that reads back as the same settings (the password is never written).
std::string StreamLineFormat(const StreamSettings& settings);
// The name of a coding as the line writes it.
const char* StreamFormatName(StreamFormat format);

// The password file "ah_mm.pass" in "Marvane:": lines "PASS {product}{password}". Gives each
// stream its password. The file is made private to its owner (mode 0600) when it was readable
// by others, and `tightened` tells so (the caller says it on the console, never the passwords).
// False when the file is missing or cannot be read.
bool StreamPasswordsRead(std::vector<StreamSettings>& streams, bool* tightened);

}  // namespace ah_mm
