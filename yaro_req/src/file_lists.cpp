// Building the device and file lists of the file requester.
#include "file_lists.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "file_paths.h"
#include "yaro/file.h"

namespace yaro::req {
namespace {

// An assign name holds at most 31 characters, counting its closing colon.
constexpr int kAssignNameMax = 31;
// A volume label longer than 30 characters is not listed.
constexpr int kLabelMax = 30;

// Copies at most limit bytes and always terminates; the default limit keeps the terminator inside
// the text array.
void SetText(ReqFileEntry& entry, std::string_view text, size_t limit = sizeof(ReqFileEntry::text) - 1) {
  const size_t length = std::min(text.size(), limit);
  std::memcpy(entry.text, text.data(), length);
  entry.text[length] = '\0';
}

// Appends an entry cleared of anything left from an earlier build; returns false once capacity is
// reached, which callers use to stop.
bool Add(ReqFileEntry* entries, int capacity, int& count, uint32_t flags, std::string_view text) {
  if (count >= capacity) return false;
  ReqFileEntry& entry = entries[count++];
  entry = ReqFileEntry{};
  entry.flags = flags;
  SetText(entry, text);
  return true;
}

// A label that can stand for a volume in a path: printable, without separators or colons.
bool UsableLabel(const char* label) {
  // Reads at most 31 bytes, so a label without a terminator in reach counts as too long rather
  // than being read further.
  const size_t length = strnlen(label, kLabelMax + 1);
  return length > 0 && length <= kLabelMax && std::isprint(static_cast<unsigned char>(label[0])) &&
         IsPlainName(std::string_view(label, length));
}

void Scan(ReqFileEntry* entries, int capacity, int& count, const std::string& directory, const std::string& pattern,
          uint32_t find_flags, bool want_directories) {
  _FILEFIND* scan = FileFindOpen(directory.c_str(), pattern.c_str(), find_flags);
  if (!scan) return;
  while (const char* name = FileFindNext(scan)) {
    const bool is_directory = FileFindAttribute(scan) & FILEATTR_DIRECTORY;
    // A scan keeps one kind only: the directory scan drops files, and each pattern scan drops
    // directories.
    if (is_directory != want_directories) continue;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (!Add(entries, capacity, count, is_directory ? REQE_DIRECTORY : REQE_FILE, name)) break;
  }
  FileFindClose(scan);
}

}  // namespace

int BuildDeviceList(ReqFileEntry* devices, int capacity, bool labels) {
  int count = 0;
  // Assigns come first, in the order FileAssignNext gives, then drives A to Z; both loops stop
  // once capacity is full.
  for (_ASSIGN* assign = FileAssignNext(nullptr); assign && count < capacity; assign = FileAssignNext(assign)) {
    const size_t length = strnlen(assign->name, sizeof assign->name);
    if (length >= 1 && length <= kAssignNameMax && assign->name[length - 1] == ':')
      Add(devices, capacity, count, REQE_ASSIGN, std::string_view(assign->name, length));
  }
  for (char letter = 'A'; letter <= 'Z' && count < capacity; ++letter) {
    const char drive[2] = {letter, '\0'};
    VolumeInfo volume{};
    // Drives for which FileQuerySysInfo does not return 0 are left out.
    if (FileQuerySysInfo(drive, &volume, 0) != 0) continue;
    Add(devices, capacity, count, REQE_DRIVE | REQE_DRIVE_FIXED, std::string{letter, ':', ':'});
    if (!labels || FileQuerySysInfo(drive, &volume, VOLINFO_VOLUME) != 0 || !UsableLabel(volume.label)) continue;
    const std::string label(volume.label, strnlen(volume.label, kLabelMax));
    if (!Add(devices, capacity, count, REQE_VOLUME, label + "::")) break;
    ReqFileEntry& entry = devices[count - 1];
    // The label alone also goes at kReqEntrySecondText; the device view shows that text for volume
    // entries, while the main text "LABEL::" is what a click navigates to.
    std::snprintf(entry.text + kReqEntrySecondText, sizeof entry.text - kReqEntrySecondText, "%s", label.c_str());
  }
  return count;
}

int BuildFileList(ReqFileEntry* files, int capacity, const std::string& directory, std::string_view patterns,
                  bool directories) {
  int count = 0;
  if (directories) Scan(files, capacity, count, directory, "*", FILEFIND_DIRECTORIES, true);
  while (!patterns.empty() && count < capacity) {
    // Each pass takes the text up to the next ';', or the whole rest. Example: "*.txt; *.doc"
    // yields "*.txt", then " *.doc", which is trimmed to "*.doc".
    const size_t end = std::min(patterns.find(';'), patterns.size());
    std::string_view pattern = patterns.substr(0, end);
    patterns.remove_prefix(std::min(end + 1, patterns.size()));
    while (!pattern.empty() && pattern.front() == ' ') pattern.remove_prefix(1);
    while (!pattern.empty() && pattern.back() == ' ') pattern.remove_suffix(1);
    // A pattern is a name with wildcards: one that names another directory lists nothing.
    if (pattern.empty() || pattern.find_first_of("/\\:") != std::string_view::npos) continue;
    Scan(files, capacity, count, directory, std::string(pattern), 0, false);
  }
  // Directories come first, then names in case-insensitive order, with ties broken
  // case-sensitively so that "A" sorts before "a" and the order is fixed.
  std::sort(files, files + count, [](const ReqFileEntry& a, const ReqFileEntry& b) {
    const bool a_directory = a.flags & REQE_DIRECTORY, b_directory = b.flags & REQE_DIRECTORY;
    if (a_directory != b_directory) return a_directory;
    const int order = strcasecmp(a.text, b.text);
    return order != 0 ? order < 0 : std::strcmp(a.text, b.text) < 0;
  });
  // A file that several patterns match is listed once.
  const auto same = [](const ReqFileEntry& a, const ReqFileEntry& b) {
    return a.flags == b.flags && std::strcmp(a.text, b.text) == 0;
  };
  // Sorting puts a file found by two patterns next to its repeat, so unique drops it and the
  // returned count shrinks by one.
  return static_cast<int>(std::unique(files, files + count, same) - files);
}

const char* EntryShownText(const ReqFileEntry& entry, uint32_t second_text_flag) {
  // Any flag shared with second_text_flag selects the second text, which starts at
  // kReqEntrySecondText within the same array.
  if (entry.flags & second_text_flag) return entry.text + kReqEntrySecondText;
  return entry.text;
}

}  // namespace yaro::req
