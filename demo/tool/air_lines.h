// What goes to air, read from the on-air lists in public memory: one line per cart as it
// starts, however it was started (automation, fail-safe, an operator).
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tasklib/cart_entry.h"

namespace demo {

// The line of an entry that started: time, cart, title, artist, length.
std::string AirLine(const CartEntry& entry);

class AirFollower {
 public:
  explicit AirFollower(CartListHeader* lists) : lists_(lists) {}
  // The lines of the entries that started since the last call, in start order.
  std::vector<std::string> Poll();

 private:
  CartListHeader* lists_;
  // Entries already reported, by entry and start stamp; trimmed to what is still listed.
  std::set<std::pair<const CartEntry*, int64_t>> reported_;
};

}  // namespace demo
