// One control pass over one cart list: the list's flags, clock and anchor, the history marks,
// the estimated start of every entry, timed events, and for every playing entry its end, its
// segue, ducking and fade envelope; on its turn also the cue-ahead pass and the group
// bookkeeping. The pass reads the time it is given and talks to the handlers only through
// AudioCalls, so it runs the same over a list in a test's own memory.
#pragma once
#include <cstdint>
#include <vector>

#include "audio_calls.h"
#include "tasklib/onair_list.h"
#include "timing_rules.h"

namespace ah_ctrl {

constexpr int kStartAttempts = 10;    // entries tried along a LINK chain
constexpr int kCueWalk = 10;          // entries the cue-ahead pass walks from the current one
constexpr int kCueFurther = 16;       // and beyond them by their cue-ahead time
constexpr int kListWalkMax = 100000;  // a damaged chain never holds the pass for ever
constexpr int32_t kCueAheadDefaultMs = 10000;

struct PassSettings {
  int32_t duck_time_ms = kDuckTimeDefaultMs;
  // Ends, segues and timed events due within this many ms are handed to the handler with their
  // exact time of day (the next pass plus the handler's output latency and a guard); 0 hands
  // nothing over, every moment is acted on by the first pass that finds it passed.
  int32_t handover_ms = 0;
  int32_t pass_ms = 100;
  // The handlers' output latency: a level takes effect where the handler mixes, that long
  // before it is on air, so envelopes and ducking are followed that far ahead.
  int32_t latency_ms = 0;
};

// An entry this task stopped at its end point while its segue was still ahead: it keeps its
// per-entry step until the segue is handled. Identified by serial and start, so an entry the
// supervisor freed and reused is never taken for it.
struct EndedEntry {
  CartEntry* entry;
  uint32_t serial;
  TimeStamp start;
};

class ListPass {
 public:
  ListPass(CartList* list, TimeStamp clock, const PassSettings& settings, AudioCalls& audio,
           std::vector<EndedEntry>& ended);
  // The schedule and the playing entries.
  void Run();
  // Keeps the coming entries cued and unloads the history (second option byte).
  void CueAhead();
  // Each group header follows its members.
  void GroupBookkeeping();
  // Milliseconds from the clock to the next moment a pass must act on that lies before the
  // next regular pass (a fade step, or a start or end that cannot be handed over); -1 for none.
  int32_t WakeInMs() const { return wake_ms_; }

 private:
  // Entry steps.
  void EntryStep(CartEntry* e, int64_t t);
  bool EndStep(CartEntry* e, int64_t t);
  void SegueStep(CartEntry* e, int64_t t);
  void DuckStep(CartEntry* e, int64_t t);
  void EnvelopeStep(CartEntry* e, int64_t t);
  void StartFrom(CartEntry* from, int32_t at);
  bool TryStart(CartEntry* e, int32_t at);
  void TimedCheck(CartEntry* e);
  void FadeOutEarlier(CartEntry* upto, int64_t ahead_ms);
  // Cue-ahead.
  bool Prepare(CartEntry* e);
  intptr_t LoadEntry(CartEntry* e);
  void UnloadEntry(CartEntry* e);
  // Helpers.
  CartEntry* Next(CartEntry* e) const;
  CartEntry* First() const;
  void MakeCurrent(CartEntry* e);
  void StopEntry(CartEntry* e, int32_t at);
  void Changed();
  void WakeIn(int64_t ms);
  // The time of day t ms of audio after the entry's start stamp (0 never: midnight is 86400000).
  int32_t TimeOfDayAt(const CartEntry* e, int64_t t) const;
  bool CanHandOver(const CartEntry* e) const;
  void AwaitSegue(CartEntry* e);

  CartList* list_;
  OnAirListWork* work_;
  TimeStamp clock_;
  const PassSettings settings_;
  AudioCalls& audio_;
  std::vector<EndedEntry>& ended_;
  std::vector<EndedEntry> still_ended_;
  int32_t wake_ms_ = -1;
};

// Entry kinds and marks.
inline uint32_t KindOf(const CartEntry* e) { return e->flags & CART_KIND_MASK; }
inline bool IsHeader(const CartEntry* e) { return KindOf(e) == CART_KIND_GROUP_HEADER; }
inline bool IsNote(const CartEntry* e) { return KindOf(e) == CART_KIND_NOTE; }
inline bool IsAudio(const CartEntry* e) { return KindOf(e) == 0; }
inline bool IsTimed(const CartEntry* e) { return e->flags & CART_TEON; }
inline uint32_t TimedKind(const CartEntry* e) { return e->flags & CART_EVENT_KIND_MASK; }
inline bool IsPlaying(const CartEntry* e) { return e->audio_state & CART_STATE_PLAYING; }
constexpr uint32_t CART_ARMED = CART_RECORD_FAILED;  // a record-entry armed for its timed start
constexpr uint32_t CART_DUCKS = CART_PDUK | CART_NDUK;

}  // namespace ah_ctrl
