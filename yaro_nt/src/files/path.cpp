// YARO paths: joining a directory and a name, the conversion to the drive-letter form, and
// the mapping of that form through the drive table to a system path.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "anchor.h"
#include "files/files_internal.h"
#include "yaro/file.h"

namespace yaro {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// States of the conversion.
enum State { kStart, kFirst, kAfterVolume, kAfterRoot, kAfterParent, kAfterSeparator, kInside };

// Removes the separator just written and the component before it.
State StepUp(std::string& out) {
  out.pop_back();
  while (!out.empty() && out.back() != '\\' && out.back() != ':') out.pop_back();
  if (out.empty() || out.back() == ':') return kAfterParent;
  const size_t n = out.size();
  if (n == 1 || out[n - 2] == ':') return kAfterRoot;
  const bool closes_parent = n >= 3 && out[n - 3] == '.' && out[n - 2] == '.' &&
                             (n == 3 || out[n - 4] == '\\' || out[n - 4] == ':');
  return closes_parent ? kAfterParent : kAfterSeparator;
}

// Replaces a volume label before the first colon by its drive letter.
std::string ResolveLabel(std::string path) {
  const size_t colon = path.find(':');
  if (path.empty() || path[0] == '\\' || colon == std::string::npos || colon <= 1) return path;
  const int drive = DriveByLabel(std::string_view(path).substr(0, colon));
  if (drive < 0) return path;
  path.replace(0, colon, 1, static_cast<char>('A' + drive));
  return path;
}

std::string Join(const char* directory, const char* name) {
  std::string joined = directory ? directory : "";
  if (!joined.empty() && joined.back() != ':' && !IsSeparator(joined.back())) joined += '\\';
  return joined + (name ? name : "");
}

// The components of a path below its root; "." and empty ones dropped. With `clamp`, ".."
// removes the component before it and never climbs above the root.
std::string Components(std::string_view rest, bool clamp) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (at <= rest.size()) {
    size_t end = rest.find('\\', at);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view part = rest.substr(at, end - at);
    if (part == ".." && clamp) {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  if (!out.empty() && !rest.empty() && rest.back() == '\\') out += '/';
  return out;
}

// Maps the drive-letter form to a system path.
ResolvedPath MapToSystem(const std::string& dos) {
  ResolvedPath result{0, "", dos};
  if (dos.size() >= 2 && dos[0] == '\\' && dos[1] == '\\') {
    result.error = kFileErrPathNotFound;  // network paths have no place on this system
    return result;
  }
  const size_t colon = dos.find(':');
  if (colon != std::string::npos && (colon != 1 || dos.find(':', 2) != std::string::npos)) {
    result.error = colon > 1 ? kFileErrInvalidDrive : kFileErrPathNotFound;
    return result;
  }
  std::string root;
  std::string_view rest = dos;
  if (colon == 1) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(dos[0])));
    root = letter >= 'A' && letter <= 'Z' ? DriveDirectory(letter - 'A') : "";
    rest.remove_prefix(2);
  } else if (!dos.empty() && dos[0] == '\\') {
    root = DriveDirectory(CurrentDrive());
  } else {
    // Relative to the working directory, which may be climbed out of as the path says.
    result.path = os::MatchCase(Components(rest, false), 0);
    if (result.path.empty()) result.path = ".";
    return result;
  }
  if (root.empty()) {
    result.error = kFileErrInvalidDrive;
    return result;
  }
  result.path = os::MatchCase(root + Components(rest, true), root.size());
  return result;
}

ResolvedPath Resolve(const std::string& joined) {
  if (joined.empty()) return {kFileErrFailed, "", ""};
  std::string path = joined;
  bool cut = false;
  if (!ExpandAssigns(&path, &cut) || cut) return {kFileErrPathNotFound, "", ""};
  return MapToSystem(PathToDos(path));
}

}  // namespace

std::string PathToDos(std::string_view input) {
  if (input.size() >= 2 && input[0] == '\\' && input[1] == '\\') return std::string(input);
  std::string out;
  State state = kStart;
  for (const char c : input) {
    const bool separator = IsSeparator(c);
    switch (state) {
      case kStart:
      case kAfterVolume:
        if (separator) {
          out += "..\\";
          state = kAfterParent;
        } else if (c == ':') {
          out += '\\';
          state = kAfterRoot;
        } else {
          out += c;
          state = state == kStart ? kFirst : kInside;
        }
        break;
      case kFirst:
        if (separator) {
          out += '\\';
          state = kAfterSeparator;
        } else if (c == ':') {
          out += ':';
          state = kAfterVolume;
        } else {
          out += c;
        }
        break;
      case kAfterRoot:
        if (separator) {
          out += "..\\";
          state = kAfterParent;
        } else if (c == ':') {
          out += '\\';
        } else {
          out += c;
          state = kInside;
        }
        break;
      case kAfterParent:
        if (separator) {
          out += "..\\";
        } else {
          out += c;
          if (c != ':') state = kInside;
        }
        break;
      case kAfterSeparator:
        if (separator) {
          state = StepUp(out);
        } else {
          out += c;
          if (c != ':') state = kInside;
        }
        break;
      case kInside:
        if (separator) {
          out += '\\';
          state = kAfterSeparator;
        } else {
          out += c;
        }
        break;
    }
  }
  return ResolveLabel(out);
}

bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) { return c == '/' || c == '\\' || c == ':'; });
}

ResolvedPath ResolvePath(const char* directory, const char* name) {
  // A name inside a directory stays inside it; a caller that means a path of its own passes
  // it without a directory.
  if (directory && *directory && name && *name && !IsPlainName(name)) return {kFileErrPathNotFound, "", ""};
  return Resolve(Join(directory, name));
}

ResolvedPath ResolvePath(const char* path) { return Resolve(path ? path : ""); }

}  // namespace yaro

using namespace yaro;

char* FilePathToDos(char* output, const char* input) {
  char* buffer = output ? output : const_cast<char*>(input);
  if (!buffer || !EnsureAttached()) return nullptr;
  const char* source = input ? input : output;
  std::string expanded(source, strnlen(source, kAssignTextMax));
  if (!ExpandAssigns(&expanded, nullptr)) return nullptr;
  const std::string converted = PathToDos(expanded);
  const size_t n = std::min<size_t>(converted.size(), kAssignTextMax);
  std::memmove(buffer, converted.data(), n);
  buffer[n] = '\0';
  return buffer;
}

int FilePathToSystem(char* output, size_t size, const char* path) {
  if (!output || size == 0) return kFileErrBufferSmall;
  if (!EnsureAttached()) return kFileErrFailed;
  const ResolvedPath resolved = ResolvePath(path);
  if (resolved.error) return resolved.error;
  if (resolved.path.size() >= size) return kFileErrBufferSmall;
  std::memcpy(output, resolved.path.c_str(), resolved.path.size() + 1);
  return 0;
}
