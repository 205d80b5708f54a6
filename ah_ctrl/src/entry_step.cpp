// The per-entry step of a playing entry: its end, its segue with the start of what follows,
// ducking and the fade envelope; and the fade-out of earlier entries.
#include <algorithm>

#include "entry_points.h"
#include "yaro/console.h"
#include "list_pass.h"
#include "tasklib/time_values.h"

namespace ah_ctrl {

// still_ended_ becomes ended_ at the end of Run, so the next pass steps this entry again even
// though it is no longer playing.
void ListPass::AwaitSegue(CartEntry* e) { still_ended_.push_back({e, e->serial, e->start}); }

bool ListPass::CanHandOver(const CartEntry* e) const {
  return settings_.handover_ms > 0 && e && IsAudio(e) && !IsTimed(e) && !(e->flags & CART_RECORD) && e->play;
}

void ListPass::StopEntry(CartEntry* e, int32_t at) {
  // Headers and notes have no handler stream, so clearing their run bits is enough to stop them.
  if (IsHeader(e) || IsNote(e)) {
    e->audio_state &= ~CART_STATE_RUN;
  } else {
    audio_.Stop(e, at);
  }
  Changed();
}

void ListPass::EntryStep(CartEntry* e, int64_t t) {
  PlayParams& p = *e->play;
  // The position moves only once the start point is reached, and is clamped to 32 bits.
  if (t >= StartPointMs(p)) e->position = {0, static_cast<int32_t>(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX))};
  EndStep(e, t);
  SegueStep(e, t);
  const int64_t heard = t + settings_.latency_ms;  // the position a level sent now is heard at
  if (e->flags & CART_DUCKS) DuckStep(e, heard);
  if (e->flags & CART_RECORD) return;
  if (IsPlaying(e) && IsAudio(e)) EnvelopeStep(e, heard);
}

// Returns true only when the end has passed and the entry was stopped now. For example, with
// handover 300 and end 10000: at t = 9500 it asks to wake in 200, and at t = 9800 the stop is
// handed over for the end's exact time of day.
bool ListPass::EndStep(CartEntry* e, int64_t t) {
  if (!e->stream || !IsPlaying(e)) return false;
  const int64_t end = EndPointMs(*e->play);
  if (t >= end) {
    StopEntry(e, 0);
    if (e->flags & CART_PFDE) FadeOutEarlier(e, 0);
    return true;
  }
  const bool hand_over = IsAudio(e) && !(e->flags & CART_RECORD) && settings_.handover_ms > 0;
  if (hand_over && end - t <= settings_.handover_ms) {
    // The fade of earlier entries is computed end − t ahead, so it starts when this entry's end
    // goes to air.
    audio_.Stop(e, TimeOfDayAt(e, end));
    // The handler finishes the stop once its bus has mixed the end, before the end goes to
    // air: the next pass may find the entry stopped, so the fade-out its end brings is set
    // now, from that end, and its segue is still handled.
    if (e->flags & CART_PFDE) FadeOutEarlier(e, end - t);
    AwaitSegue(e);
  } else {
    WakeIn(end - t - (hand_over ? settings_.handover_ms : 0));
  }
  return false;
}

void ListPass::SegueStep(CartEntry* e, int64_t t) {
  // END_HANDLED makes the segue act only once per start; TryStart clears it again.
  if (e->audio_state & CART_STATE_END_HANDLED) return;
  const PlayParams& p = *e->play;
  const int64_t segue_at = EndPointMs(p) + SegueMs(p);
  CartEntry* next = Next(e);
  // For the last entry of the list, once the segue point passes, an entry without a stream is
  // stopped and the list is left with no current entry.
  if (!next) {
    if (t >= segue_at) {
      if (!e->stream) StopEntry(e, 0);
      e->audio_state |= CART_STATE_END_HANDLED;
      if (work_->current == e) MakeCurrent(nullptr);
      return;
    }
    WakeIn(segue_at - t);
    if (!IsPlaying(e)) AwaitSegue(e);
    return;
  }
  if (IsHeader(e) && !e->stream && IsPlaying(e) && t >= segue_at) StopEntry(e, 0);
  // The trigger is end plus segue plus the lead-in of the next entry; a header, or a next entry
  // without params, adds no lead-in. For example, end 40000, segue 500 and lead-in 300 give 40800.
  const int64_t trigger = segue_at + (IsHeader(e) || !next->play ? 0 : LeadInMs(*next->play));
  // The next entry starts only when this entry is current and linked and the list is not on hold.
  const bool starts_next = work_->current == e && (e->flags & CART_LINK) && !(work_->flags & ONAIR_FLAG_HOLD);
  const bool hand_over = starts_next && CanHandOver(next);
  if (t < trigger && !(hand_over && trigger - t <= settings_.handover_ms)) {
    WakeIn(trigger - t - (hand_over ? settings_.handover_ms : 0));
    if (!IsPlaying(e)) AwaitSegue(e);
    return;
  }
  e->audio_state |= CART_STATE_END_HANDLED;
  // Only the current entry moves the list on. Without a start, the next entry simply becomes
  // current.
  if (work_->current != e) return;
  if (starts_next) {
    StartFrom(e, TimeOfDayAt(e, trigger));
  } else {
    MakeCurrent(next);
  }
}

void ListPass::StartFrom(CartEntry* from, int32_t at) {
  CartEntry* e = Next(from);
  // In a timed list, an AFTER_CURRENT timed entry that is already due is started in place of the
  // next entry.
  if (work_->options[ONAIR_OPT_TIMED]) {
    int walked = 0;
    for (CartEntry* x = e; x && walked < kListWalkMax; x = Next(x), ++walked) {
      if (IsTimed(x) && TimedKind(x) == CART_EVENT_AFTER_CURRENT && DueInMs(x->event.ms, clock_.ms) <= 0) {
        e = x;
        break;
      }
    }
  }
  CartEntry* first = e;
  // Up to 10 entries are tried. A timed entry of another kind becomes current and waits for its
  // time. A failed start follows LINK to the next entry, or else makes the next entry current. If
  // every attempt fails, the first entry tried ends up current.
  for (int attempt = 0; e && attempt < kStartAttempts; ++attempt) {
    if (IsTimed(e) && TimedKind(e) != CART_EVENT_AFTER_CURRENT) {
      MakeCurrent(e);
      return;
    }
    // The duck level is sent to a non-ducking entry before it starts, so it does not begin at full
    // level.
    if ((work_->duck_word & ONAIR_DUCK_OPTION) && !(e->flags & CART_DUCKS) && e->play)
      audio_.SetLevel(e, LevelSum(e->play->last_level[0], work_->duck_level),
                      LevelSum(e->play->last_level[1], work_->duck_level));
    if (TryStart(e, at)) return;
    if (!(e->flags & CART_LINK)) {
      MakeCurrent(Next(e));
      return;
    }
    e = Next(e);
  }
  MakeCurrent(first);
}

bool ListPass::TryStart(CartEntry* e, int32_t at) {
  e->audio_state &= ~CART_STATE_END_HANDLED;
  if (e->play) e->play->current_duck = 0;
  // A header is stamped playing and its first member starts in its place.
  for (int depth = 0; IsHeader(e); ++depth) {
    audio_.Start(e, 0);
    CartEntry* member = Next(e);
    if (!member || !(member->flags & CART_CHLD) || depth >= kStartAttempts) {
      MakeCurrent(e);
      return true;
    }
    e = member;
    e->audio_state &= ~CART_STATE_END_HANDLED;
    if (e->play) e->play->current_duck = 0;
  }
  // The entry is already current when its start fails, and it stays current unless the caller
  // moves on.
  MakeCurrent(e);
  if (audio_.Start(e, IsAudio(e) ? at : 0) <= 0) return false;
  if (work_->selected == e) work_->selection_redraw_mask = ~0u;
  Changed();
  return true;
}

// Run clears ACTIVE at the start of each pass and copies it into OPTION at the end. So entries see
// the duck of the previous pass, and the ducking entry stepped last sets the level.
void ListPass::DuckStep(CartEntry* e, int64_t t) {
  PlayParams& p = *e->play;
  work_->duck_word |= ONAIR_DUCK_ACTIVE;
  p.current_duck = DuckAt(p.duck, settings_.duck_time_ms, t, StartPointMs(p), EndPointMs(p));
  work_->duck_level = p.current_duck;
}

// Base levels are the entry's volume, plus the duck level for entries that do not duck. A wake is
// asked for at the next point after t. Before the first segment nothing is sent.
void ListPass::EnvelopeStep(CartEntry* e, int64_t t) {
  PlayParams& p = *e->play;
  const bool ducked = (work_->duck_word & ONAIR_DUCK_OPTION) && !(e->flags & CART_DUCKS);
  const int32_t base[2] = {LevelSum(p.volume[0], ducked ? work_->duck_level : 0),
                           LevelSum(p.volume[1], ducked ? work_->duck_level : 0)};
  const int k = SegmentAt(p, t);
  for (int j = std::max(k + 1, 0); j <= EndIndex(p); ++j) {
    if (p.points[j].position_ms > t) {
      WakeIn(p.points[j].position_ms - t);
      break;
    }
  }
  if (k < 0) return;
  const PlayPoint& a = p.points[k];
  const PlayPoint& b = p.points[k + 1];
  const int64_t span = int64_t{b.position_ms} - a.position_ms;
  int16_t level[2];
  if (RampWanted(span, b.level[0] - a.level[0], b.level[1] - a.level[1])) {
    // Ramping sends a level on every step and marks the entry ENDING.
    for (int c = 0; c < 2; ++c) level[c] = RampLevel(base[c], a.level[c], b.level[c], t, a.position_ms, span);
    e->audio_state |= CART_STATE_ENDING;
    if (work_->selected == e) work_->level_changed_mask = ~0u;
  } else {
    for (int c = 0; c < 2; ++c) level[c] = LevelSum(base[c], b.level[c]);
    const bool ramped = e->audio_state & CART_STATE_ENDING;
    e->audio_state &= ~CART_STATE_ENDING;
    // A stepped level is sent only when it changed, or when a ramp has just finished.
    if (!ramped && level[0] == p.last_level[0] && level[1] == p.last_level[1]) return;
  }
  p.last_level[0] = level[0];
  p.last_level[1] = level[1];
  audio_.SetLevel(e, level[0], level[1]);
}

// Every playing entry before upto gets a new fade from its position ahead_ms from now. An entry
// already past its end point is left alone.
void ListPass::FadeOutEarlier(CartEntry* upto, int64_t ahead_ms) {
  int walked = 0;
  for (CartEntry* e = First(); e && e != upto && walked < kListWalkMax; e = Next(e), ++walked) {
    if (!IsPlaying(e) || !e->play) continue;
    const int64_t t = ElapsedMs(clock_, e->start) + ahead_ms;
    if (t < EndPointMs(*e->play) && FadeOutFrom(*e->play, t)) Changed();
  }
}

}  // namespace ah_ctrl
