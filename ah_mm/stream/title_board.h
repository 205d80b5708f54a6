// The titles of the carts that start on the air, by cue number: the main thread posts one at
// each start and gives the cue to the cart's ring; a stream card's sender finds the title when
// the ring's first frame reaches it. The board keeps the latest 64, far more than can be
// between a start and its first frame reaching a card.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "ah_mm/stream/stream_encoder.h"

namespace ah_mm {

class TitleBoard {
 public:
  // A new cue (never 0) for the title.
  uint32_t Post(const StreamTitle& title);
  // The title of a cue still on the board.
  std::optional<StreamTitle> Find(uint32_t cue) const;

 private:
  struct Entry {
    uint32_t cue = 0;
    StreamTitle title;
  };
  mutable std::mutex lock_;
  std::array<Entry, 64> entries_;
  uint32_t last_ = 0;
};

}  // namespace ah_mm
