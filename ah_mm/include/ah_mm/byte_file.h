// The handler's view of an open file: a position, reads, writes and a size. Audio files are
// read and written only through this, so the file layer underneath can be exchanged.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ah_mm {

class ByteFile {
 public:
  virtual ~ByteFile() = default;
  // Bytes read at the current position (0 at the end), or −1 on failure.
  virtual int64_t Read(std::span<uint8_t> out) = 0;
  // Bytes written at the current position, or −1 on failure.
  virtual int64_t Write(std::span<const uint8_t> in) = 0;
  // Moves to an absolute position; false when that is not possible.
  virtual bool Seek(int64_t position) = 0;
  virtual int64_t Position() = 0;
  // Size in bytes, or −1 on failure.
  virtual int64_t Size() = 0;
};

// A file held in memory; writes past the end grow it.
class MemoryFile final : public ByteFile {
 public:
  explicit MemoryFile(std::vector<uint8_t> bytes = {}) : bytes_(std::move(bytes)) {}
  int64_t Read(std::span<uint8_t> out) override;
  int64_t Write(std::span<const uint8_t> in) override;
  bool Seek(int64_t position) override;
  int64_t Position() override { return position_; }
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int64_t position_ = 0;
};

// Opening through the runtime's files. Given a directory (a media path or an assign such as
// "CART_INFO:audio\\"), `name` must be a plain file name inside it; without one, `name` is a
// full path of the caller's own ("C::srv\\radio\\x.mp2", "CART_INFO:x.wav", ...).
// Beside a directory, the file opened must lie inside it once links are followed: a symbolic
// link that leads out of it is refused (null), and a write never goes through one.
constexpr int kByteFileRead = 0x01;
constexpr int kByteFileWrite = 0x02;     // read and write; created when missing
constexpr int kByteFileTruncate = 0x04;  // with kByteFileWrite: start empty

std::unique_ptr<ByteFile> ByteFileOpen(const std::string& directory, const std::string& name, int flags);
// Where a full path lies on this system, for libraries that open files by path themselves;
// empty when the path leads nowhere.
std::string ByteFileSystemPath(const std::string& path);

}  // namespace ah_mm
