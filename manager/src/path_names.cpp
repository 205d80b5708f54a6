// Fields of a new cart taken from the path of its audio file.
#include <array>
#include <vector>

#include "manager/library.h"

namespace manager {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Only leading spaces are removed; trailing ones stay in the field.
std::string Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return CartText(text);
}

struct Marker {
  const char* text;
  std::string PathNames::*field;
};
const std::array<Marker, 5> kMarkers = {{{"{TL}", &PathNames::title},
                                         {"{AR}", &PathNames::artist},
                                         {"{AL}", &PathNames::album},
                                         {"{ID}", &PathNames::cart_id},
                                         {"{GN}", &PathNames::genre}}};

const Marker* MarkerAt(std::string_view path, size_t at) {
  for (const Marker& m : kMarkers)
    if (path.substr(at, 4) == m.text) return &m;
  return nullptr;
}

}  // namespace

// A dot counts as the extension only after the start of the file name, so a dot in a folder name,
// or a name such as ".wav", is kept.
PathNames NamesFromPath(const std::string& relative_path) {
  std::string_view path = relative_path;
  // The extension of the file name is no part of any field.
  size_t name_start = path.size();
  while (name_start > 0 && !IsSeparator(path[name_start - 1])) --name_start;
  if (const size_t dot = path.rfind('.'); dot != std::string_view::npos && dot > name_start) path = path.substr(0, dot);

  PathNames names;
  bool any_marker = false;
  // Each marker's value runs to the next separator, the next marker or the end, so
  // "{AR}Band/{TL}Song.mp3" gives artist Band and title Song; text outside markers is dropped, and
  // setting at to end-1 resumes the scan at end.
  for (size_t at = 0; at < path.size(); ++at) {
    const Marker* marker = MarkerAt(path, at);
    if (!marker) continue;
    any_marker = true;
    size_t end = at + 4;
    while (end < path.size() && !IsSeparator(path[end]) && !MarkerAt(path, end)) ++end;
    names.*(marker->field) = Trimmed(path.substr(at + 4, end - at - 4));
    at = end - 1;
  }
  if (any_marker) return names;

  // Without markers the path splits on separators, dropping empty parts: the first part is the
  // artist when there are two or more, the second the album when there are three or more, and the
  // last the title.
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at = 0; at <= path.size(); ++at) {
    if (at < path.size() && !IsSeparator(path[at])) continue;
    if (at > start) parts.push_back(path.substr(start, at - start));
    start = at + 1;
  }
  if (parts.empty()) return names;
  const std::string_view file = parts.back();
  if (parts.size() >= 2) names.artist = Trimmed(parts[0]);
  if (parts.size() >= 3) names.album = Trimmed(parts[1]);
  names.title = Trimmed(file);
  // A dash in the file name overrides both: "Jazz/Live/Band-Song.wav" gives artist Band, album
  // Live and title Song.
  if (const size_t dash = file.find('-'); dash != std::string_view::npos) {
    names.artist = Trimmed(file.substr(0, dash));
    names.title = Trimmed(file.substr(dash + 1));
  }
  return names;
}

}  // namespace manager
