/*
 * Turns cart entries of the on-air lists in public memory into one formatted line each, and
 * follows those lists between calls. AirFollower::Poll walks every on-air list under the lists'
 * semaphore, keys each started entry by its address and start stamp, and makes a line only for
 * keys it has not reported. The set of seen keys is then replaced by what was listed, and the new
 * lines come back sorted by start time. Field and LengthMs read an entry's user fields and play
 * points, giving empty text or 0 when those are absent.
 */
#include "air_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tasklib/onair_list.h"
#include "yaro/list_range.h"
#include "yaro/semaphore.h"

namespace demo {
namespace {


// Empty when the entry has no user fields or the index is outside them; strnlen stops at the fixed
// buffer, so a value that fills it without a terminator is still cut there.
std::string Field(const CartEntry& entry, int field) {
  if (!entry.user_fields || static_cast<uint32_t>(field) >= entry.user_field_count) return {};
  const char* value = entry.user_fields[field].value;
  return std::string(value, strnlen(value, sizeof entry.user_fields[field].value));
}

int LengthMs(const CartEntry& entry) {
  if (!entry.play) return 0;
  // points_used is clamped to 1..8, so the index stays 0..7: a count of 0 reads point 0 alone and
  // gives 0, and a last point before the first also gives 0.
  const int last = std::clamp<int>(entry.play->points_used, 1, 8) - 1;
  return std::max(0, entry.play->points[last].position_ms - entry.play->points[0].position_ms);
}

// A cart started again gets a new stamp, hence a new key, and is reported again.
int64_t StartKey(const CartEntry& entry) { return static_cast<int64_t>(entry.start.day) * 86400000 + entry.start.ms; }

}  // namespace

std::string AirLine(const CartEntry& entry) {
  // Clamped to one day so the hour stays 0..23; e.g. 3723000 prints 01:02:03.
  const int32_t ms = std::clamp(entry.start.ms, 0, 86399999);
  const int length = LengthMs(entry);
  char line[256];
  // Each text field is both padded and cut to its width, so the columns line up whatever the field
  // lengths.
  std::snprintf(line, sizeof line, "%02d:%02d:%02d  %-12.12s %-34.34s %-26.26s %2d:%02d", ms / 3600000,
                ms / 60000 % 60, ms / 1000 % 60, Field(entry, kUserFieldId).c_str(),
                Field(entry, kUserFieldTitle).c_str(), Field(entry, kUserFieldArtist).c_str(), length / 60000,
                length / 1000 % 60);
  return line;
}

std::vector<std::string> AirFollower::Poll() {
  std::vector<std::pair<int64_t, std::string>> started;
  std::set<std::pair<const CartEntry*, int64_t>> listed;
  // Entries are freed only under the semaphore, so the walk never meets a freed one.
  SemaphoreWaitFree(&lists_->semaphore, 0, -1);
  for (const CartList* list : ListRange<const CartList>(&lists_->lists)) {
    if (!(list->flags & ONAIR_LIST_FLAG)) continue;
    for (const CartEntry* entry : ListRange<const CartEntry>(&list->entries)) {
      // The start stamp, not the playing bit: at a fast station clock a short cart can start
      // and end between two looks.
      if (!(entry->flags & CART_STARTED) || entry->start.day <= 0 || (entry->flags & CART_INFO)) continue;
      const std::pair<const CartEntry*, int64_t> key{entry, StartKey(*entry)};
      listed.insert(key);
      if (!reported_.count(key)) started.emplace_back(key.second, AirLine(*entry));
    }
  }
  SemaphoreSignalFree(&lists_->semaphore);
  // The set of seen keys now holds only what was listed on this pass, so it never outgrows the
  // lists.
  reported_ = std::move(listed);
  // stable_sort keeps list-walk order for entries that share a start time.
  std::stable_sort(started.begin(), started.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> lines;
  for (auto& [at, line] : started) lines.push_back(std::move(line));
  return lines;
}

}  // namespace demo
