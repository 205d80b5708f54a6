// Shared pieces of the file API: paths, drives, errors and stamps.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/file_io.h"
#include "os/registry.h"
#include "yaro/file.h"

namespace yaro {

// Expands the assigns at the start of path until none is left. False on an assign loop;
// sets cut when an expansion had to be cut to the 255 characters of a YARO path.
bool ExpandAssigns(std::string* path, bool* cut);

// The YARO path conversion, without a length limit.
std::string PathToDos(std::string_view input);

// Drive table (letters as indexes, 0 = A).
std::string DriveDirectory(int drive);  // "" when the drive is not mapped
std::string DriveLabel(int drive);
int CurrentDrive();
int DriveByLabel(std::string_view label);  // C to Z, then A and B; -1 when none
bool DriveSetLabel(int drive, const char* label);
// Replaces the drive table with the [Drives] values of the registry. C: is '/' and the current
// drive unless the registry says otherwise. Called with the public-memory lock held.
void DrivesLoad(const std::vector<os::RegistryValue>& values);

// The system path of a directory and name: joined, expanded, converted and mapped through the
// drive table. A name given with a non-empty directory must be a plain name inside it.
struct ResolvedPath {
  int error;  // 0, or a file API error code
  std::string path;
  std::string yaro;  // the converted YARO form ("C:\x\y")
};
ResolvedPath ResolvePath(const char* directory, const char* name);
// The same for a single YARO path.
ResolvedPath ResolvePath(const char* path);

// True when name is a single plain component: not empty, no separator or colon, not "." or "..".
bool IsPlainName(std::string_view name);

// Error code of an errno value (FileErrorOS2Convert with the system's numbering).
inline int ErrorOf(int negative_errno) { return FileErrorOS2Convert(-negative_errno); }

FileStamp StampOf(os::Time time);

// Fills a volume record for a drive (-1 = the current drive, recorded as drive 0), reading the
// file system that holds `where` (the drive's directory when empty). Returns 0, -1, or the
// system error when the volume cannot be read.
int FillVolume(int drive, const std::string& where, VolumeInfo* record, uint32_t flags);

// Reads and writes of an open file that report -errno (FileDB needs the system error).
long FileReadSystem(_FILE* file, void* data, long count);
long FileWriteSystem(_FILE* file, const void* data, long count);
int64_t FileSeekSystem(_FILE* file, int64_t position);

}  // namespace yaro
