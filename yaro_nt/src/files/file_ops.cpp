// Deleting, renaming and creating directories.
#include <cerrno>

#include "anchor.h"
#include "files/files_internal.h"
#include "yaro/file.h"

using namespace yaro;

namespace {

// A missing file whose directory is missing too is a missing path.
int MissingError(const std::string& path) {
  // "a" gives ".", "/a" gives "/", and "/x/y" gives "/x"; kFileErrNotFound is returned only when
  // that directory exists.
  const size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return os::IsDirectory(directory) ? kFileErrNotFound : kFileErrPathNotFound;
}

}  // namespace

int FileDelete(const char* directory, const char* name) {
  if (!EnsureAttached()) return kFileErrFailed;
  const ResolvedPath resolved = ResolvePath(directory, name);
  // Resolution and unlink failures both collapse to kFileErrFailed.
  if (resolved.error || os::Unlink(resolved.path) != 0) return kFileErrFailed;
  return 0;
}

int FileRename(const char* new_directory, const char* new_name, const char* old_directory, const char* old_name) {
  if (!EnsureAttached()) return kFileErrFailed;
  // The destination is resolved first, and resolution errors are returned as they are.
  const ResolvedPath to = ResolvePath(new_directory, new_name);
  if (to.error) return to.error;
  const ResolvedPath from = ResolvePath(old_directory, old_name);
  if (from.error) return from.error;
  const int result = os::Rename(from.path, to.path);
  if (result == -ENOENT) return MissingError(from.path);
  return ErrorOf(result);
}

int FileReplace(const char* directory, const char* name, const void* data, long size) {
  if (!EnsureAttached() || size < 0 || (size > 0 && !data)) return kFileErrFailed;
  const ResolvedPath resolved = ResolvePath(directory, name);
  if (resolved.error) return resolved.error;
  // A size of 0 allows null data; the file is written with mode 0644.
  const int result = os::ReplaceFile(resolved.path, data, static_cast<size_t>(size), 0644);
  if (result == -ENOENT) return MissingError(resolved.path);
  return ErrorOf(result);
}

// Returns 1 or 0, not file error codes.
int FileDirCreate(const char* path) {
  if (!EnsureAttached()) return 0;
  const ResolvedPath resolved = ResolvePath(path);
  if (resolved.error) return 0;
  const std::string& target = resolved.path;
  // Every directory up to the last separator; a last component without one is a file name.
  for (size_t slash = target.find('/', 1); slash != std::string::npos; slash = target.find('/', slash + 1)) {
    const std::string directory = target.substr(0, slash);
    // Checking again after a failed create accepts a directory made at the same moment by someone
    // else.
    if (!os::IsDirectory(directory) && os::MakeDirectory(directory) != 0 && !os::IsDirectory(directory)) return 0;
  }
  return 1;
}

int FileWriteCut(long writes, int torn) {
  // Any nonzero torn becomes true; the call always reports 0.
  os::WriteCutSet(writes, torn != 0);
  return 0;
}
