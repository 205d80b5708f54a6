// Whether a file or shared object another process could have put in place may be trusted by
// this user, and if not, why, in words a user can act on.
#pragma once
#include <sys/stat.h>

#include <string>

namespace yaro::os {

// Empty when the status shows an object of this user; otherwise "belongs to uid 65534
// (nobody), not to this user".
std::string OwnerTrouble(const struct stat& st);
// Empty when the mode grants none of the `forbidden` bits; otherwise "has mode 0666, open to
// other users".
std::string ModeTrouble(const struct stat& st, mode_t forbidden);
// The owner's trouble, else the mode's.
std::string OwnershipTrouble(const struct stat& st, mode_t forbidden);

}  // namespace yaro::os
