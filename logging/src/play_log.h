// The play log's writer. Every entry is appended to its day's file, which is opened and closed
// for each one so that readers always see complete lines. An entry whose file cannot be opened
// waits in a bounded queue, in order, until a retry finds the file writable; entries that find
// the queue full are counted and the count is written in their place.
#pragma once
#include <cstdint>
#include <deque>
#include <string>

#include "tasklib/time_values.h"

namespace logging {

constexpr size_t kDefaultQueueCapacity = 4096;

class PlayLog {
 public:
  explicit PlayLog(size_t capacity) : capacity_(capacity ? capacity : 1) {}

  // Appends the lines to the file of SHIFTS_LOG: behind every entry still waiting, writing all
  // that can be written now. `at` is when the entry arrived (for the loss line).
  void Add(std::string file_name, std::string lines, TimeStamp at);
  // Writes the waiting entries, in order, as far as their files open: how many were written.
  size_t Retry();

  size_t waiting() const { return pending_.size(); }
  // Entries lost to a full queue and not yet reported in the log.
  int32_t lost() const;
  // The waiting lines, oldest first, each with the file it belongs to.
  template <typename Visit>
  void ForEachWaiting(Visit visit) const {
    for (const Pending& p : pending_) visit(p.file_name, p.lines);
  }

 private:
  struct Pending {
    std::string file_name;
    std::string lines;
    int32_t lost_after = 0;  // entries that found the queue full right behind this one
    TimeStamp lost_at{};
  };
  std::deque<Pending> pending_;
  size_t capacity_;
};

// Appends the text to SHIFTS_LOG:<file_name>, opened for this write alone: false when the file
// cannot be opened or the write fails.
bool LogFileAppend(const std::string& file_name, const std::string& text);

}  // namespace logging
