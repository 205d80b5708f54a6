// YARO paths as the file requester splits and walks them: a volume (an assign "NAME:", a drive
// "C:" written "C::dir", or a volume label), a directory and a file name.
#pragma once
#include <string>
#include <string_view>

namespace yaro::req {

struct SplitPath {
  std::string volume;     // up to and including the first colon, when something precedes it
  std::string directory;  // after the volume, up to and including the last separator or colon
  std::string name;       // the rest
};

SplitPath Split(std::string_view path);
// The directory of a path: up to its last separator or colon ("" when it has none).
std::string DirectoryOf(std::string_view path);
// The parent of volume + directory as a new volume and directory. At the top of an assign the
// walk continues on the drive the assign leads to; at a drive's root it stays there.
SplitPath Parent(const SplitPath& where);
// Whether a name typed by the operator may become a file, folder or assign name: 1 to 255
// printable characters, no separator or colon, not "." or "..".
bool IsPlainName(std::string_view name);
// The text as it can be shown: control bytes become '?'.
std::string Printable(std::string_view text);

}  // namespace yaro::req
