/*
 * Hands out cue numbers for titles in a 64-slot ring under a lock, so the main thread posts while
 * senders look up.
 */
#include "ah_mm/stream/title_board.h"

namespace ah_mm {

uint32_t TitleBoard::Post(const StreamTitle& title) {
  std::lock_guard hold(lock_);
  if (++last_ == 0) last_ = 1;
  // Cue 65 takes slot 1 and replaces cue 1, which Find then no longer gives.
  entries_[last_ % entries_.size()] = {last_, title};
  return last_;
}

std::optional<StreamTitle> TitleBoard::Find(uint32_t cue) const {
  std::lock_guard hold(lock_);
  const Entry& e = entries_[cue % entries_.size()];
  if (cue == 0 || e.cue != cue) return std::nullopt;
  return e.title;
}

}  // namespace ah_mm
