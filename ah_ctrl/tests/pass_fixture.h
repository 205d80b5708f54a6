// A cart list in the test's own memory and a handler that plays by the clock it is given: the
// control pass runs over it exactly as over a list in public memory.
#pragma once
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "ah_ctrl/src/audio_calls.h"
#include "ah_ctrl/src/controller.h"
#include "ah_ctrl/src/list_pass.h"
#include "tasklib/request.h"
#include "tasklib/time_values.h"

namespace ah_ctrl {

// One recorded handler request: the entry it named and up to two numbers, the time for a start or
// stop, or the left and right levels.
struct Call {
  uint32_t what;  // the request code
  CartEntry* entry;
  int32_t a, b;
};

// Records every request in `calls` and changes the entry's stream and state bits, reading the time
// only from `clock`, so a test moves the clock by hand.
class FakeHandler final : public AudioCalls {
 public:
  // Day and milliseconds since midnight: 36000000 ms is 10:00:00.
  TimeStamp clock{740000, 36000000};
  std::set<const CartEntry*> failing;  // entries that never load or play
  std::vector<Call> calls;

  intptr_t Load(CartEntry* e) override {
    calls.push_back({AH_LOAD, e, 0, 0});
    // A failing entry is recorded but left as it was, and the call returns 0.
    if (failing.count(e)) return 0;
    e->stream = 1;
    e->audio_state = (e->audio_state & ~CART_STATE_CUEING) | CART_STATE_CUED | CART_STATE_HELD;
    return 1;
  }
  intptr_t Unload(CartEntry* e) override {
    calls.push_back({AH_UNLOAD, e, 0, 0});
    // A playing entry refuses to unload and keeps its state.
    if (e->audio_state & CART_STATE_PLAYING) return 0;
    e->stream = 0;
    e->audio_state &= ~(CART_STATE_HELD | CART_STATE_CUEING | CART_STATE_CUED);
    return 1;
  }
  intptr_t Recue(CartEntry* e) override {
    calls.push_back({AH_RECUE, e, 0, 0});
    return 1;
  }
  intptr_t Start(CartEntry* e, int32_t at) override {
    calls.push_back({AH_PLAY, e, at, 0});
    const uint32_t kind = e->flags & CART_KIND_MASK;
    // Group headers and notes start even when failing or already playing, and never get the ending
    // bit.
    if (kind == CART_KIND_GROUP_HEADER || kind == CART_KIND_NOTE) {
      e->start = clock;
      e->flags |= CART_STARTED;
      e->audio_state = (e->audio_state & ~CART_STATE_END_HANDLED) | CART_STATE_PLAYING;
      return 1;
    }
    if (failing.count(e) || (e->audio_state & CART_STATE_PLAYING)) return 0;
    const int64_t start_point = e->play->points[0].position_ms;  // widened: a damaged point may be INT32_MIN
    // A nonzero `at` is a time of day: at 10:00:05 with the clock at 10:00:00, air is 5000 ms
    // ahead.
    const TimeStamp air = at ? TimeStampAdd(clock, TimeOfDayDifference(at % kMsPerDay, clock.ms)) : clock;
    // The start stamp is when position 0 would have aired: a start point of 2000 ms airing at
    // 10:00:05 gives 10:00:03.
    e->start = TimeStampAdd(air, -start_point);
    e->stream = 1;
    e->flags |= CART_STARTED;
    e->audio_state = (e->audio_state & ~CART_STATE_END_HANDLED) | CART_STATE_PLAYING | CART_STATE_ENDING;
    return 1;
  }
  intptr_t Stop(CartEntry* e, int32_t at) override {
    calls.push_back({AH_STOP, e, at, 0});
    // A stop for a later time of day is accepted but leaves the entry playing; zero or a passed
    // time stops it at once.
    if (at && TimeOfDayDifference(at % kMsPerDay, clock.ms) > 0) return 1;  // stops at that time
    e->stream = 0;
    e->audio_state &= ~(CART_STATE_PLAYING | CART_STATE_ENDING | CART_STATE_HELD | CART_STATE_CUED);
    return 1;
  }
  intptr_t SetLevel(CartEntry* e, int16_t left, int16_t right) override {
    calls.push_back({AH_SET_LEVEL, e, left, right});
    return 1;
  }
  intptr_t RecordPrepare(CartEntry* e) override {
    calls.push_back({AH_RECORD_PREPARE, e, 0, 0});
    return 1;
  }
  intptr_t RecordStart(CartEntry* e) override {
    calls.push_back({AH_RECORD_START, e, 0, 0});
    return 1;
  }
  // A null entry matches every entry.
  std::vector<Call> Of(uint32_t what, const CartEntry* e = nullptr) const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.what == what && (!e || c.entry == e)) out.push_back(c);
    return out;
  }
};

class MemoryList {
 public:
  // The list hangs off its own header, as a list in public memory does, and its first four option
  // bytes are set to 1.
  MemoryList() {
    ListNew(&header_.lists);
    list_ = std::make_unique<CartList>();
    ListNew(&list_->entries);
    ListAddTail(&header_.lists, &list_->link);
    std::memset(work()->options, 1, 4);
  }
  CartList* list() { return list_.get(); }
  CartListHeader* header() { return &header_; }
  OnAirListWork* work() { return OnAirWork(list_.get()); }
  // Kept here so that it lasts as long as the list across passes.
  std::vector<EndedEntry> ended;  // what the passes over this list remember

  // An audio entry from `start` to `end` ms with a segue and a lead-in.
  CartEntry* Add(int32_t start, int32_t end, int32_t segue = 0, int32_t lead_in = 0, uint32_t flags = 0) {
    // The fixture owns each entry, so the pointers linked into the list stay valid until it is
    // destroyed.
    entries_.push_back(std::make_unique<CartEntry>());
    CartEntry* e = entries_.back().get();
    std::memset(static_cast<void*>(e), 0, sizeof(CartEntry));
    // Serials count from 1 in the order entries are added.
    e->serial = static_cast<uint32_t>(entries_.size());
    // Play and audio parameters live in the entry's own blocks, so nothing else needs allocating.
    e->play = &e->play_block;
    e->audio = &e->audio_block;
    e->audio->cue_ahead_ms = 10000;
    e->flags = flags;
    PlayParams& p = *e->play;
    p.point_slots = 8;
    p.points_used = 2;
    p.points[0].position_ms = start;
    p.points[1].position_ms = end;
    p.next_link[1] = segue;
    p.previous_link[1] = lead_in;
    ListAddTail(&list_->entries, &e->link);
    return e;
  }

 private:
  CartListHeader header_{};
  std::unique_ptr<CartList> list_;
  std::deque<std::unique_ptr<CartEntry>> entries_;
};

}  // namespace ah_ctrl
