// What the announcer does over time and on the operator's word: the tick and the per-second
// step, loading the next hour's shift, fail-safe, play-next with retries along LINK chains,
// command notes, fade/stop/skip, pause and the starts and stops other tasks ask for.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "announcer.h"
#include "tasklib/cart_commands.h"
#include "tasklib/request.h"

namespace announcer {

namespace {

constexpr int32_t kMsPerHour = 3600000;
constexpr int32_t kFiveMinutes = 300000;
constexpr int kFurtherTries = 3;
constexpr int16_t kFadeFloor = -7680;  // -30 dB

// The duck level reached so far, which every start and pause clears.
void ClearDuckReached(CartEntry* e) {
  if (e->play) e->play->current_duck = 0;
}

// A group header or a note goes to air without audio: the announcer stamps it itself.
void PlayWithoutAudio(CartEntry* e) {
  e->start = Now();
  e->stop = {};
  e->flags |= CART_STARTED;
  e->audio_state = (e->audio_state | CART_STATE_PLAYING) & ~CART_STATE_END_HANDLED;
  ClearDuckReached(e);
}

// A note's text "PORT:command": the command goes to that port without waiting.
void CommandNote(CartEntry* e) {
  const std::string text = UserField(*e, kUserFieldTitle);
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon > static_cast<size_t>(kPortNameMax)) return;
  if (std::any_of(text.begin(), text.begin() + colon, [](char c) { return static_cast<unsigned char>(c) < ' '; })) return;
  if (colon + 1 >= text.size()) return;
  CommandTextSend(text.c_str());
}

bool IsTimed(const CartEntry* e) { return e && (e->flags & CART_TEON); }

void SetRedraw(Announcer& a, CartEntry* started) {
  if (started == a.work().selected) a.work().selection_redraw_mask = ~0u;
  MarkRedraw(a);
}

// Starts the entry; on failure walks on along its LINK chain (Part of play-next).
void StartWithRetries(Announcer& a, CartEntry* first) {
  CartEntry* e = first;
  for (int tries = 0;; ++tries) {
    if (IsGroupHeader(e)) {
      PlayWithoutAudio(e);
      CartEntry* member = NextEntry(e);
      if (!member || !IsMember(member)) {
        MakeCurrent(a, e);
        SetRedraw(a, e);
        return;
      }
      member->start_cause |= e->start_cause;
      e = member;
    }
    if (IsNote(e)) {
      MakeCurrent(a, e);
      PlayWithoutAudio(e);
      CommandNote(e);
      SetRedraw(a, e);
      return;
    }
    MakeCurrent(a, e);
    ClearDuckReached(e);
    e->audio_state &= ~CART_STATE_END_HANDLED;
    e->stop = {};
    // A handler that refuses (secondary 0) has not started the entry any more than one that
    // answers with an error.
    if (CartStart(e)) {
      SetRedraw(a, e);
      return;
    }
    e->start = Now();
    CartEntry* next = NextEntry(e);
    if (!(e->flags & CART_LINK)) {
      MakeCurrent(a, next);
      return;
    }
    if (!next) {
      MakeCurrent(a, first);
      return;
    }
    if (IsTimed(next)) {
      MakeCurrent(a, next);
      return;
    }
    if (tries == kFurtherTries) return;
    next->start_cause |= CART_CAUSE_PLAY_NEXT;
    e = next;
  }
}

// Inserts a fail-safe cart: the new entry, or null when the supervisor placed none.
CartEntry* FailSafePlace(Announcer& a, bool play, CartEntry* after, intptr_t* result) {
  CartEntry* position = after ? after : Current(a);
  const bool given = after != nullptr;
  if (!position) position = LastEntry(a.onair);
  else if (IsTimed(position) && !IsPlaying(position)) position = PreviousEntry(position);
  const bool at_head = !position && FirstEntry(a.onair);
  _MESSAGE* m = MsgCreate(MSG_REQUEST, 0, 0, 0, 0);
  *result = REQ_NOT_FOUND;
  if (m) {
    m->command = SV_FAILSAFE_NEXT;
    m->cart_list = reinterpret_cast<intptr_t>(a.onair);
    m->object = reinterpret_cast<intptr_t>(position);
    if (TaskSendWaitSupervisor(m)) *result = m->status ? m->status : m->secondary;
    MsgDelete(m);
  }
  CartEntry* placed = nullptr;
  if (*result > 0) {
    if (at_head) {
      // Nothing lies before the timed entry: the supervisor appended, the fill goes on top.
      placed = LastEntry(a.onair);
      NodeRemove(&placed->link);
      ListAddHead(&a.onair->entries, &placed->link);
    } else {
      placed = position ? NextEntry(position) : FirstEntry(a.onair);
    }
  }
  if (placed) {
    // A fill closes a hole: the entry before it leads into it and it leads on, so the control
    // task segues into and out of it on its points instead of leaving seconds of dead air
    // until the idle checks start the next entry.
    placed->flags |= CART_LINK;
    if (given) after->flags |= CART_LINK;
  }
  Relink(a);
  if (given && placed) SelectEntry(a, placed);
  if (play && placed) {
    MakeCurrent(a, placed);
    PlayNext(a);
  }
  SendEvent(a, Event::FailSafeCart, placed ? UserField(*placed, kUserFieldId) : std::string());
  MarkRedraw(a);
  return placed;
}

}  // namespace

void Tick(Announcer& a) {
  // The clock display: the list clock follows the station's time even while no control task
  // runs to write it, so the per-second step never stalls.
  const TimeStamp now = Now();
  a.work().date = now.day;
  a.work().time = now.ms;
  SecondStep(a);
}

namespace {

// Neither the handler nor the control task stamps the end of an entry that ran out or was
// stopped at its end point; the play log's length column needs it, so the announcer stamps the
// end when it first sees a started entry at rest.
void StampEnds(Announcer& a) {
  const TimeStamp now = Now();
  for (CartEntry* e = FirstEntry(a.onair); e; e = NextEntry(e))
    if ((e->flags & CART_STARTED) && !IsActive(e) && !e->stop.day && !e->stop.ms) e->stop = now;
}

}  // namespace

void SecondStep(Announcer& a) {
  OnAirListWork& w = a.work();
  const int32_t second = w.time / 1000 * 1000;
  if (second == a.last_second) return;
  StampEnds(a);
  if (w.date != a.last_date) a.last_date = w.date;
  const int32_t slot = w.time / kFiveMinutes;
  if (slot != a.last_slot) {
    a.last_slot = slot;
    if (FirstEntry(a.onair)) LoadNextShift(a, false);
  }
  w.tick_mask |= a.registration;
  RedrawCheck(a);
  if (FirstEntry(a.onair)) w.tick_mask &= ~a.registration;
  if (FailSafeCheckDue(a.failsafe)) FailSafeChecked(a.failsafe, FailSafeCheck(a));
  a.last_second = second;
  FailSafeSecondEnd(a.failsafe);
}

intptr_t LoadNextShift(Announcer& a, bool manual) {
  OnAirListWork& w = a.work();
  const int32_t hour = w.time / kMsPerHour % 24;
  ShiftForgetBefore(a, ShiftFileName(w.date, hour));
  for (int k = manual ? 0 : 1; k < (manual ? 24 : 2); ++k) {
    const int32_t day = w.date + (hour + k) / 24;
    const std::string name = ShiftFileName(day, (hour + k) % 24);
    if (ShiftLoaded(a, name)) {
      if (manual) continue;
      return 0;
    }
    ShiftRecord(a, name);
    const bool was_empty = !FirstEntry(a.onair);
    CartEntry* last = !was_empty && !Current(a) ? LastEntry(a.onair) : nullptr;
    const intptr_t inserted = ListRead(a, a.onair, nullptr, kShiftGroupName, name);
    Relink(a);
    if (inserted <= 0) ShiftForget(a, name);
    if (was_empty && FirstEntry(a.onair)) {
      MakeCurrent(a, FirstEntry(a.onair));
      SelectEntry(a, FirstEntry(a.onair));
    } else if (!Current(a) && last && NextEntry(last)) {
      CartEntry* next = NextEntry(last);
      MakeCurrent(a, next);
      SelectEntry(a, next);
      if (!IsTimed(next) && (last->flags & CART_LINK) && (last->flags & CART_STARTED)) PlayNext(a);
    }
    char data[32];
    std::snprintf(data, sizeof data, inserted < 0 ? "ERROR %ld" : "Loaded %ld", static_cast<long>(inserted));
    SendEvent(a, Event::ShiftLoaded, name, data);
    MarkRedraw(a);
    return inserted;
  }
  return 0;
}

bool FailSafeCheck(Announcer& a) {
  CartEntry* current = Current(a);
  if (!current) {
    FailSafeInsert(a, true, nullptr);
    return true;
  }
  if (IsPlaying(current)) {
    a.idle_count = 0;
    CartEntry* next = NextEntry(current);
    if (!next) {
      FailSafeInsert(a, false, current);
      return true;
    }
    if (IsTimed(next)) {
      const int64_t end = int64_t{current->estimated_start.ms} + EntryLength(*current);
      const int32_t end_of_day = static_cast<int32_t>(std::clamp<int64_t>(end, INT32_MIN, INT32_MAX));
      if (TimedStartAfter(next->estimated_start.ms, end_of_day) > end) {
        FailSafeInsert(a, false, current);
        return true;
      }
      return false;
    }
    if (!NextEntry(next)) {
      FailSafeInsert(a, false, next);
      return true;
    }
    return false;
  }
  const bool done = IsTimed(current) || (current->flags & CART_STARTED) || (current->audio_state & CART_STATE_ERRORS);
  if (++a.idle_count <= 2) return false;
  a.idle_count = 0;
  if (done) FailSafeInsert(a, true, nullptr);
  else PlayNext(a);
  return true;
}

intptr_t FailSafeInsert(Announcer& a, bool play, CartEntry* after) {
  intptr_t result = 0;
  FailSafePlace(a, play, after, &result);
  return result;
}

intptr_t ScheduleCart(Announcer& a) {
  if (!Selected(a)) SelectEntry(a, Current(a));
  intptr_t result = 0;
  CartEntry* placed = FailSafePlace(a, false, Selected(a), &result);
  if (placed) SelectEntry(a, placed);
  if (!Current(a)) MakeCurrent(a, placed ? placed : FirstEntry(a.onair));
  return result;
}

void PlayNext(Announcer& a) {
  CartEntry* current = Current(a);
  if (!current) {
    if (CartEntry* selected = Selected(a)) MakeCurrent(a, selected);
    return;
  }
  CartEntry* candidate = current;
  if (IsPlaying(current)) {
    candidate = NextEntry(current);
    while (candidate && a.condensed() && IsMember(candidate)) candidate = NextEntry(candidate);
    if (!candidate) {
      MakeCurrent(a, nullptr);
      return;
    }
  }
  candidate->start_cause |= CART_CAUSE_PLAY_NEXT;
  StartWithRetries(a, candidate);
}

void FadeStopSkip(Announcer& a) {
  CartEntry* entry = FirstEntry(a.onair);
  while (entry && !IsPlaying(entry)) entry = NextEntry(entry);
  if (!entry) {
    if (CartEntry* current = Current(a)) AdvancePast(a, current);
    return;
  }
  for (int guard = 0; entry && guard < 1 << 16; ++guard) {
    const auto stop_now = [&](CartEntry* e) {
      StopEntry(a, e);
      e->start_cause |= CART_CAUSE_OPERATOR_STOP;
      AdvancePast(a, e);
    };
    if (IsGroupHeader(entry)) {
      CartEntry* member = NextEntry(entry);
      while (member && IsMember(member) && !IsPlaying(member)) member = NextEntry(member);
      if (member && IsMember(member)) {
        entry = member;
      } else {
        stop_now(entry);
        if (!member) MakeCurrent(a, nullptr);
        return;
      }
    }
    const int used = entry->play ? std::min<int>(entry->play->points_used, 8) : 0;
    if (IsNote(entry) || (entry->audio_state & CART_STATE_ENDING) || used < 2) {
      stop_now(entry);
    } else {
      PlayParams& p = *entry->play;
      entry->saved_params = &entry->params_copy;
      const int32_t present = entry->position.ms;
      const int64_t faded_end = int64_t{present} + int64_t{a.options.fade_seconds} * 1000;
      p.points[used - 2].position_ms = present;
      p.points[used - 1].position_ms = static_cast<int32_t>(std::min<int64_t>(p.points[used - 1].position_ms, faded_end));
      p.points[used - 1].level[0] = p.points[used - 1].level[1] = kFadeFloor;
      entry->audio_state |= CART_STATE_ENDING;
      entry->flags &= ~CART_LINK;
      MarkRedraw(a);
    }
    CartEntry* next = NextEntry(entry);
    if (!(a.condensed() && IsMember(entry) && IsMember(next))) return;
    AdvancePast(a, entry);
    entry = next;
  }
}

bool Pause(Announcer& a, CartEntry* entry) {
  if (!entry || !IsActive(entry) || IsGroupHeader(entry) || IsNote(entry)) return false;
  ClearDuckReached(entry);
  const bool paused = CartPauseResume(entry) > 0;
  MarkRedraw(a);
  return paused;
}

void FailSafeSwitch(Announcer& a, bool on, bool with_event) {
  a.failsafe.state = on ? 1 : -1;
  if (with_event) SendEvent(a, on ? Event::FailSafeOn : Event::FailSafeOff);
}

void RemoteStart(Announcer& a, CartEntry* entry) {
  CartEntry* current = Current(a);
  if (current && IsPlaying(current)) StopEntry(a, current);
  if (entry) MakeCurrent(a, entry);
  if ((current = Current(a))) current->start_cause |= CART_CAUSE_REMOTE;
  PlayNext(a);
}

void PlayBySerial(Announcer& a, uint32_t serial) {
  if (!serial) return PlayNext(a);
  for (CartEntry* e = FirstEntry(a.onair); e; e = NextEntry(e)) {
    if (e->serial != serial) continue;
    if (IsPlaying(e) || (e->flags & CART_STARTED)) return;
    MakeCurrent(a, e);
    return PlayNext(a);
  }
}

void StopBySerial(Announcer& a, uint32_t serial) {
  if (!serial) return FadeStopSkip(a);
  constexpr uint32_t kStoppable = CART_STATE_HELD | CART_STATE_CUEING | CART_STATE_CUED | CART_STATE_PLAYING;
  for (CartEntry* e = FirstEntry(a.onair); e; e = NextEntry(e)) {
    if (e->serial != serial) continue;
    if (e->audio_state & kStoppable) StopEntry(a, e);
    AdvancePast(a, e);
  }
}

void StopEverything(Announcer& a) {
  MakeCurrent(a, nullptr);
  for (CartEntry* e = FirstEntry(a.onair); e; e = NextEntry(e)) StopEntry(a, e);
  ClearList(a, false);
}

}  // namespace announcer
