/*
 * Runs the control pass over a header's lists, holding the list semaphore unless the caller
 * already holds it. Each served list gets a ListPass, which is fed the ended entries that list
 * remembered from the previous pass. Cue-ahead and group bookkeeping go to only one served list
 * per pass, in turn. The earliest wake time any list asks for is returned.
 */
#include "controller.h"

#include "yaro/list_range.h"
#include "yaro/semaphore.h"

namespace ah_ctrl {

int32_t Controller::Pass(CartListHeader* header, TimeStamp clock, bool lock) {
  if (!header) return -1;
  if (lock) SemaphoreWaitFree(&header->semaphore, 0, -1);
  int32_t wake = -1;
  std::unordered_map<CartList*, std::vector<EndedEntry>> seen;
  int served = 0;
  const bool cue_turn = pause_ == 0;
  int walked = 0;
  for (CartList* list : ListRange<CartList>(&header->lists)) {
    if (++walked > kListWalkMax) break;
    if (!Served(list)) continue;
    std::vector<EndedEntry>& ended = seen[list];
    // operator[] inserts an empty vector for a list not seen before, so a newly served list starts
    // with nothing awaited.
    ended = std::move(ended_[list]);
    ListPass pass(list, clock, settings_, audio_, ended);
    pass.Run();
    if (cue_turn && served == turn_) {
      pass.CueAhead();
      pass.GroupBookkeeping();
    }
    ++served;
    const int32_t w = pass.WakeInMs();
    if (w >= 0 && (wake < 0 || w < wake)) wake = w;
  }
  // What a list no longer served remembered goes with it.
  ended_.swap(seen);
  // After each round comes a rest, for example with 3 served lists: turns 0, 1 and 2 run, turn_
  // reaches 3, then 10 passes run without any cue-ahead, then turn 0 comes again.
  if (pause_ > 0) {
    --pause_;
  } else if (++turn_ >= served) {
    turn_ = 0;
    pause_ = kPausePasses;
  }
  if (lock) SemaphoreSignalFree(&header->semaphore);
  return wake;
}

}  // namespace ah_ctrl
