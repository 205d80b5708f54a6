// Memory files and system files behind the byte-file interface.
#include "ah_mm/byte_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ah_mm {

int64_t MemoryFile::Read(std::span<uint8_t> out) {
  const int64_t available = std::max<int64_t>(0, Size() - position_);
  const auto count = static_cast<size_t>(std::min<int64_t>(available, static_cast<int64_t>(out.size())));
  std::copy_n(bytes_.begin() + position_, count, out.begin());
  position_ += static_cast<int64_t>(count);
  return static_cast<int64_t>(count);
}

int64_t MemoryFile::Write(std::span<const uint8_t> in) {
  const auto end = static_cast<size_t>(position_) + in.size();
  if (end > bytes_.size()) bytes_.resize(end);
  std::copy(in.begin(), in.end(), bytes_.begin() + position_);
  position_ = static_cast<int64_t>(end);
  return static_cast<int64_t>(in.size());
}

bool MemoryFile::Seek(int64_t position) {
  if (position < 0) return false;
  position_ = position;
  return true;
}

namespace {

class SystemFile final : public ByteFile {
 public:
  explicit SystemFile(int fd) : fd_(fd) {}
  ~SystemFile() override { ::close(fd_); }
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;

  int64_t Read(std::span<uint8_t> out) override {
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::read(fd_, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
  }

  int64_t Write(std::span<const uint8_t> in) override {
    size_t done = 0;
    while (done < in.size()) {
      const ssize_t n = ::write(fd_, in.data() + done, in.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
  }

  bool Seek(int64_t position) override {
    return position >= 0 && ::lseek(fd_, position, SEEK_SET) == position;
  }

  int64_t Position() override { return ::lseek(fd_, 0, SEEK_CUR); }

  int64_t Size() override {
    struct stat st;
    return ::fstat(fd_, &st) == 0 ? st.st_size : -1;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<ByteFile> ByteFileOpen(const std::string& path, int flags) {
  int os_flags = O_CLOEXEC;
  if (flags & kByteFileWrite) {
    os_flags |= O_RDWR | O_CREAT;
    if (flags & kByteFileTruncate) os_flags |= O_TRUNC;
  } else {
    os_flags |= O_RDONLY;
  }
  const int fd = ::open(path.c_str(), os_flags, 0644);
  if (fd < 0) return nullptr;
  return std::make_unique<SystemFile>(fd);
}

}  // namespace ah_mm
