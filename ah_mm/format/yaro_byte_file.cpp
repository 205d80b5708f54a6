// The runtime's files behind the byte-file interface, so that audio files are found through
// assigns, drive letters and media paths like every other file of the station.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <limits>

#include "ah_mm/byte_file.h"
#include "yaro_nt.h"

namespace ah_mm {

namespace {

class YaroFile final : public ByteFile {
 public:
  explicit YaroFile(_FILE* file) : file_(file) {}
  ~YaroFile() override { FileClose(file_); }
  YaroFile(const YaroFile&) = delete;
  YaroFile& operator=(const YaroFile&) = delete;

  // Empty transfers are answered here: the runtime takes a missing area as a request for
  // the file's own buffer.
  int64_t Read(std::span<uint8_t> out) override {
    if (out.empty()) return 0;
    const long n = FileRead(file_, out.data(), Count(out.size()));
    return n < 0 ? -1 : n;
  }

  int64_t Write(std::span<const uint8_t> in) override {
    if (in.empty()) return 0;
    const long n = FileWrite(file_, in.data(), Count(in.size()));
    return n < 0 || static_cast<size_t>(n) != in.size() ? -1 : n;
  }

  bool Seek(int64_t position) override {
    return position >= 0 && FileSeek(file_, position, FILE_SEEK_START) == 0;
  }

  int64_t Position() override { return FilePos(file_); }

  int64_t Size() override {
    const int64_t size = FileSize(file_);
    return size < 0 ? -1 : size;
  }

 private:
  static long Count(size_t size) {
    return static_cast<long>(std::min<size_t>(size, std::numeric_limits<long>::max()));
  }

  _FILE* file_;
};

// The directory a YARO directory path names, with every link resolved; empty when it has none.
std::string RealDirectory(const std::string& directory) {
  char system_path[PATH_MAX];
  char real[PATH_MAX];
  if (FilePathToSystem(system_path, sizeof system_path, directory.c_str()) != 0) return {};
  return realpath(system_path, real) ? std::string(real) : std::string();
}

bool PathInside(std::string_view path, const std::string& real_directory) {
  if (real_directory == "/") return path.starts_with('/');
  return path.size() > real_directory.size() + 1 && path.starts_with(real_directory) &&
         path[real_directory.size()] == '/';
}

// Whether the file open on the descriptor is one that lies inside the real directory.
bool OpenedInside(int descriptor, const std::string& real_directory) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  char target[PATH_MAX];
  const ssize_t length = readlink(link, target, sizeof target - 1);
  return length > 0 && PathInside(std::string_view(target, static_cast<size_t>(length)), real_directory);
}

// Whether a write to the name beside the directory stays inside it: a symbolic link in the
// name's place must lead to a file inside, or the open would create or cut one outside.
bool WriteStaysInside(const std::string& name, const std::string& real_directory) {
  const std::string path = real_directory + (real_directory == "/" ? "" : "/") + name;
  struct stat facts {};
  if (lstat(path.c_str(), &facts) != 0 || !S_ISLNK(facts.st_mode)) return true;
  char real[PATH_MAX];
  return realpath(path.c_str(), real) && PathInside(real, real_directory);
}

}  // namespace

std::unique_ptr<ByteFile> ByteFileOpen(const std::string& directory, const std::string& name, int flags) {
  uint32_t file_flags = FILEF_READ;
  if (flags & kByteFileWrite) {
    // A recording may be watched (waveform overview, playback) while it grows.
    file_flags |= FILEF_WRITE | FILEF_SHARE_READ |
                  ((flags & kByteFileTruncate) ? FILEF_CREATE_ALWAYS : FILEF_OPEN_ALWAYS);
  } else {
    file_flags |= FILEF_SHARE_ALL;
  }
  // An empty name beside a directory would open the directory itself.
  if (name.empty()) return nullptr;
  // A full path beginning with '/' is taken from the root of the current drive (the system's
  // root unless the station maps it elsewhere), as the handler has always taken it.
  const std::string own_path = directory.empty() && name.front() == '/' ? ":" + name : name;
  // The handler's files are shared by its tasks, so no task owns them. The runtime's open never
  // waits for the other end of a pipe; what was opened is then checked, not the name, so a pipe
  // put in a file's place meanwhile is refused too: reading one would wait for its writer, and
  // the handler's requests and feeder with it.
  // A name beside a directory (a medium's folder) is a file of that folder: a symbolic link
  // there that leads out of it, to another station's audio or any file of the machine, is
  // refused as a missing file would be.
  const std::string real_directory = directory.empty() ? std::string() : RealDirectory(directory);
  if (!directory.empty() && real_directory.empty()) return nullptr;
  if ((flags & kByteFileWrite) && !real_directory.empty() && !WriteStaysInside(name, real_directory))
    return nullptr;
  _FILE* file = FileOpen(OWNER_NONE, directory.empty() ? nullptr : directory.c_str(), own_path.c_str(), file_flags);
  if (!file) return nullptr;
  struct stat info {};
  if (fstat(file->system_handle, &info) != 0 || !S_ISREG(info.st_mode) ||
      (!real_directory.empty() && !OpenedInside(file->system_handle, real_directory))) {
    FileClose(file);
    return nullptr;
  }
  return std::make_unique<YaroFile>(file);
}

std::string ByteFileSystemPath(const std::string& path) {
  char system_path[PATH_MAX];
  const std::string own_path = !path.empty() && path.front() == '/' ? ":" + path : path;
  return FilePathToSystem(system_path, sizeof system_path, own_path.c_str()) == 0 ? system_path : std::string();
}

}  // namespace ah_mm
