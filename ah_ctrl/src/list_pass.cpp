// The walk of the list: flags, clock, midnight, anchor, history marks, estimated starts, timed
// events and the playing entries.
#include <algorithm>

#include "entry_points.h"
#include "list_pass.h"
#include "tasklib/time_values.h"

namespace ah_ctrl {

// ended_ refers to the controller's vector for this list; Run replaces its contents with the
// entries still awaited.
ListPass::ListPass(CartList* list, TimeStamp clock, const PassSettings& settings, AudioCalls& audio,
                   std::vector<EndedEntry>& ended)
    : list_(list), work_(OnAirWork(list)), clock_(clock), settings_(settings), audio_(audio), ended_(ended) {}

CartEntry* ListPass::First() const {
  YaroNode* node = list_->entries.first;
  // The list's end node counts as no entry, so First and Next return null there.
  return node && !NodeIsEnd(node) ? reinterpret_cast<CartEntry*>(node) : nullptr;
}

CartEntry* ListPass::Next(CartEntry* e) const {
  YaroNode* node = e ? e->link.next : nullptr;
  return node && !NodeIsEnd(node) ? reinterpret_cast<CartEntry*>(node) : nullptr;
}

void ListPass::Changed() { work_->redraw_mask = ~0u; }

void ListPass::MakeCurrent(CartEntry* e) {
  if (work_->current == e) return;
  work_->current = e;
  work_->current_changed = ~0u;
  Changed();
}

// Ignored when negative or not before the next regular pass, and the smallest value is kept. For
// example, with pass_ms 100, asking for 40 and then 70 keeps 40, and 150 is dropped.
void ListPass::WakeIn(int64_t ms) {
  if (ms < 0 || ms >= settings_.pass_ms) return;
  if (wake_ms_ < 0 || ms < wake_ms_) wake_ms_ = static_cast<int32_t>(ms);
}

int32_t ListPass::TimeOfDayAt(const CartEntry* e, int64_t t) const {
  const int32_t ms = TimeStampAdd(e->start, t).ms;
  // A result of 0 is reported as 86400000, because AudioCalls reads an `at` of 0 as now.
  return ms ? ms : kMsPerDay;
}

void ListPass::Run() {
  const bool timed_events = work_->options[ONAIR_OPT_TIMED];
  work_->flags = (work_->flags & ~ONAIR_FLAGS_TIMED_PASS) | (timed_events ? ONAIR_FLAGS_TIMED_PASS : ONAIR_FLAG_TIMED);
  work_->date = clock_.day;
  work_->time = clock_.ms;
  work_->duck_word &= ~ONAIR_DUCK_ACTIVE;

  CartEntry* current = work_->current;
  // The start day is worked out again on every pass, so a current entry playing across midnight
  // keeps its right day.
  if (current && IsPlaying(current)) current->start.day = StartDay(current->start.ms, clock_, settings_.handover_ms);

  // The anchor the schedule hangs on: the playing current entry's start point, else now.
  const uint32_t flags = work_->flags;
  // With both anchor flags set and a current entry playing, the anchor is that entry's start
  // point. With ANCHOR_CURRENT or without ANCHOR_KEEP, it is now. Otherwise the anchor from the
  // last pass is kept.
  if ((flags & ONAIR_FLAG_ANCHOR_CURRENT) && (flags & ONAIR_FLAG_ANCHOR_START) && current && IsPlaying(current) &&
      current->play) {
    work_->anchor = TimeStampAdd(current->start, StartPointMs(*current->play));
  } else if ((flags & ONAIR_FLAG_ANCHOR_CURRENT) || !(flags & ONAIR_FLAG_ANCHOR_KEEP)) {
    work_->anchor = clock_;
  }
  TimeStamp cursor = work_->anchor;

  // Entries before this one are history.
  CartEntry* mark = current ? current : work_->selected;
  bool history = mark != nullptr;
  still_ended_.clear();
  int walked = 0;
  for (CartEntry* e = First(); e && walked < kListWalkMax; e = Next(e), ++walked) {
    if (e == mark) history = false;
    if (!e->play) continue;
    const PlayParams& p = *e->play;
    if (history) {
      e->flags |= CART_HISTORY;
      // With ANCHOR_CURRENT, history keeps resetting the cursor to the anchor, so past entries
      // never push the schedule forward.
      if (flags & ONAIR_FLAG_ANCHOR_CURRENT) cursor = work_->anchor;
    } else {
      e->flags &= ~CART_HISTORY;
      if (!e->stream) e->play_bus = (e->play_bus & ~PLAY_BUS_MASK) | (work_->default_play_bus & PLAY_BUS_MASK);
      if (e == current) cursor = work_->anchor;
    }

    if (IsTimed(e) && (flags & ONAIR_FLAG_TIMED)) {
      // The timed time of day on the day that puts it nearest the cursor.
      const TimeStamp timed = TimeStampAdd(cursor, TimeOfDayDifference(e->event.ms, cursor.ms));
      switch (TimedKind(e)) {
        case CART_EVENT_HOURLY: cursor = TimeStampAdd({cursor.day, 0}, HourlyCursorMs(cursor.ms, e->event.ms)); break;
        // END_AT moves the cursor back by the entry's run, so the entry ends at its time.
        case CART_EVENT_END_AT: cursor = TimeStampAdd(timed, -RunMs(p)); break;
        default: cursor = timed; break;
      }
    }
    const int64_t lead_in = LeadInMs(p);
    // A header's lead-in never moves the cursor. A timed entry with no positive lead-in starts
    // exactly at the cursor.
    if (IsHeader(e)) {
      e->estimated_start = TimeStampAdd(cursor, lead_in);
    } else if (!IsTimed(e) || lead_in > 0) {
      cursor = TimeStampAdd(cursor, lead_in);
      e->estimated_start = cursor;
    } else {
      e->estimated_start = cursor;
    }

    // A timed entry runs once: started (or tried and failed) it waits for the announcer.
    if (IsTimed(e) && !history && !(e->flags & (CART_LOAD_FAILED | CART_STARTED))) TimedCheck(e);

    if (IsPlaying(e)) {
      EntryStep(e, ElapsedMs(clock_, e->start));
    } else if (!(e->audio_state & CART_STATE_END_HANDLED)) {
      const auto awaited = std::find_if(ended_.begin(), ended_.end(), [e](const EndedEntry& x) {
        return x.entry == e && x.serial == e->serial && x.start.ms == e->start.ms;
      });
      if (awaited != ended_.end()) EntryStep(e, ElapsedMs(clock_, e->start));
    }

    if (!(flags & ONAIR_FLAG_MARK_FAILED)) e->flags &= ~CART_LOAD_FAILED;
    // Headers and failed entries add nothing, because members carry the time. For example, start
    // 1000, end 30000 and segue 500 move the cursor by 29500.
    if (!IsHeader(e) && !(e->flags & CART_LOAD_FAILED)) cursor = TimeStampAdd(cursor, RunMs(p));
  }
  ended_.swap(still_ended_);
  // ACTIVE, set by DuckStep during this pass, becomes OPTION for the entries stepped in the next
  // pass.
  if (work_->duck_word & ONAIR_DUCK_ACTIVE) {
    work_->duck_word |= ONAIR_DUCK_OPTION;
  } else {
    work_->duck_word &= ~ONAIR_DUCK_OPTION;
  }
}

}  // namespace ah_ctrl
