// Timed events: an entry that starts at its time, ends at its time, or follows the current
// entry, started on time and fading out what plays before it.
#include "entry_points.h"
#include "list_pass.h"
#include "tasklib/time_values.h"

namespace ah_ctrl {

void ListPass::TimedCheck(CartEntry* e) {
  if (IsPlaying(e) || !work_->options[ONAIR_OPT_TIMED] || !e->play) return;
  const PlayParams& p = *e->play;
  const int64_t lead_in = LeadInMs(p);
  int64_t due_ms = 0;
  int32_t due_in = 0;
  switch (TimedKind(e)) {
    case CART_EVENT_AT_TIME:
      due_ms = int64_t{e->event.ms} - lead_in;
      break;
    case CART_EVENT_END_AT:
      due_ms = int64_t{e->event.ms} - RunMs(p) - lead_in;
      break;
    case CART_EVENT_AFTER_CURRENT:
      if (work_->current && IsPlaying(work_->current)) return;
      break;
    default:
      return;
  }
  const bool at_time = TimedKind(e) != CART_EVENT_AFTER_CURRENT;
  int32_t at = 0;
  if (at_time) {
    due_in = DueInMs(due_ms, clock_.ms);
    const bool hand_over = settings_.handover_ms > 0 && IsAudio(e) && !(e->flags & CART_RECORD);
    if (due_in > 0 && !(hand_over && due_in <= settings_.handover_ms)) {
      WakeIn(due_in - (hand_over ? settings_.handover_ms : 0));
      return;
    }
    const int32_t ms = TimeStampAdd({0, clock_.ms}, due_in).ms;
    at = ms ? ms : kMsPerDay;
  }
  if (!(e->audio_state & CART_STATE_EVENT_MARKED)) {
    FadeOutEarlier(e, due_in > 0 ? due_in : 0);
    e->audio_state |= CART_STATE_EVENT_MARKED;
  }
  if (e->flags & CART_RECORD) {
    if (e->flags & CART_ARMED) audio_.RecordPrepare(e);
    audio_.RecordStart(e);
    if (e->flags & CART_LINK) MakeCurrent(e);
    e->flags |= CART_STARTED;
    Changed();
    return;
  }
  if (TryStart(e, at)) return;
  if (work_->flags & ONAIR_FLAG_MARK_FAILED) e->flags |= CART_LOAD_FAILED;
  e->flags |= CART_STARTED;  // tried once; the announcer clears it to run the entry again
  CartEntry* next = Next(e);
  MakeCurrent(next);
  if (next && !IsTimed(next)) TryStart(next, 0);
}

}  // namespace ah_ctrl
