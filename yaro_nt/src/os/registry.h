// The registry: a text file of keys, each holding named values of one or more strings.
//   [Key]
//   Name<TAB>string<TAB>string...
// Strings escape '%', tabs, line ends and other control characters as %XX. The file is
// rewritten whole through a temporary file and a rename, under a lock file beside it, so
// readers never see half a file and writers of several processes never lose each other's
// values.
#pragma once
#include <string>
#include <vector>

namespace yaro::os {

struct RegistryValue {
  std::string key;
  std::string name;
  std::vector<std::string> strings;
};

// $YARO_REGISTRY, else $XDG_CONFIG_HOME/yaro/registry, else $HOME/.config/yaro/registry.
std::string RegistryPath();

// Why the registry may not be used, naming the file and the reason; empty when it may. A
// registry file and its lock are used only when they are this user's and nobody else can
// write them, in a folder that nobody else can replace them in (its owner is this user or
// root, and it is not open to others' writing unless sticky). Files that do not exist yet are
// fine.
std::string RegistryTrouble();

// Why the calling thread's last registry update was refused (its lock, reading or writing),
// naming the file; empty when the last one succeeded.
const char* RegistryRefusal();

// Reads every value; a missing file is an empty registry. False when it cannot be read or may
// not be used.
bool RegistryRead(std::vector<RegistryValue>* values);

// Reads the registry, lets `change` edit the values, and writes them back when it returns
// true; all under the registry's lock. False when reading or writing failed.
template <class Change>
bool RegistryUpdate(Change&& change);

// The pieces RegistryUpdate is made of.
// The registry's lock file, mode 0600 and this user's own; held() is false when it is not,
// or when it stays taken for 10 s.
class RegistryLock {
 public:
  RegistryLock();
  ~RegistryLock();
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
bool RegistryWrite(const std::vector<RegistryValue>& values);

template <class Change>
bool RegistryUpdate(Change&& change) {
  RegistryLock lock;  // clears the refusal of the update before
  if (!lock.held()) return false;
  std::vector<RegistryValue> values;
  if (!RegistryRead(&values)) return false;
  return !change(values) || RegistryWrite(values);
}

}  // namespace yaro::os
