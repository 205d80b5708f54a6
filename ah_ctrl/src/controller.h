// The control task's conductor: one control pass over every cart list that asks for the task's
// service, under the supervisor's list semaphore, with the cue-ahead pass and the group
// bookkeeping given to one list per pass in turn.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "audio_calls.h"
#include "list_pass.h"

namespace ah_ctrl {

constexpr int kPausePasses = 10;  // passes without cue-ahead after each round of the lists

class Controller {
 public:
  Controller(AudioCalls& audio, PassSettings settings) : audio_(audio), settings_(settings) {}
  PassSettings& settings() { return settings_; }
  // One pass over the lists of the header at the given station time (the semaphore is taken
  // unless `locked`). Returns the ms until the next moment a pass must run before the regular
  // one, or -1.
  int32_t Pass(CartListHeader* header, TimeStamp clock, bool lock = true);

 private:
  AudioCalls& audio_;
  PassSettings settings_;
  std::unordered_map<CartList*, std::vector<EndedEntry>> ended_;  // per list
  int turn_ = 0;
  int pause_ = 0;
};

// Whether the control task serves a list: its fourth option byte.
inline bool Served(CartList* list) { return OnAirWork(list)->options[ONAIR_OPT_SERVE] != 0; }

}  // namespace ah_ctrl
