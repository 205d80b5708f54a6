/*
 * Parses and writes STRM lines and reads the stream passwords. Small cursor readers take braced
 * fields and blank-separated words. The fields are checked together only once all are read, so the
 * settings change only for a whole valid line. The passwords come from a separate file that is
 * made private before it is read.
 */
#include "ah_mm/stream/stream_settings.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "ah_mm/handler/config.h"
#include "yaro/file.h"

namespace ah_mm {
namespace {

constexpr const char* kPasswordDirectory = "Marvane:";
constexpr const char* kPasswordName = "ah_mm.pass";
constexpr size_t kHostMax = 253;
constexpr size_t kMountMax = 127;
constexpr size_t kNameMax = 63;
constexpr size_t kPasswordMax = 127;
// For MP3, BitrateValid takes only these exact values, so 130 is refused.
constexpr int kMp3Rates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};

// A braced field; false when there is none. The cursor moves past it.
bool Braced(std::string_view& text, std::string& out) {
  // The first '{' anywhere ahead is taken, so text before it is skipped. On a missing brace the
  // cursor stays put, and "{}" gives an empty field.
  const size_t open = text.find('{');
  if (open == std::string_view::npos) return false;
  const size_t close = text.find('}', open + 1);
  if (close == std::string_view::npos) return false;
  out.assign(text.substr(open + 1, close - open - 1));
  text.remove_prefix(close + 1);
  return true;
}

// A word up to the next blank; empty when there is none.
std::string_view Word(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  size_t end = 0;
  while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '{') ++end;
  const std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

// A decimal number of at most 6 digits; -1 otherwise.
long Number(std::string_view word) {
  // Six digits keep strtol far from overflow; a sign or blank gives -1, which every range check
  // refuses.
  if (word.empty() || word.size() > 6 || !std::all_of(word.begin(), word.end(), ::isdigit)) return -1;
  return std::strtol(std::string(word).c_str(), nullptr, 10);
}

bool HostValid(std::string_view host) {
  return !host.empty() && host.size() <= kHostMax && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':';
  });
}

bool MountValid(std::string_view mount) {
  // "/" alone is too short, and ".." is refused anywhere, even inside a name.
  return mount.size() >= 2 && mount.size() <= kMountMax && mount.front() == '/' &&
         mount.find("..") == std::string_view::npos && std::all_of(mount.begin(), mount.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '~' || c == '/' || c == '-';
         });
}

bool BitrateValid(StreamFormat format, long rate) {
  switch (format) {
    case StreamFormat::kMp3: return std::find(std::begin(kMp3Rates), std::end(kMp3Rates), rate) != std::end(kMp3Rates);
    case StreamFormat::kVorbis: return rate >= 32 && rate <= 500;
    case StreamFormat::kOpus: return rate >= 6 && rate <= 510;
  }
  return false;
}

bool FormatRead(std::string_view word, StreamFormat& format) {
  for (StreamFormat f : {StreamFormat::kMp3, StreamFormat::kVorbis, StreamFormat::kOpus}) {
    const std::string_view name = StreamFormatName(f);
    // The match needs the exact length and ignores case: "vorbis" is read, "VORB" is not.
    if (word.size() == name.size() && strncasecmp(word.data(), name.data(), name.size()) == 0) {
      format = f;
      return true;
    }
  }
  return false;
}

}  // namespace

const char* StreamFormatName(StreamFormat format) {
  switch (format) {
    case StreamFormat::kMp3: return "MP3";
    case StreamFormat::kVorbis: return "VORBIS";
    case StreamFormat::kOpus: return "OPUS";
  }
  // A value outside the enum is written as MP3.
  return "MP3";
}

bool StreamLineRead(std::string_view text, StreamSettings& out) {
  StreamSettings s;
  if (!Braced(text, s.product) || !Braced(text, s.host)) return false;
  // Port and bit rate are only read here; they are judged in the check below.
  const long port = Number(Word(text));
  if (!Braced(text, s.mount)) return false;
  const std::string_view format = Word(text);
  const long bitrate = Number(Word(text));
  if (!Braced(text, s.name)) return false;
  // "{Web}{host1} 8000 {/live} mp3 128 {Air}" passes; a port of 0 or a bit rate of 130 fails it.
  if (s.product.empty() || !BracedFieldValid(s.product, 31) || !HostValid(s.host) || port < 1 || port > 65535 ||
      !MountValid(s.mount) || !FormatRead(format, s.format) || !BitrateValid(s.format, bitrate) ||
      !BracedFieldValid(s.name, kNameMax))
    return false;
  s.port = static_cast<int>(port);
  s.bitrate = static_cast<int>(bitrate);
  // `out` is written only here, so a refused line leaves it as it was.
  out = std::move(s);
  return true;
}

std::string StreamLineFormat(const StreamSettings& s) {
  // The format name is written in capitals; FormatRead reads it back in any case.
  return "STRM {" + s.product + "}{" + s.host + "} " + std::to_string(s.port) + " {" + s.mount + "} " +
         StreamFormatName(s.format) + " " + std::to_string(s.bitrate) + " {" + s.name + "}\n";
}

bool StreamPasswordsRead(std::vector<StreamSettings>& streams, bool* tightened) {
  if (tightened) *tightened = false;
  const std::string path = SystemPath(std::string(kPasswordDirectory) + kPasswordName);
  if (path.empty()) return false;
  // Tightened before it is read, so the passwords are never readable by others once the handler
  // has run.
  struct stat info{};
  if (stat(path.c_str(), &info) != 0) return false;
  // Any group or other permission bit counts; a failed chmod gives false before anything is read.
  if ((info.st_mode & 077) != 0) {
    if (chmod(path.c_str(), 0600) != 0) return false;
    if (tightened) *tightened = true;
  }
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return false;
  char line[512];
  while (std::fgets(line, sizeof line, file)) {
    std::string_view text(line);
    // The prefix must open the line and is case-sensitive.
    if (text.substr(0, 4) != "PASS") continue;
    text.remove_prefix(4);
    std::string product, password;
    // An unparsable line or an over-long password is skipped, not treated as an error.
    if (!Braced(text, product) || !Braced(text, password) || password.size() > kPasswordMax ||
        !BracedFieldValid(password, kPasswordMax))
      continue;
    // Every stream of that product gets the password, and a later PASS line for it overwrites an
    // earlier one. A product no stream has is ignored.
    for (StreamSettings& s : streams)
      if (s.product == product) s.password = password;
  }
  std::fclose(file);
  // True even when no line matched a stream.
  return true;
}

}  // namespace ah_mm
