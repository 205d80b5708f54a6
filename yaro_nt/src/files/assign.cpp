// The shared assign table: lookup, expansion, changes and their persistence in the registry.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "anchor.h"
#include "files/files_internal.h"
#include "os/registry.h"
#include "yaro/file.h"
#include "yaro/list_range.h"
#include "yaro/memory.h"

namespace yaro {
namespace {

constexpr const char* kAssignKey = "Assigns";
constexpr const char* kAssignValuePrefix = "Assign";
constexpr int kMaxExpansions = 32;

YaroList* AssignList() { return &TheAnchor()->assign_list; }

_ASSIGN* EntryOf(YaroNode* node) { return reinterpret_cast<_ASSIGN*>(node); }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char Fold(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  return c == '/' ? '\\' : c;
}

// An assign applies only when a colon comes before the first separator.
bool HasLeadingVolume(std::string_view path) {
  for (char c : path) {
    if (c == ':') return true;
    if (IsSeparator(c)) return false;
  }
  return false;
}

// Matches an entry against the start of path; returns the characters consumed, or 0.
size_t MatchLength(const _ASSIGN* entry, std::string_view path) {
  const size_t length = std::strlen(entry->name);
  if (length == 0 || path.size() < length) return 0;
  for (size_t i = 0; i < length; ++i)
    if (Fold(entry->name[i]) != Fold(path[i])) return 0;
  const char last = path[length - 1];
  if (path.size() == length || last == ':' || IsSeparator(last)) return length;
  return 0;
}

// The entry whose name begins path, trying from the highest name down.
_ASSIGN* FindEntry(std::string_view path, size_t* consumed) {
  if (!HasLeadingVolume(path)) return nullptr;
  for (_ASSIGN* entry : ListRangeBackward<_ASSIGN>(AssignList())) {
    if (const size_t length = MatchLength(entry, path)) {
      *consumed = length;
      return entry;
    }
  }
  return nullptr;
}

// The path with its first assign replaced by the target.
std::string ExpandOnce(const _ASSIGN* entry, std::string_view path, size_t consumed) {
  std::string out = entry->target;
  if (consumed < path.size()) {
    const char last = out.empty() ? '\0' : out.back();
    if (last != ':' && !IsSeparator(last)) out += '\\';
    out += path.substr(consumed);
  }
  return out;
}

void CopyText(char* to, std::string_view from, size_t max) {
  const size_t n = std::min(from.size(), max);
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

bool ValidName(const char* name) {
  if (!name) return false;
  for (int i = 0; i < 256 && name[i]; ++i)
    if (name[i] == ':') return true;
  return false;
}

void RemoveNamed(const char* name) {
  for (_ASSIGN* entry : ListRangeBackward<_ASSIGN>(AssignList()))
    if (strncasecmp(entry->name, name, kAssignTextMax) == 0) {
      NodeRemove(&entry->link);
      MemFree(entry);
    }
}

// Inserts after the last entry whose name is not above the new one, else at the head.
void InsertSorted(_ASSIGN* entry) {
  for (_ASSIGN* below : ListRangeBackward<_ASSIGN>(AssignList())) {
    if (strcasecmp(below->name, entry->name) <= 0) {
      NodeInsertAfter(&below->link, &entry->link);
      return;
    }
  }
  ListAddHead(AssignList(), &entry->link);
}

_ASSIGN* SetEntry(const char* name, const char* target) {
  PoolGuard guard;
  RemoveNamed(name);
  if (!target || !*target) return nullptr;
  auto* entry = static_cast<_ASSIGN*>(MemAlloc(OWNER_NONE, 0, sizeof(_ASSIGN), MEMF_PUBLIC | MEMF_CLEAR));
  if (!entry) return nullptr;
  CopyText(entry->name, name, kAssignTextMax);
  CopyText(entry->target, target, kAssignTextMax);
  InsertSorted(entry);
  return entry;
}

// Writes the assign into the registry: into the value that holds the same name, else into a
// new "Assign<n>" above the highest number in use. An unchanged value is not written.
bool Persist(const _ASSIGN* entry) {
  const std::string name = entry->name, target = entry->target;
  return os::RegistryUpdate([&](std::vector<os::RegistryValue>& values) {
    const size_t prefix = std::strlen(kAssignValuePrefix);
    long next = 1;
    os::RegistryValue* same = nullptr;
    for (os::RegistryValue& value : values) {
      if (value.key != kAssignKey || value.name.compare(0, prefix, kAssignValuePrefix) != 0) continue;
      next = std::max(next, std::strtol(value.name.c_str() + prefix, nullptr, 10) + 1);
      if (value.strings.size() >= 2 && strcasecmp(value.strings[0].c_str(), name.c_str()) == 0) {
        if (strcasecmp(value.strings[1].c_str(), target.c_str()) == 0) return false;
        if (!same) same = &value;
      }
    }
    if (same) {
      same->strings = {name, target};
      return true;
    }
    // A new value joins the end of its key's values.
    auto at = std::find_if(values.rbegin(), values.rend(), [](const auto& v) { return v.key == kAssignKey; });
    os::RegistryValue added{kAssignKey, kAssignValuePrefix + std::to_string(next), {name, target}};
    values.insert(at == values.rend() ? values.begin() : at.base(), std::move(added));
    return true;
  });
}

}  // namespace

bool ExpandAssigns(std::string* path, bool* cut) {
  std::vector<const _ASSIGN*> seen;
  size_t consumed = 0;
  while (const _ASSIGN* entry = FindEntry(*path, &consumed)) {
    if (std::find(seen.begin(), seen.end(), entry) != seen.end() || seen.size() >= kMaxExpansions) return false;
    seen.push_back(entry);
    *path = ExpandOnce(entry, *path, consumed);
    if (path->size() > kAssignTextMax) {
      path->resize(kAssignTextMax);
      if (cut) *cut = true;
    }
  }
  return true;
}

}  // namespace yaro

using namespace yaro;

_ASSIGN* FileAssignSet(const char* name, const char* target) {
  if (!ValidName(name) || !EnsureAttached()) return nullptr;
  _ASSIGN* entry = SetEntry(name, target);
  if (entry) Persist(entry);
  return entry;
}

_ASSIGN* FileAssignFind(char* output, const char* path) {
  if (!path || !EnsureAttached()) return nullptr;
  const std::string_view text(path, strnlen(path, 4096));
  size_t consumed = 0;
  _ASSIGN* entry = FindEntry(text, &consumed);
  if (!entry) return nullptr;
  if (output) {
    CopyText(output, ExpandOnce(entry, text, consumed), kAssignTextMax);
  } else if (consumed != text.size()) {
    return nullptr;
  }
  return entry;
}

char* FileAssignGet(char* path) {
  if (!path || !EnsureAttached()) return nullptr;
  std::string text(path, strnlen(path, kAssignTextMax));
  if (!ExpandAssigns(&text, nullptr)) return nullptr;
  CopyText(path, text, kAssignTextMax);
  return path;
}

_ASSIGN* FileAssignNext(_ASSIGN* entry) {
  if (!EnsureAttached()) return nullptr;
  YaroNode* node = entry ? entry->link.next : AssignList()->first;
  return NodeIsEnd(node) ? nullptr : EntryOf(node);
}

int FileRegistryLoad() {
  if (!EnsureAttached()) return -1;
  // Writers replace the file whole, so reading needs no lock.
  std::vector<os::RegistryValue> values;
  if (!os::RegistryRead(&values)) return -1;
  PoolGuard guard;
  while (!ListIsEmpty(AssignList())) {
    YaroNode* node = AssignList()->first;
    NodeRemove(node);
    MemFree(node);
  }
  // Every value of the key counts, whatever its name; later values win for the same name.
  int loaded = 0;
  for (const os::RegistryValue& value : values)
    if (value.key == kAssignKey && value.strings.size() >= 2 && ValidName(value.strings[0].c_str()) &&
        SetEntry(value.strings[0].c_str(), value.strings[1].c_str()))
      ++loaded;
  DrivesLoad(values);
  return loaded;
}

const char* FileRegistryRefusal() { return os::RegistryRefusal(); }

const char* FileRegistryPath() {
  thread_local std::string path;
  path = os::RegistryPath();
  return path.c_str();
}
