// Format names and file paths, checked as the handler checks them; names without regard to case.
#include <algorithm>
#include <cctype>

#include "ah_mm/audio_file.h"

namespace ah_mm {

namespace {

bool SameLetter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

}  // namespace

bool FormatNameIs(std::string_view name, std::string_view other) {
  return name.size() == other.size() && std::equal(name.begin(), name.end(), other.begin(), SameLetter);
}

bool FullPathAccepted(std::string_view path) {
  // A full path starts with a drive letter or a name (code 48 and above), or with the root
  // directory of this system's paths.
  return !path.empty() && (static_cast<unsigned char>(path[0]) >= 48 || path[0] == '/');
}

std::string JoinedPath(std::string_view directory, std::string_view name) {
  std::string joined(directory);
  if (!joined.empty() && joined.back() != ':' && joined.back() != '\\' && joined.back() != '/') joined += '\\';
  return joined.append(name);
}

bool FormatNameStarts(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && FormatNameIs(name.substr(0, prefix.size()), prefix);
}

}  // namespace ah_mm
