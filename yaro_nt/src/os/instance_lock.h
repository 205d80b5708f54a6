// The instance lock: held while a process attaches or detaches, so that creating, checking,
// rebuilding and removing the instance's shared objects never interleave. It is an flock on
// a small shared object and so dies with its holder. The last process of an instance removes
// it while holding it, so a lock taken on a removed object is given up and taken again.
#pragma once

namespace yaro::os {

constexpr const char* kInstanceLockName = "lock";

class InstanceLock {
 public:
  InstanceLock();
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace yaro::os
