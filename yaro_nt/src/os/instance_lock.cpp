#include "os/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/shm.h"

namespace yaro::os {

InstanceLock::InstanceLock() {
  for (;;) {
    bool existed = false;
    fd_ = ShmCreate(kInstanceLockName, 0, &existed);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
    // The last process out removes the lock while it holds it: one taken after that is a lock
    // of nothing, and the next try takes (or makes) the one that is there now.
    struct stat st {};
    if (fstat(fd_, &st) == 0 && st.st_nlink > 0) return;
    close(fd_);
  }
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);  // closing the last descriptor releases the flock
}

}  // namespace yaro::os
