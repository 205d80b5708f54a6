/*
 * Turns a stat record into a reason a user can act on, or an empty string. The owner is checked
 * against the effective uid, and the mode against the caller's forbidden bits; OwnershipTrouble
 * checks the mode only when the owner is right.
 */
#include "os/ownership.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace yaro::os {

std::string OwnerTrouble(const struct stat& st) {
  if (st.st_uid == geteuid()) return "";
  std::string owner = "uid " + std::to_string(st.st_uid);
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(4096);
  // When the lookup fails or finds no entry, the text keeps only the bare uid.
  if (getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    owner += std::string(" (") + found->pw_name + ")";
  return "belongs to " + owner + ", not to this user";
}

std::string ModeTrouble(const struct stat& st, mode_t forbidden) {
  if (!(st.st_mode & forbidden)) return "";
  char mode[8];
  // The 07777 mask drops the file-type bits, so a regular file of mode 0100666 prints as "0666".
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return std::string("has mode ") + mode + ", open to other users";
}

std::string OwnershipTrouble(const struct stat& st, mode_t forbidden) {
  const std::string owner = OwnerTrouble(st);
  return owner.empty() ? ModeTrouble(st, forbidden) : owner;
}

}  // namespace yaro::os
