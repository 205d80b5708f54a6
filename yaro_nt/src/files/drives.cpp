// The drive table: the directory each drive letter stands for, volume labels, the current
// drive. Kept in the anchor so that every process sees the same table; persisted in the
// registry under [Drives] as "<letter> <directory> <label>" and "Current <letter>".
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "anchor.h"
#include "files/files_internal.h"

namespace yaro {
namespace {

// Registry key whose values hold the drive table; DrivesLoad reads only values under it and
// DriveSetLabel writes only under it.
constexpr const char* kDriveKey = "Drives";
constexpr const char* kCurrentValue = "Current";
// Drives are indexed from A as 0, as LetterIndex computes, so 2 is C; it is the default current
// drive and the only drive mapped before registry values are applied.
constexpr int kDriveC = 2;

DriveTable& Table() { return TheAnchor()->drive_table; }

// Accepts exactly one alphabetic character, in either case, and yields its index, so "c" and "C"
// both give 'C' - 'A' = 2; anything longer, such as "Current", gives -1.
int LetterIndex(std::string_view text) {
  if (text.size() != 1 || !std::isalpha(static_cast<unsigned char>(text[0]))) return -1;
  return std::toupper(static_cast<unsigned char>(text[0])) - 'A';
}

// Leaves the entry untouched when the directory is empty, not absolute or too long; the length
// limit keeps room for the appended slash and the terminator, so "/home/x" is stored as
// "/home/x/", while the label is cut to fit.
void SetEntry(DriveEntry& entry, const std::string& directory, const std::string& label) {
  std::string path = directory;
  if (path.empty() || path.size() >= sizeof entry.path - 1 || path[0] != '/') return;
  if (path.back() != '/') path += '/';
  std::snprintf(entry.path, sizeof entry.path, "%s", path.c_str());
  std::snprintf(entry.label, sizeof entry.label, "%s", label.c_str());
}

}  // namespace

void DrivesLoad(const std::vector<os::RegistryValue>& values) {
  DriveTable& table = Table();
  // Letters with no value keep an empty path, which DriveByLabel and DriveSetLabel take as an
  // unmapped drive.
  std::memset(&table, 0, sizeof table);
  table.current = kDriveC;
  // This default is applied before the registry values, so a "C" value read later replaces it.
  SetEntry(table.drives[kDriveC], "/", "");
  for (const os::RegistryValue& value : values) {
    if (value.key != kDriveKey || value.strings.empty()) continue;
    if (value.name == kCurrentValue) {
      // An invalid letter in the Current value leaves the previous current drive.
      if (const int drive = LetterIndex(value.strings[0]); drive >= 0) table.current = static_cast<uint32_t>(drive);
    } else if (const int drive = LetterIndex(value.name); drive >= 0) {
      // A drive value without a second string gets an empty label.
      SetEntry(table.drives[drive], value.strings[0], value.strings.size() > 1 ? value.strings[1] : "");
    }
  }
}

std::string DriveDirectory(int drive) {
  // Out of range and unmapped drives both yield an empty string.
  if (drive < 0 || drive >= kDriveCount || !EnsureAttached()) return "";
  return Table().drives[drive].path;
}

std::string DriveLabel(int drive) {
  if (drive < 0 || drive >= kDriveCount || !EnsureAttached()) return "";
  return Table().drives[drive].label;
}

// The modulo keeps a stored index inside the table; C is returned when the anchor cannot be
// attached.
int CurrentDrive() { return EnsureAttached() ? static_cast<int>(Table().current % kDriveCount) : kDriveC; }

int DriveByLabel(std::string_view label) {
  if (label.empty() || !EnsureAttached()) return -1;
  for (int i = 0; i < kDriveCount; ++i) {
    const int drive = (i + kDriveC) % kDriveCount;  // C to Z, then A and B
    const DriveEntry& entry = Table().drives[drive];
    // Checking the length first stops a label that only begins with the wanted text from matching;
    // the match ignores case, and the first drive in the search order wins when labels repeat.
    if (entry.path[0] && std::strlen(entry.label) == label.size() &&
        strncasecmp(entry.label, label.data(), label.size()) == 0)
      return drive;
  }
  return -1;
}

bool DriveSetLabel(int drive, const char* label) {
  if (drive < 0 || drive >= kDriveCount || !label || !EnsureAttached()) return false;
  DriveEntry& entry = Table().drives[drive];
  std::string directory;
  {
    PoolGuard guard;
    // The path is tested under the guard, so the label is only set on a mapped drive.
    if (!entry.path[0]) return false;
    std::snprintf(entry.label, sizeof entry.label, "%s", label);
    directory = entry.path;
  }
  const std::string letter(1, static_cast<char>('A' + drive));
  // The registry receives the label as stored, already cut to the field's size.
  const std::string stored = entry.label;
  // The first value under the key whose name is this letter, in any case, is overwritten; without
  // one a new value is appended at the end of the list.
  return os::RegistryUpdate([&](std::vector<os::RegistryValue>& values) {
    for (os::RegistryValue& value : values) {
      if (value.key == kDriveKey && strcasecmp(value.name.c_str(), letter.c_str()) == 0) {
        value.strings = {directory, stored};
        return true;
      }
    }
    values.push_back({kDriveKey, letter, {directory, stored}});
    return true;
  });
}

}  // namespace yaro
