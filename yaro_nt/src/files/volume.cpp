// Volume information: drive letters and labels from the drive table, the rest from the file
// system that holds the drive's directory.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "anchor.h"
#include "files/files_internal.h"
#include "yaro/file.h"

namespace yaro {
namespace {

// Sector size reported whenever the file system's block is at least this large; smaller blocks are
// reported as their own size. For example, a 4096-byte block gives 512 bytes per sector and 8
// sectors per cluster.
constexpr uint32_t kBytesPerSector = 512;
// FillVolume reports both flags for every file system, whatever the file system itself does.
constexpr uint32_t kCaseSensitiveSearch = 0x1, kCasePreservedNames = 0x2;

// Saturates instead of wrapping, so that a count of 2^33 blocks is reported as 4294967295 rather
// than 0.
uint32_t Clamp32(uint64_t value) { return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value); }

// The nearest existing directory at or above path, for asking about its file system.
std::string ExistingAncestor(std::string path) {
  // Each pass drops the last component. The search starts one character before the end so that a
  // trailing slash is skipped: "/a/b/" and "/a/b" both become "/a/".
  while (!path.empty() && !os::IsDirectory(path)) {
    const size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
    path = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  }
  // A relative name with no slash, or a path whose prefixes all fail, ends empty and becomes ".".
  return path.empty() ? "." : path;
}

// The drive a text names: "" the current one (-1), "X" or "X:" a letter, "LABEL:" a label.
// Returns -2 for a bad letter and -3 for an unknown label.
int DriveOfText(const char* text) {
  // A null or empty text names the current drive.
  if (!text || !*text) return -1;
  std::string_view name(text);
  const size_t colon = name.find(':');
  // Only the part before the first colon is kept: "c:" gives "c", and "DATA:" gives "DATA".
  if (colon != std::string_view::npos) name = name.substr(0, colon);
  // A name of two or more characters is looked up as a label only when a colon was present; "AB"
  // with no colon falls through and is rejected as a bad letter.
  if (name.size() > 1 && colon != std::string_view::npos) {
    const int drive = DriveByLabel(name);
    return drive >= 0 ? drive : -3;
  }
  // A single letter in either case maps from A as 0: "c" gives 2.
  if (name.size() != 1 || !std::isalpha(static_cast<unsigned char>(name[0]))) return -2;
  return std::toupper(static_cast<unsigned char>(name[0])) - 'A';
}

}  // namespace

int FillVolume(int drive, const std::string& where, VolumeInfo* record, uint32_t flags) {
  // A negative drive selects the current drive for the lookups, but record->drive is then reported
  // as 0. Any other drive is reported one-based, so index 2 becomes 3.
  const int index = drive < 0 ? CurrentDrive() : drive;
  const std::string directory = DriveDirectory(index);
  // A drive with no directory fails before the record is touched.
  if (directory.empty()) return kFileErrFailed;
  // Zeroing the record means fields that the requested groups do not fill read as 0.
  std::memset(record, 0, sizeof *record);
  record->valid = VOLINFO_DRIVE;
  record->drive = static_cast<uint16_t>(drive < 0 ? 0 : drive + 1);
  // Index 2 gives "C:\".
  std::snprintf(record->root, sizeof record->root, "%c:\\", 'A' + index);
  record->one = 1;
  // When only the drive fields are asked for, the file system is never queried.
  if (!(flags & (VOLINFO_VOLUME | VOLINFO_SPACE | VOLINFO_FREE_BYTES))) return 0;
  os::Volume volume{};
  // A given path is measured in place of the drive's directory. The walk up to an existing
  // directory lets a path that does not exist yet still report the file system that would hold it.
  // One query serves both groups below.
  const int error = os::VolumeOf(ExistingAncestor(where.empty() ? directory : where), &volume);
  if (flags & VOLINFO_VOLUME) {
    // The volume group returns the query's error negated; it is checked first, so it wins when
    // both groups are requested.
    if (error) return -error;
    // The label comes from the drive table, not from the file system.
    std::snprintf(record->label, sizeof record->label, "%s", DriveLabel(index).c_str());
    record->serial = volume.serial;
    record->file_system_flags = kCaseSensitiveSearch | kCasePreservedNames;
    // Copied as a fixed-size block, not as a string, so its termination is whatever the source
    // array holds.
    std::memcpy(record->file_system, volume.file_system, sizeof record->file_system);
    record->max_component = volume.max_component;
    record->valid |= VOLINFO_VOLUME;
  }
  if (flags & (VOLINFO_SPACE | VOLINFO_FREE_BYTES)) {
    if (error) return kFileErrFailed;
    // A reported block size of 0 is treated as one 512-byte sector.
    const uint64_t block = volume.block_size ? volume.block_size : kBytesPerSector;
    record->bytes_per_sector = block < kBytesPerSector ? static_cast<uint32_t>(block) : kBytesPerSector;
    record->sectors_per_cluster = Clamp32(block / record->bytes_per_sector);
    record->total_clusters = Clamp32(volume.total_blocks);
    record->free_clusters = Clamp32(volume.free_blocks);
    // Taking the smaller of free and total keeps used at 0 instead of wrapping when the free count
    // exceeds the total.
    record->used_clusters = record->total_clusters - std::min(record->free_clusters, record->total_clusters);
    // The product is formed in 64 bits before clamping. For example, 8 sectors per cluster times
    // 1,000,000,000 clusters saturates at UINT32_MAX.
    record->sectors_times_clusters = Clamp32(uint64_t{record->sectors_per_cluster} * record->total_clusters);
    if (flags & VOLINFO_SPACE) record->valid |= VOLINFO_SPACE;
    if (flags & VOLINFO_FREE_BYTES) {
      // Uses the unclamped block size and free-block count, so the figure is not limited by the
      // 32-bit cluster fields.
      record->free_bytes = block * volume.free_blocks;
      record->valid |= VOLINFO_FREE_BYTES;
    }
  }
  return 0;
}

}  // namespace yaro

using namespace yaro;

// Returns 0 on success, unlike FileGetSysInfo, which returns the valid bits. The current drive
// (-1) passes straight through to FillVolume.
int FileQuerySysInfo(const char* drive, VolumeInfo* record, uint32_t flags) {
  if (!record || !EnsureAttached()) return kFileErrFailed;
  const int index = DriveOfText(drive);
  if (index == -3) return kFileErrInvalidDrive;
  if (index == -2) return kFileErrFailed;
  return FillVolume(index, "", record, flags);
}

int FileGetSysInfo(const char* path, VolumeInfo* record, uint32_t flags) {
  // A null path or record returns 0, not an error code.
  if (!path || !record) return 0;
  if (!EnsureAttached()) return kFileErrFailed;
  const ResolvedPath resolved = ResolvePath(path);
  if (resolved.error) return kFileErrFailed;
  const std::string& dos = resolved.yaro;
  // The drive letter is read from the resolved drive form; without an "X:" prefix the current
  // drive is used.
  const int drive = dos.size() >= 2 && dos[1] == ':' ? std::toupper(static_cast<unsigned char>(dos[0])) - 'A' : -1;
  // The file system that holds the path itself: a mount below the drive's directory counts.
  const std::string where = resolved.path[0] == '/' ? resolved.path : os::WorkingDirectory() + resolved.path;
  // Every FillVolume failure, including a negated query error, is collapsed into kFileErrFailed.
  // Success returns the bits saying which groups were filled.
  return FillVolume(drive, where, record, flags) == 0 ? static_cast<int>(record->valid) : kFileErrFailed;
}

int FileSetSysInfo(const char* drive, const VolumeInfo* record) {
  if (!record || !EnsureAttached()) return kFileErrFailed;
  // Both a null and an empty text select the current drive.
  const int index = drive ? DriveOfText(drive) : -1;
  if (index < -1) return kFileErrFailed;
  char label[sizeof record->label];
  // Copies at most sizeof label - 1 characters, so the caller's label need not be terminated.
  std::snprintf(label, sizeof label, "%.*s", static_cast<int>(sizeof label - 1), record->label);
  return DriveSetLabel(index < 0 ? CurrentDrive() : index, label) ? 0 : kFileErrFailed;
}
