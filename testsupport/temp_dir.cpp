/*
 * Implements the test directory and file helpers: TempDir makes a unique directory with mkdtemp
 * and removes its tree when destroyed, Write and Read work below its path, and RegistryUse points
 * the runtime's registry at a written file.
 */
#include "testsupport/temp_dir.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "yaro_nt.h"

namespace testsupport {

TempDir::TempDir(std::string_view prefix, const std::filesystem::path& parent) {
  const char* tmp = std::getenv("TMPDIR");
  // A given parent wins over TMPDIR; an empty TMPDIR counts as unset.
  const std::string base = !parent.empty() ? parent.string() : tmp && *tmp ? tmp : "/tmp";
  std::string pattern = base + "/" + std::string(prefix) + "-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, hence pattern.data().
  if (!mkdtemp(pattern.data())) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& relative, std::string_view text) const {
  const std::filesystem::path file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string TempDir::Read(const std::string& relative) const { return FileText(path_ / relative); }

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Drops the leading "/" of an absolute path: /tmp/x gives "C::tmp/x".
std::string YaroPath(const std::filesystem::path& path) { return "C::" + path.string().substr(1); }

bool RegistryUse(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  // Overwrite 1 lets a later call switch the registry to another file.
  if (setenv("YARO_REGISTRY", file.c_str(), 1) != 0) return false;
  return FileRegistryLoad() >= 0;
}

}  // namespace testsupport
