// A directory of a test's own under $TMPDIR (else /tmp), removed with everything in it when the
// test is done, and the registry file that points a station's assigns into it.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

class TempDir {
 public:
  // Makes a new directory named after the prefix ("sv-test" gives /tmp/sv-test-XXXXXX) in the
  // parent ($TMPDIR, else /tmp, when empty); aborts the process when none can be made, as no
  // test could run.
  explicit TempDir(std::string_view prefix, const std::filesystem::path& parent = {});
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }
  // Writes a file below the directory, making its folders; the text is written as it stands.
  void Write(const std::string& relative, std::string_view text) const;
  // A file's whole content; empty when it cannot be read.
  std::string Read(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

// A file's whole content; empty when it cannot be read.
std::string FileText(const std::filesystem::path& path);

// The runtime's path of a directory of the system: drive C: is the root, so /tmp/x is C::tmp/x.
std::string YaroPath(const std::filesystem::path& path);

// Writes the registry file with the given text, points YARO_REGISTRY at it and has the runtime
// load it; false when the runtime refuses it.
bool RegistryUse(const std::filesystem::path& file, std::string_view text);

}  // namespace testsupport
