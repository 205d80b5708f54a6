// File information ("locks"): whether a file exists, its size, attributes and stamps.
#include "anchor.h"
#include "files/files_internal.h"
#include "yaro/file.h"
#include "yaro/memory.h"

using namespace yaro;

_FILELOCK* FileLock(const char* directory, const char* name) {
  if (!EnsureAttached()) return nullptr;
  const ResolvedPath resolved = ResolvePath(directory, name);
  std::string dos = resolved.yaro;
  // A trailing backslash is dropped, so "C:" and "C:\" both name the volume. A label no drive
  // resolved, such as "WORK:", stays longer than two characters and fails.
  if (!dos.empty() && dos.back() == '\\') dos.pop_back();
  const bool volume = !dos.empty() && dos.back() == ':';
  if (volume && dos.size() != 2) return nullptr;  // a label no drive carries
  // A path error only matters for files, because volumes are found by their letter alone.
  if (!volume && resolved.error) return nullptr;
  os::Entry entry;
  if (!volume && os::Stat(resolved.path, &entry) != 0) return nullptr;
  auto* record = static_cast<_FILELOCK*>(MemAlloc(OWNER_NONE, 0, sizeof(_FILELOCK), MEMF_LOCAL | MEMF_CLEAR));
  if (!record) return nullptr;
  record->kind = kFileKindLock;
  if (volume) {
    record->is_volume = 1;
    // The letter maps to a drive index, for example 'c' to 2.
    const int drive = std::toupper(static_cast<unsigned char>(dos[0])) - 'A';
    if (drive < 0 || drive >= kDriveCount ||
        FillVolume(drive, "", &record->volume, VOLINFO_VOLUME | VOLINFO_SPACE | VOLINFO_FREE_BYTES) != 0) {
      MemFree(record);
      return nullptr;
    }
    record->volume.root[2] = '\0';  // "X:"
    return record;
  }
  FileInfo& info = record->file;
  info.creation = StampOf(entry.creation);
  info.last_access = StampOf(entry.access);
  info.last_write = StampOf(entry.write);
  // The size is split into 32-bit halves, each stored twice. 5 GiB (0x140000000) gives high 1 and
  // low 0x40000000.
  const auto size = static_cast<uint64_t>(entry.size);
  info.size_low = info.size_low_again = static_cast<uint32_t>(size);
  info.size_high = info.size_high_again = static_cast<uint32_t>(size >> 32);
  if (entry.read_only) info.attributes |= FILEATTR_READONLY;
  if (entry.directory) info.attributes |= FILEATTR_DIRECTORY;
  // These are the same rules as directory scans, but with no hidden bit for dot names.
  if (!entry.directory && !entry.regular) info.attributes |= FILEATTR_SYSTEM;
  return record;
}

int FileUnLock(_FILELOCK* record) {
  // Only lock records are freed; any other kind is refused.
  if (!record || record->kind != kFileKindLock) return kFileErrFailed;
  MemFree(record);
  return 0;
}
