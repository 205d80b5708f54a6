// Directory scans with the system's wildcards: '*' and '?', ignoring case.
#include <cctype>
#include <cstring>
#include <string>

#include "anchor.h"
#include "files/files_internal.h"
#include "yaro/file.h"
#include "yaro/memory.h"

namespace yaro {
namespace {

// The character goes through unsigned char first, so a name byte above 127 never reaches
// std::tolower as a negative value.
bool SameLetter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// Iterative matching with backtracking to the last '*': linear in practice, never exponential.
bool Matches(std::string_view pattern, std::string_view name) {
  // "*.*" has always meant every name, with or without a dot.
  if (pattern == "*.*") pattern = "*";
  // star holds the position of the last '*' seen and resume the last name position it has absorbed
  // up to. For pattern "a*c" and name "abc": 'a' matches, the '*' sets star 1 and resume 1, 'c'
  // fails against 'b', so the star takes the 'b' and 'c' then matches 'c'.
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || SameLetter(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Fills the scan record with the next entry of the directory that matches; false at the end.
bool Advance(_FILEFIND* scan, const std::string& directory, const std::string& pattern) {
  std::string name;
  while (os::DirNext(scan->system_scan, &name)) {
    // Longer names are skipped, which keeps the copy into scan->name below at most 256 bytes with
    // its terminator.
    if (name.size() > 255 || !Matches(pattern, name)) continue;
    os::Entry entry;
    // An entry whose Stat fails is passed over rather than ending the scan.
    if (os::Stat(directory + name, &entry) != 0) continue;
    uint32_t attributes = 0;
    if (entry.read_only) attributes |= FILEATTR_READONLY;
    // Names starting with a dot count as hidden, except "." and "..".
    if (name[0] == '.' && name != "." && name != "..") attributes |= FILEATTR_HIDDEN;
    if (entry.directory) attributes |= FILEATTR_DIRECTORY;
    if (!entry.directory && !entry.regular) attributes |= FILEATTR_SYSTEM;
    // An entry is kept only when every attribute it carries is allowed by the find flags.
    if ((attributes & FILEATTR_HIDDEN) && !(scan->find_flags & FILEFIND_HIDDEN)) continue;
    if ((attributes & FILEATTR_DIRECTORY) && !(scan->find_flags & FILEFIND_DIRECTORIES)) continue;
    if ((attributes & FILEATTR_SYSTEM) && !(scan->find_flags & FILEFIND_SYSTEM)) continue;
    scan->attributes = attributes;
    scan->size = entry.directory ? 0 : entry.size;
    scan->creation = StampOf(entry.creation);
    scan->last_access = StampOf(entry.access);
    scan->last_write = StampOf(entry.write);
    std::memcpy(scan->name, name.c_str(), name.size() + 1);
    return true;
  }
  return false;
}

// The directory being scanned and the pattern, kept beside the record in this process.
struct ScanState {
  // The record must stay the first member: StateOf and the returned pointer treat the record's
  // address as the state's.
  _FILEFIND record;
  std::string* directory;
  std::string* pattern;
};

ScanState* StateOf(_FILEFIND* scan) { return reinterpret_cast<ScanState*>(scan); }

// FileFindOpen registers this through ResourceSet. FileFindClose and the failure paths only call
// MemFree, so the directory handle and both strings are released here.
void FreeScan(void* user) {
  ScanState* state = StateOf(static_cast<_FILEFIND*>(user));
  os::DirClose(state->record.system_scan);
  delete state->directory;
  delete state->pattern;
}

}  // namespace
}  // namespace yaro

using namespace yaro;

_FILEFIND* FileFindOpen(const char* directory, const char* pattern, uint32_t flags) {
  if (!EnsureAttached()) return nullptr;
  const ResolvedPath resolved = ResolvePath(directory, pattern);
  if (resolved.error) return nullptr;
  const size_t slash = resolved.path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "" : resolved.path.substr(0, slash + 1);
  std::string wanted = slash == std::string::npos ? resolved.path : resolved.path.substr(slash + 1);
  if (wanted.empty()) return nullptr;
  void* system_scan = os::DirOpen(folder);
  if (!system_scan) return nullptr;
  auto* state = static_cast<ScanState*>(MemAlloc(OWNER_NONE, 0, sizeof(ScanState), MEMF_LOCAL | MEMF_CLEAR));
  if (!state) {
    os::DirClose(system_scan);
    return nullptr;
  }
  state->record.kind = kFileKindFind;
  state->record.find_flags = flags;
  state->record.system_scan = system_scan;
  state->directory = new std::string(std::move(folder));
  state->pattern = new std::string(std::move(wanted));
  ResourceSet(state, RES_TAG_FREE_CALLBACK, &FreeScan);
  // The first match is found at open. With none, MemFree releases everything and the scan is never
  // handed out.
  if (!Advance(&state->record, *state->directory, *state->pattern)) {
    MemFree(state);
    return nullptr;
  }
  return &state->record;
}

const char* FileFindNext(_FILEFIND* scan) {
  if (!scan || scan->kind != kFileKindFind) return nullptr;
  // Bit 0 of flags starts clear (MEMF_CLEAR) and marks that the entry found at open has been
  // returned.
  if (!(scan->flags & 1)) {
    scan->flags |= 1;
    return scan->name;
  }
  ScanState* state = StateOf(scan);
  return Advance(scan, *state->directory, *state->pattern) ? scan->name : nullptr;
}

uint32_t FileFindAttribute(_FILEFIND* scan) {
  return scan && scan->kind == kFileKindFind ? scan->attributes : 0;
}

// -1 marks an invalid handle; a directory reports 0.
int64_t FileFindSize(_FILEFIND* scan) { return scan && scan->kind == kFileKindFind ? scan->size : -1; }

int FileFindClose(_FILEFIND* scan) {
  if (!scan || scan->kind != kFileKindFind) return kFileErrFailed;
  MemFree(scan);
  return 0;
}
