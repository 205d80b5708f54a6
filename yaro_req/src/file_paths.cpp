// Splitting YARO paths and walking up their directories.
#include "file_paths.h"

#include <algorithm>
#include <cctype>

#include "yaro/file.h"

namespace yaro::req {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The drive form "C::a/b/" of a resolved "C:\a\b\" path; empty when it is no drive path.
std::string DriveForm(std::string_view dos) {
  if (dos.size() < 3 || dos[1] != ':' || dos[2] != '\\' || !std::isalpha(static_cast<unsigned char>(dos[0]))) return "";
  std::string out{dos[0], ':', ':'};
  for (const char c : dos.substr(3)) out += c == '\\' ? '/' : c;
  return out;
}

}  // namespace

SplitPath Split(std::string_view path) {
  SplitPath split;
  const size_t colon = path.find(':');
  // A colon at position 0 gives no volume. Example: "Work:src/main.c" splits into "Work:", "src/"
  // and "main.c"; "C::a/b.txt" splits into "C:", ":a/" and "b.txt".
  if (colon != std::string_view::npos && colon > 0) {
    split.volume = path.substr(0, colon + 1);
    path.remove_prefix(colon + 1);
  }
  const size_t last = path.find_last_of("/\\:");
  if (last != std::string_view::npos) {
    split.directory = path.substr(0, last + 1);
    path.remove_prefix(last + 1);
  }
  split.name = path;
  return split;
}

std::string DirectoryOf(std::string_view path) {
  const size_t last = path.find_last_of("/\\:");
  return last == std::string_view::npos ? "" : std::string(path.substr(0, last + 1));
}

SplitPath Parent(const SplitPath& where) {
  std::string directory = where.directory;
  while (!directory.empty() && IsSeparator(directory.back())) directory.pop_back();
  // Below the top, the last component is cut. Example: "src/lib/" gives "src/", "src/" gives "",
  // and ":a/" gives ":", which ends in a colon and counts as the top next time.
  if (!directory.empty() && directory.back() != ':') {
    const size_t last = directory.find_last_of("/\\:");
    directory.erase(last == std::string::npos ? 0 : last + 1);
    return {where.volume, directory, ""};
  }
  // At the top of the volume: an assign's parent is on the drive it leads to.
  char dos[kPathBufferSize] = {};
  const std::string top = where.volume + directory;
  // When the location cannot be resolved, or resolves to a drive root such as "C::", the walk
  // stays where it is.
  if (top.size() >= sizeof dos || !FilePathToDos(dos, top.c_str())) return {where.volume, where.directory, ""};
  std::string drive = DriveForm(dos);
  if (drive.empty() || drive.size() <= 3) return {where.volume, where.directory, ""};
  if (drive.back() != '/') drive += '/';
  SplitPath up = Split(drive);
  // The resolved form names where the location leads, so one more Parent step gives that place's
  // parent. Example: "C::projects/work/" ends at "C:" with ":projects/".
  if (drive.size() > 3) up = Parent(up);
  return up;
}

bool IsPlainName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':';
  });
}

std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

}  // namespace yaro::req
