// Whole-file rewrites that never leave a half-written file: the new content goes to a
// temporary file beside the old one and is renamed over it. The runtime's rename keeps an
// existing target (as the platform's move call does), so the replacing rename is made here on
// the system paths the runtime resolves.
#include <cstdio>
#include <string>

#include "library/cart_text.h"
#include "yaro/file.h"
#include "yaro/memory.h"

namespace {

std::string SystemPath(const char* directory, const char* name) {
  std::string path = directory ? directory : "";
  if (!path.empty() && path.back() != ':' && path.back() != '/' && path.back() != '\\') path += '\\';
  path += name;
  char system_path[1024];
  return FilePathToSystem(system_path, sizeof system_path, path.c_str()) == 0 ? system_path : "";
}

}  // namespace

int FileWriteAtomic(const char* directory, const char* name, std::string_view content) {
  const std::string temporary = std::string(name) + ".tmp";
  _FILE* file = FileOpen(OWNER_TASK, directory, temporary.c_str(), FILEF_WRITE | FILEF_CREATE_ALWAYS | FILEF_WRITE_THROUGH);
  if (!file) return kFileErrFailed;
  const long written = FileWrite(file, content.data(), static_cast<long>(content.size()));
  FileClose(file);
  const std::string from = SystemPath(directory, temporary.c_str());
  const std::string to = SystemPath(directory, name);
  if (written != static_cast<long>(content.size()) || from.empty() || to.empty() ||
      std::rename(from.c_str(), to.c_str()) != 0) {
    FileDelete(directory, temporary.c_str());
    return written < 0 ? static_cast<int>(written) : kFileErrFailed;
  }
  return 0;
}
