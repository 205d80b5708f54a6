/*
 * Writes queued play log entries to their day files. Add queues an entry behind any waiting ones,
 * and Retry appends from the head of the queue until a file fails to open or write. Entries that
 * arrive while the queue is full are only counted on the last waiting entry, and Retry appends the
 * loss line behind that entry's lines.
 */
#include "play_log.h"

#include "log_format.h"
#include "yaro/file.h"
#include "yaro/memory.h"

namespace logging {

bool LogFileAppend(const std::string& file_name, const std::string& text) {
  // Created when missing, positioned at its end, not shared while this entry is written.
  _FILE* file = FileOpen(OWNER_TASK, kLogDirectory, file_name.c_str(), FILEF_WRITE | FILEF_OPEN_ALWAYS | FILEF_APPEND);
  if (!file) return false;
  const long size = static_cast<long>(text.size());
  const bool written = FileWrite(file, text.data(), size) == size;
  return FileClose(file) == 0 && written;
}

void PlayLog::Add(std::string file_name, std::string lines, TimeStamp at) {
  // Waiting entries are tried first so that room freed by a now-writable directory is used before
  // the capacity check.
  if (!pending_.empty()) Retry();
  if (pending_.size() >= capacity_) {
    Pending& last = pending_.back();
    if (last.lost_after++ == 0) last.lost_at = at;
    return;
  }
  pending_.push_back({std::move(file_name), std::move(lines)});
  Retry();
}

size_t PlayLog::Retry() {
  size_t written = 0;
  while (!pending_.empty()) {
    Pending& head = pending_.front();
    std::string text = head.lines;
    if (head.lost_after) text += LogLossLine(head.lost_after, head.lost_at);
    if (!LogFileAppend(head.file_name, text)) break;
    pending_.pop_front();
    ++written;
  }
  return written;
}

int32_t PlayLog::lost() const {
  int32_t lost = 0;
  for (const Pending& p : pending_) lost += p.lost_after;
  return lost;
}

}  // namespace logging
