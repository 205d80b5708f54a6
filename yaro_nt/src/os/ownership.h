// Whether a file or shared object another process could have put in place may be trusted by
// this user, and if not, why, in words a user can act on.
#pragma once
#include <sys/stat.h>

#include <string>

namespace yaro::os {

// Empty when the status shows an object of this user whose mode grants none of the
// `forbidden` bits; otherwise the reason, naming the owner ("belongs to uid 65534 (nobody)")
// or the mode ("has mode 0666, open to other users").
std::string OwnershipTrouble(const struct stat& st, mode_t forbidden);

}  // namespace yaro::os
