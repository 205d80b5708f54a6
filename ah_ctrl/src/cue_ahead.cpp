// The cue-ahead pass, loading and unloading entries, and the group headers' bookkeeping.
#include <algorithm>
#include <cstring>

#include "entry_points.h"
#include "list_pass.h"
#include "tasklib/time_values.h"

namespace ah_ctrl {

namespace {

// The number of entries to keep ready from the current one on. When the current audio entry has at
// least 10001 ms left, the number is 2.
constexpr int kQuota = 3;
constexpr int kQuotaLongCurrent = 2;
constexpr int64_t kLongCurrentMs = 10001;

bool HeldOrCued(const CartEntry* e) { return e->audio_state & CART_STATE_LOADED; }
bool Active(const CartEntry* e) { return e->audio_state & CART_STATE_ACTIVE; }
bool HeaderWithMember(const CartEntry* e, const CartEntry* next) {
  return IsHeader(e) && next && (next->flags & CART_CHLD);
}
// A stamp as one 64-bit ms count, so two stamps on different days still subtract correctly.
int64_t StampMs(TimeStamp s) { return int64_t{s.day} * kMsPerDay + s.ms; }

}  // namespace

// Restores the saved markers but keeps the entry's own audio block. A failed load marks the entry
// failed and held and clears END_HANDLED. A redraw is asked for only when audio_state actually
// changed.
intptr_t ListPass::LoadEntry(CartEntry* e) {
  const uint32_t before = e->audio_state;
  // Markers the operator's fade saved are the entry's own points again for its next run.
  if (e->saved_params && e->play && e->saved_params != e->play) {
    const uint32_t audio_block = e->play->audio_block;
    std::memcpy(e->play, e->saved_params, sizeof(PlayParams));
    e->play->audio_block = audio_block;
    e->saved_params = nullptr;
  }
  const intptr_t result = audio_.Load(e);
  if (result <= 0) {
    e->audio_state = (e->audio_state | CART_STATE_LOAD_FAILED | CART_STATE_HELD) & ~CART_STATE_END_HANDLED;
    e->flags |= CART_LOAD_FAILED;
  }
  if (e->audio_state != before) Changed();
  return result;
}

void ListPass::UnloadEntry(CartEntry* e) {
  const uint32_t before = e->audio_state;
  // Only a failed unload clears the loaded bits here; after a successful unload this method leaves
  // audio_state alone.
  if (audio_.Unload(e) <= 0) e->audio_state &= ~CART_STATE_LOADED;
  if (e->audio_state != before) Changed();
}

// Loads the entry, or cues it again while it is still cueing; true when it is ready.
bool ListPass::Prepare(CartEntry* e) {
  // An active entry or a record entry is never prepared. Otherwise the checks run in order: cued
  // means ready, cueing is cued again, anything else is loaded.
  if (Active(e) || (e->flags & CART_RECORD)) return false;
  if (e->audio_state & CART_STATE_CUED) return true;
  if (e->audio_state & CART_STATE_CUEING) return audio_.Recue(e) > 0;
  return LoadEntry(e) > 0;
}

void ListPass::CueAhead() {
  if (!work_->options[ONAIR_OPT_CUE_AHEAD]) return;
  CartEntry* current = work_->current;
  int walked = 0;
  // History: what is held or cued before the current entry is let go.
  if (current) {
    // Headers that have members are skipped because they mirror their members. Non-audio entries
    // have no handler load, so their loaded bits are cleared here.
    for (CartEntry* e = First(); e && e != current && walked < kListWalkMax; e = Next(e), ++walked) {
      if (!HeldOrCued(e) || Active(e) || HeaderWithMember(e, Next(e))) continue;
      if (IsAudio(e)) {
        UnloadEntry(e);
      } else {
        e->audio_state &= ~CART_STATE_LOADED;
        Changed();
      }
    }
  }
  if (!current) return;
  // Without automation and without LINK on the current entry, only the current entry is made
  // ready.
  if (!work_->options[ONAIR_OPT_AUTOMATION] && !(current->flags & CART_LINK)) {
    if (IsAudio(current)) Prepare(current);
    return;
  }
  if (!current->play) return;
  const PlayParams& cp = *current->play;
  const int64_t schedule = StampMs(current->estimated_start) +
                           (IsPlaying(current) ? int64_t{current->position.ms} - StartPointMs(cp) : 0);
  // For example, a current entry playing at position 30000 with start point 0, end 40000 and segue
  // 500 gives left = 40500 − 30000 = 10500. That is at least 10001, so the quota is 2. For an
  // entry not playing, left is simply its RunMs.
  const int64_t left = EndPointMs(cp) + SegueMs(cp) + StampMs(current->estimated_start) - StartPointMs(cp) - schedule;
  const int quota = IsAudio(current) && left >= kLongCurrentMs ? kQuotaLongCurrent : kQuota;
  int ready = 0;
  bool timed_on_the_way = false;
  CartEntry* e = current;
  // Walks at most 10 entries starting with the current one and stops once the quota is ready. An
  // active current entry counts as ready. Non-audio entries that are not headers with members are
  // marked held and cued.
  for (int n = 0; e && n < kCueWalk && ready < quota; ++n, e = Next(e)) {
    // A timed entry after the current one has an unknown start, so from there on the second loop
    // cues nothing by time.
    if (IsTimed(e) && e != current) timed_on_the_way = true;
    if (IsAudio(e)) {
      if (e->audio_state & CART_STATE_ERRORS) continue;
      const bool failed_before = e->flags & CART_LOAD_FAILED;
      if (Prepare(e) || (Active(e) && e == current)) {
        ++ready;
      } else if (failed_before) {
        continue;
      }
    } else if (!HeaderWithMember(e, Next(e))) {
      if ((e->audio_state & (CART_STATE_HELD | CART_STATE_CUED)) != (CART_STATE_HELD | CART_STATE_CUED)) Changed();
      e->audio_state |= CART_STATE_HELD | CART_STATE_CUED;
    }
  }
  // Further on: what starts within its cue-ahead time is cued, what lies beyond is let go.
  for (int n = 0; e && n < kCueFurther; ++n, e = Next(e)) {
    if (IsTimed(e)) timed_on_the_way = true;
    const int32_t ahead = e->audio->cue_ahead_ms > 0 ? e->audio->cue_ahead_ms : kCueAheadDefaultMs;
    if (!timed_on_the_way && StampMs(e->estimated_start) - schedule <= ahead) {
      if (IsAudio(e) && !(e->audio_state & CART_STATE_ERRORS)) Prepare(e);
      continue;
    }
    if (e->flags & CART_LOAD_FAILED || e->audio_state & CART_STATE_ERRORS) Changed();
    e->flags &= ~CART_LOAD_FAILED;
    e->audio_state &= ~CART_STATE_ERRORS;
    if (HeldOrCued(e) && !Active(e) && IsAudio(e)) UnloadEntry(e);
  }
}

// Each group header takes on its members' state, lead-in, length, segue and start stamp. Members
// are the entries marked CHLD directly after the header. The walk count is shared with the outer
// loop.
void ListPass::GroupBookkeeping() {
  int walked = 0;
  for (CartEntry* h = First(); h && walked < kListWalkMax; h = Next(h), ++walked) {
    if (!IsHeader(h) || !h->play) continue;
    CartEntry* mirror = nullptr;
    CartEntry* playing = nullptr;
    CartEntry* busy = nullptr;
    CartEntry* first = nullptr;
    int64_t total = 0;
    int64_t last_segue = 0;
    CartEntry* m = Next(h);
    for (; m && (m->flags & CART_CHLD) && walked < kListWalkMax; m = Next(m), ++walked) {
      if (!m->play) continue;
      if (!first) first = m;
      if (m == work_->current) mirror = m;
      if (!playing && IsPlaying(m)) playing = m;
      if (!busy && (m->audio_state & CART_STATE_LOADED)) busy = m;
      // Each member adds its end minus its start, plus the segue of the member before it. For
      // example, members of 30000 and 20000 ms with segues 500 and 800 give a total of 50500, and
      // the header's segue becomes 800.
      total += EndPointMs(*m->play) - StartPointMs(*m->play) + last_segue;
      last_segue = SegueMs(*m->play);
    }
    if (!first) continue;
    // The mirror is the current member, else the first playing member, else the first loaded
    // member.
    if (!mirror) mirror = playing ? playing : busy;
    PlayParams& p = *h->play;
    // The header keeps its own END_HANDLED bit, so its segue is handled only once.
    const uint32_t state = mirror ? (mirror->audio_state & ~CART_STATE_END_HANDLED) | (h->audio_state & CART_STATE_END_HANDLED)
                                  : h->audio_state;
    const int32_t lead_in = first->play->previous_link[1];
    // With at least two points the end index is 1 or more, so writing the end point never
    // overwrites the start point.
    if (p.points_used < 2) p.points_used = 2;
    const int64_t end = StartPointMs(p) + total;
    const int32_t end_ms = static_cast<int32_t>(std::clamp<int64_t>(end, INT32_MIN, INT32_MAX));
    const int32_t segue = static_cast<int32_t>(std::clamp<int64_t>(last_segue, INT32_MIN, INT32_MAX));
    // The header is written, and a redraw asked for, only when some value differs.
    if (state != h->audio_state || lead_in != p.previous_link[1] || end_ms != p.points[EndIndex(p)].position_ms ||
        segue != p.next_link[1] || first->start.day != h->start.day || first->start.ms != h->start.ms) {
      h->audio_state = state;
      p.previous_link[1] = lead_in;
      p.points[EndIndex(p)].position_ms = end_ms;
      p.next_link[1] = segue;
      h->start = first->start;
      Changed();
    }
    if (!m) break;
  }
}

}  // namespace ah_ctrl
