// The on-air list's own operations: primitives over the links in public memory, relink, the
// current and selected entries, inserts, moves, cut and paste, clear and the history trim.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "announcer.h"
#include "tasklib/cart_commands.h"
#include "tasklib/request.h"
#include "tasklib/time_values.h"
#include "yaro/list_range.h"

namespace announcer {

namespace {

// No on-air list comes near this; a longer walk means the links are damaged.
constexpr int kWalkLimit = 1 << 16;
// Paste moves at most this many entries, and any beyond it stay on the clipboard, so
// clipboard_full stays true after that paste.
constexpr int kPasteMax = 999;

// Relink uses these two addresses as the nodes before the first entry and after the last one; an
// empty list has entries.first pointing at the tail marker.
YaroNode* HeadMarker(CartList* list) { return reinterpret_cast<YaroNode*>(&list->entries.first); }
YaroNode* TailMarker(CartList* list) { return reinterpret_cast<YaroNode*>(&list->entries.zero); }
CartEntry* AsEntry(YaroNode* node) { return reinterpret_cast<CartEntry*>(node); }

// The first entry of the group the entry belongs to (the entry itself when it is no member).
CartEntry* GroupStart(CartEntry* entry) {
  CartEntry* start = entry;
  for (int i = 0; start && IsMember(start) && i < kWalkLimit; ++i) {
    CartEntry* previous = PreviousEntry(start);
    if (!previous) break;
    start = previous;
  }
  return start;
}
// The last member following a group's first entry (the entry itself without members).
CartEntry* GroupEnd(CartEntry* start) {
  // Walks forward while the following entry is a member, so in H, M1, M2, X both H and M1 give M2;
  // a null start gives null.
  CartEntry* end = start;
  for (int i = 0; i < kWalkLimit; ++i) {
    CartEntry* next = NextEntry(end);
    if (!next || !IsMember(next)) break;
    end = next;
  }
  return end;
}
// Collects the entries from start through GroupEnd(start) in list order: always at least start
// itself, and nothing for a null start.
std::vector<CartEntry*> GroupEntries(CartEntry* start) {
  std::vector<CartEntry*> group;
  CartEntry* end = GroupEnd(start);
  for (CartEntry* e = start; e; e = NextEntry(e)) {
    group.push_back(e);
    if (e == end) break;
  }
  return group;
}

}  // namespace

// ---- primitives ------------------------------------------------------------------------------

CartEntry* FirstEntry(CartList* list) {
  // Gives null for a null list, or when the first link is the end marker rather than an entry; the
  // next three accessors stop at the markers in the same way, so callers loop until null.
  YaroNode* node = list ? list->entries.first : nullptr;
  return node && !NodeIsEnd(node) ? AsEntry(node) : nullptr;
}
CartEntry* LastEntry(CartList* list) {
  YaroNode* node = list ? list->entries.last : nullptr;
  return node && !NodeIsHead(node) ? AsEntry(node) : nullptr;
}
CartEntry* NextEntry(CartEntry* entry) {
  YaroNode* node = entry ? entry->link.next : nullptr;
  return node && !NodeIsEnd(node) ? AsEntry(node) : nullptr;
}
CartEntry* PreviousEntry(CartEntry* entry) {
  YaroNode* node = entry ? entry->link.prev : nullptr;
  return node && !NodeIsHead(node) ? AsEntry(node) : nullptr;
}
// A linear walk capped at kWalkLimit; Current and Selected use it to drop pointers to entries that
// have been freed or moved to the clipboard.
bool OnList(CartList* list, const CartEntry* entry) {
  if (!list || !entry) return false;
  int steps = 0;
  for (CartEntry* e = FirstEntry(list); e && steps < kWalkLimit; e = NextEntry(e), ++steps)
    if (e == entry) return true;
  return false;
}
int CountEntries(CartList* list) {
  int n = 0;
  for (CartEntry* e = FirstEntry(list); e && n < kWalkLimit; e = NextEntry(e)) ++n;
  return n;
}
bool IsGroupHeader(const CartEntry* e) { return e && (e->flags & CART_KIND_MASK) == CART_KIND_GROUP_HEADER; }
bool IsNote(const CartEntry* e) { return e && (e->flags & CART_KIND_MASK) == CART_KIND_NOTE; }
bool IsMember(const CartEntry* e) { return e && (e->flags & CART_CHLD); }
bool IsActive(const CartEntry* e) { return e && (e->audio_state & CART_STATE_ACTIVE); }
bool IsPlaying(const CartEntry* e) { return e && (e->audio_state & CART_STATE_PLAYING); }

TimeStamp Now() { return TimeNow(); }

// A current entry that is no longer on the list is cleared, and all change bits are set so that
// every view sees it.
CartEntry* Current(Announcer& a) {
  OnAirListWork& w = a.work();
  if (w.current && !OnList(a.onair, w.current)) {
    w.current = nullptr;
    w.current_changed = ~0u;
  }
  return w.current;
}
CartEntry* Selected(Announcer& a) {
  OnAirListWork& w = a.work();
  if (w.selected && !OnList(a.onair, w.selected)) {
    w.selected = nullptr;
    w.selection_changed = ~0u;
  }
  return w.selected;
}
// Takes any entry, including null, without checking the list; each mask gets every bit, and each
// view later clears only its own registration bit in RedrawCheck.
void SelectEntry(Announcer& a, CartEntry* entry) {
  OnAirListWork& w = a.work();
  w.selected = entry;
  w.selection_changed = ~0u;
  w.selection_redraw_mask = ~0u;
  w.redraw_mask = ~0u;
}
void MarkRedraw(Announcer& a) { a.work().redraw_mask = ~0u; }

// ---- requests to the supervisor --------------------------------------------------------------

intptr_t ListRead(Announcer&, CartList* list, CartEntry* after, std::string_view assign, std::string_view name) {
  constexpr size_t kTextMax = 255;
  const bool no_assign = assign.empty() || static_cast<unsigned char>(assign[0]) <= ' ';
  assign = assign.substr(0, std::min(assign.size(), kTextMax));
  name = name.substr(0, std::min(name.size(), kTextMax));
  const auto size = [](std::string_view t) { return t.empty() ? 0u : static_cast<uint32_t>(t.size() + 1); };
  _MESSAGE* m = MsgCreate(MSG_REQUEST, size(name), no_assign ? 0 : size(assign), 0, 0);
  if (!m) return REQ_NO_MEMORY;
  m->command = SV_CART_READ;
  m->cart_list = reinterpret_cast<intptr_t>(list);
  m->object = reinterpret_cast<intptr_t>(after);
  m->argument[3] = no_assign ? SV_OPT_DATABASE : 0;
  m->extra[0] = kEntryBaseSize;
  if (!name.empty()) std::memcpy(m->buffer[0].pointer, name.data(), name.size());
  if (!no_assign) std::memcpy(m->buffer[1].pointer, assign.data(), assign.size());
  intptr_t result = REQ_NOT_FOUND;
  // Any failure comes back negative (status 3 gives -3, status -2 stays -2); with status 0 the
  // secondary word is returned, which the inserts treat as the count of new entries. A failed send
  // gives REQ_NOT_FOUND.
  if (TaskSendWaitSupervisor(m)) result = m->status < 0 ? m->status : m->status > 0 ? -m->status : m->secondary;
  MsgDelete(m);
  return result;
}

// A null first with count -1 frees the whole list. The reply is not read, so callers that need to
// know check whether the entry is still on the list.
void EntriesFree(CartList* list, CartEntry* first, intptr_t count) {
  _MESSAGE* m = MsgCreate(MSG_REQUEST, 0, 0, 0, 0);
  if (!m) return;
  m->command = SV_CART_ENTRIES_FREE;
  m->cart_list = reinterpret_cast<intptr_t>(list);
  m->object = reinterpret_cast<intptr_t>(first);
  m->argument[0] = count;
  TaskSendWaitSupervisor(m);
  MsgDelete(m);
}

// ---- relink, current, selection -------------------------------------------------------------

void Relink(Announcer& a) {
  CartList* list = a.onair;
  int repairs = 0;
  std::unordered_set<YaroNode*> seen;
  YaroNode* previous = HeadMarker(list);
  for (YaroNode* node : ListRange<YaroNode>(&list->entries)) {
    if (!seen.insert(node).second) {  // a loop back into the chain: end the list before it
      previous->next = TailMarker(list);
      ++repairs;
      break;
    }
    if (node->prev != previous) {
      node->prev = previous;
      ++repairs;
    }
    CartEntry* e = AsEntry(node);
    if (e->play) e->params_copy = *e->play;
    e->intro_seconds = LeadingNumber(UserField(*e, kUserFieldIntro));
    e->ending_seconds = LeadingNumber(UserField(*e, kUserFieldOutro));
    previous = node;
  }
  if (previous->next != TailMarker(list) && previous != HeadMarker(list)) {
    previous->next = TailMarker(list);
    ++repairs;
  }
  if (list->entries.last != previous) {
    list->entries.last = previous;
    ++repairs;
  }
  if (previous == HeadMarker(list) && list->entries.first != TailMarker(list)) {
    list->entries.first = TailMarker(list);
    ++repairs;
  }
  // Only a run that changed something logs a system error with the number of repairs.
  if (repairs) {
    char data[32];
    std::snprintf(data, sizeof data, "LinkList Error %d", repairs);
    SendEvent(a, Event::SystemError, {}, data);
  }
}

// Only checks the links, and calls Relink at the first wrong prev link, at the walk limit or when
// entries.last is wrong; a sound list is therefore not refreshed here.
void LinksCheck(Announcer& a) {
  CartList* list = a.onair;
  YaroNode* previous = HeadMarker(list);
  int steps = 0;
  for (YaroNode* node : ListRange<YaroNode>(&list->entries)) {
    if (steps == kWalkLimit) break;
    if (node->prev != previous) return Relink(a);
    previous = node;
    ++steps;
  }
  if (steps >= kWalkLimit || list->entries.last != previous) Relink(a);
}

// Acts only under automation and only when the entry is the current one. In the condensed view the
// members are skipped, so that current lands on the next header or plain entry. After the last
// entry, current becomes null.
void AdvancePast(Announcer& a, CartEntry* entry) {
  OnAirListWork& w = a.work();
  if (!w.options[ONAIR_OPT_AUTOMATION] || !entry || entry != Current(a)) return;
  CartEntry* next = NextEntry(entry);
  while (next && a.condensed() && IsMember(next)) next = NextEntry(next);
  // The selection follows current only when it sat on current and there is a following entry.
  if (Selected(a) == w.current && next) {
    w.selected = next;
    w.selection_changed = ~0u;
  }
  w.current = next;
  w.current_changed = ~0u;
  w.redraw_mask = ~0u;
}

// Under automation, a selection that sat on current moves with it. The entry is not checked
// against the list.
void MakeCurrent(Announcer& a, CartEntry* entry) {
  OnAirListWork& w = a.work();
  if (Selected(a) == Current(a) && w.options[ONAIR_OPT_AUTOMATION]) {
    w.selected = entry;
    w.selection_changed = ~0u;
  }
  w.current = entry;
  w.current_changed = ~0u;
  w.redraw_mask = ~0u;
}

void ToggleLink(Announcer& a, CartEntry* entry) {
  if (!entry) return;
  // In the condensed view, toggling a header flips the link flag of the group's last member, or of
  // the header itself when it has no members.
  if (a.condensed() && IsGroupHeader(entry)) entry = GroupEnd(entry);
  entry->flags ^= CART_LINK;
  MarkRedraw(a);
}

// ---- loaded-shift table ----------------------------------------------------------------------

bool ShiftLoaded(const Announcer& a, std::string_view name) {
  // Empty slots are skipped; names match case-insensitively over at most kShiftNameSize
  // characters.
  for (const auto& slot : a.loaded_shifts)
    if (slot[0] && strncasecmp(slot.data(), std::string(name).c_str(), kShiftNameSize) == 0) return true;
  return false;
}

// Slot 0 is always overwritten with the newest name, and the name is also copied into the first
// empty slot from 1 on, if any. Names are cut to kShiftNameSize - 1 bytes so that a zero byte
// remains, and a repeated name takes another slot.
void ShiftRecord(Announcer& a, std::string_view name) {
  const auto put = [&](std::array<char, kShiftNameSize>& slot) {
    slot.fill(0);
    std::memcpy(slot.data(), name.data(), std::min<size_t>(name.size(), kShiftNameSize - 1));
  };
  put(a.loaded_shifts[0]);
  for (int i = 1; i < kLoadedShiftSlots; ++i)
    if (!a.loaded_shifts[i][0]) return put(a.loaded_shifts[i]);
}

void ShiftForget(Announcer& a, std::string_view name) {
  const std::string text(name);
  // Clears every slot that matches, slot 0 included.
  for (auto& slot : a.loaded_shifts)
    if (slot[0] && strncasecmp(slot.data(), text.c_str(), kShiftNameSize) == 0) slot.fill(0);
}

void ShiftForgetBefore(Announcer& a, std::string_view name) {
  const std::string text(name);
  // Starts at slot 1, so the newest-name slot survives; it clears slots that sort
  // case-insensitively before the name, so "MON0800" clears "mon0600".
  for (int i = 1; i < kLoadedShiftSlots; ++i)
    if (a.loaded_shifts[i][0] && strncasecmp(a.loaded_shifts[i].data(), text.c_str(), kShiftNameSize) < 0)
      a.loaded_shifts[i].fill(0);
}

// ---- inserts ----------------------------------------------------------------------------------

intptr_t InsertAtSelection(Announcer& a, std::string_view assign, std::string_view name) {
  // New entries go after the selection, after its group's last entry in the condensed view, or
  // else after the last entry; position stays null only on an empty list.
  CartEntry* position = Selected(a);
  if (position && a.condensed()) position = GroupEnd(position);
  if (!position) position = LastEntry(a.onair);
  const intptr_t inserted = ListRead(a, a.onair, position, assign, name);
  Relink(a);
  if (IsShiftFile(assign, name)) ShiftRecord(a, name);
  if (inserted > 0) {
    // The first new entry is the one now following position, or the list's first entry when
    // position was null.
    CartEntry* first = position ? NextEntry(position) : FirstEntry(a.onair);
    SelectEntry(a, first ? first : LastEntry(a.onair));
  }
  MarkRedraw(a);
  return inserted;
}

intptr_t InsertWithId(Announcer& a, std::string_view assign, std::string_view name, uint32_t serial) {
  // A serial already on the list reads nothing: it clears that entry's started flag and returns 0.
  for (CartEntry* e = FirstEntry(a.onair); e; e = NextEntry(e))
    if (e->serial == serial) {
      e->flags &= ~CART_STARTED;
      MarkRedraw(a);
      return 0;
    }
  CartEntry* last = LastEntry(a.onair);
  const intptr_t inserted = ListRead(a, a.onair, nullptr, assign, name);
  Relink(a);
  if (IsShiftFile(assign, name)) ShiftRecord(a, name);
  // The new entries are taken to follow the old last entry, and only the first of them gets the
  // serial.
  CartEntry* first = last ? NextEntry(last) : FirstEntry(a.onair);
  if (inserted > 0 && first) first->serial = serial;
  MarkRedraw(a);
  return inserted;
}

// ---- moves, cut, paste -----------------------------------------------------------------------

namespace {

// A selection can be moved only if it exists, is not active and is not the current entry.
bool MovableSelection(Announcer& a, CartEntry** selected) {
  *selected = Selected(a);
  return *selected && !IsActive(*selected) && *selected != Current(a);
}

// Unlinks all the entries before relinking any of them, so position must not be one of them. A
// null position puts them at the top, in vector order.
void ReinsertAfter(CartList* list, CartEntry* position, const std::vector<CartEntry*>& entries) {
  for (CartEntry* e : entries) NodeRemove(&e->link);
  YaroNode* after = position ? &position->link : HeadMarker(list);
  for (CartEntry* e : entries) {
    NodeInsertAfter(after, &e->link);
    after = &e->link;
  }
}

}  // namespace

// In the flat view, an entry moves past one neighbour: in A, B, C, moving C up puts it after A,
// giving A, C, B. In the condensed view, the whole group moves past the neighbouring group. It
// returns false at either end of the list.
bool MoveSelected(Announcer& a, int direction) {
  CartEntry* selected = nullptr;
  if (!direction || !MovableSelection(a, &selected)) return false;
  if (!a.condensed()) {
    if (direction < 0) {
      CartEntry* previous = PreviousEntry(selected);
      if (!previous) return false;
      ReinsertAfter(a.onair, PreviousEntry(previous), {selected});
    } else {
      CartEntry* next = NextEntry(selected);
      if (!next) return false;
      ReinsertAfter(a.onair, next, {selected});
    }
  } else {
    CartEntry* start = GroupStart(selected);
    const std::vector<CartEntry*> group = GroupEntries(start);
    if (direction < 0) {
      // The group lands after the entry that precedes the group above; when that group is first,
      // it lands at the top.
      CartEntry* before = PreviousEntry(start);
      if (!before) return false;
      ReinsertAfter(a.onair, PreviousEntry(GroupStart(before)), group);
    } else {
      CartEntry* following = NextEntry(group.back());
      if (!following) return false;
      ReinsertAfter(a.onair, GroupEnd(following), group);
    }
  }
  MarkRedraw(a);
  return true;
}

// Fails on a selection that cannot be moved, and in the condensed view also when the group holds
// the current entry or any active entry. A previous cut on the clipboard is freed, with only its
// first entry logged.
bool CutSelected(Announcer& a) {
  CartEntry* selected = nullptr;
  if (!MovableSelection(a, &selected)) return false;
  std::vector<CartEntry*> cut{selected};
  if (a.condensed()) {
    cut = GroupEntries(GroupStart(selected));
    // The current entry inside the group keeps the group where it is.
    if (std::find(cut.begin(), cut.end(), Current(a)) != cut.end()) return false;
    if (std::any_of(cut.begin(), cut.end(), IsActive)) return false;
  }
  if (CartEntry* waiting = FirstEntry(a.clipboard)) {
    LogRemoved(a, waiting);
    EntriesFree(a.clipboard, nullptr, -1);
  }
  // The following entry is selected while the links still lead to it; after the list's last entry,
  // the selection becomes null.
  SelectEntry(a, NextEntry(cut.back()));
  for (CartEntry* e : cut) {
    NodeRemove(&e->link);
    ListAddTail(&a.clipboard->entries, &e->link);
    CartStop(e);  // releases a cue
  }
  a.clipboard_full = true;
  MarkRedraw(a);
  return true;
}

// With no selection, the clipboard entries go to the top of the list; in the condensed view they
// go after the selected group's last member. The first pasted entry becomes the selection.
bool Paste(Announcer& a) {
  CartEntry* position = Selected(a);
  if (position && a.condensed()) position = GroupEnd(GroupStart(position));
  std::vector<CartEntry*> pasted;
  for (CartEntry* e = FirstEntry(a.clipboard); e && pasted.size() < kPasteMax; e = NextEntry(e)) pasted.push_back(e);
  if (pasted.empty()) return false;
  ReinsertAfter(a.onair, position, pasted);
  SelectEntry(a, pasted.front());
  a.clipboard_full = !!FirstEntry(a.clipboard);
  Relink(a);
  MarkRedraw(a);
  return true;
}

// ---- stop, removal, clear, history ------------------------------------------------------------

void StopEntry(Announcer& a, CartEntry* entry) {
  if (!entry) return;
  if (IsPlaying(entry)) entry->stop = Now();
  if (IsGroupHeader(entry)) {
    entry->audio_state &= ~CART_STATE_RUN;
    for (CartEntry* m = NextEntry(entry); m && IsMember(m); m = NextEntry(m)) StopEntry(a, m);
  } else if (IsNote(entry)) {
    entry->audio_state &= ~CART_STATE_RUN;
  } else if (entry->flags & CART_RECORD) {
    CartStop(entry);
    entry->flags |= CART_LINK;
  } else {
    CartStop(entry);
    entry->audio_state &= ~CART_STATE_RUN;
  }
  if (entry == a.work().selected) a.work().selection_redraw_mask = ~0u;
  MarkRedraw(a);
}

// The current day is the day logged for an entry that neither started nor has a timed start.
void LogRemoved(Announcer&, CartEntry* entry) {
  if (entry) LogSend(EntryLogLine(*entry, Now().day));
}

void SendEvent(Announcer& a, Event event, const std::string& subject, const std::string& data) {
  LogSend(EventLogLine(event, subject, data, a.work().time));
}

// Logs before freeing, since the log line reads the entry's fields.
void RemoveAndFree(Announcer& a, CartList* list, CartEntry* entry) {
  LogRemoved(a, entry);
  EntriesFree(list, entry, 1);
}

// The hot list is stopped and freed first, even when the call then returns false because an on-air
// entry is still playing and force is off.
bool ClearList(Announcer& a, bool forced) {
  for (CartEntry* e = FirstEntry(a.hot); e; e = NextEntry(e)) StopEntry(a, e);
  if (FirstEntry(a.hot)) EntriesFree(a.hot, nullptr, -1);
  if (!forced)
    for (CartEntry* e = FirstEntry(a.onair); e; e = NextEntry(e))
      if (IsPlaying(e)) return false;
  OnAirListWork& w = a.work();
  w.selected = w.current = nullptr;
  w.selection_changed = w.current_changed = ~0u;
  // Stops, logs and frees entries from the top. An entry that the supervisor leaves in place is
  // unlinked here, so the next pass moves on, and the guard caps the number of passes.
  for (int guard = 0; guard < kWalkLimit; ++guard) {
    CartEntry* e = FirstEntry(a.onair);
    if (!e) break;
    StopEntry(a, e);
    LogRemoved(a, e);
    EntriesFree(a.onair, e, 1);
    if (FirstEntry(a.onair) == e) NodeRemove(&e->link);  // the supervisor could not free it
  }
  if (CartEntry* waiting = FirstEntry(a.clipboard)) {
    LogRemoved(a, waiting);
    EntriesFree(a.clipboard, nullptr, -1);
  }
  a.clipboard_full = false;
  SendEvent(a, Event::SoftExit, "--- Manual End Of Shift ---");
  for (auto& slot : a.loaded_shifts) slot.fill(0);
  MarkRedraw(a);
  return true;
}

// The anchor is the current entry, else the selection, else the last entry. Entries are removed
// from the top, up to the count HistoryTrimCount gives for the number of entries above the anchor,
// and the anchor itself is never removed.
void HistoryTrim(Announcer& a) {
  CartEntry* anchor = Current(a);
  if (!anchor) anchor = Selected(a);
  if (!anchor) anchor = LastEntry(a.onair);
  if (!anchor) return;
  int above = 0;
  for (CartEntry* e = PreviousEntry(anchor); e && above < kWalkLimit; e = PreviousEntry(e)) ++above;
  int remove = HistoryTrimCount(above, a.options.history, a.options.backannounce);
  for (; remove > 0; --remove) {
    CartEntry* top = FirstEntry(a.onair);
    if (!top || top == anchor) break;
    OnAirListWork& w = a.work();
    // The selection moves to current, which may be null, before the selected entry is freed.
    if (top == w.selected) SelectEntry(a, w.current);
    // An entry the handler still holds is let go before it is freed.
    if (top->audio_state & (CART_STATE_ACTIVE | CART_STATE_CUEING | CART_STATE_CUED)) StopEntry(a, top);
    RemoveAndFree(a, a.onair, top);
    // Stops when the supervisor left the entry in place, since every later pass would find the
    // same entry.
    if (FirstEntry(a.onair) == top) break;  // the supervisor could not free it
  }
}

// Runs only when this view's registration bit is set in either redraw mask. It clears that bit in
// all three masks and then trims the history once.
void RedrawCheck(Announcer& a) {
  OnAirListWork& w = a.work();
  const uint32_t bit = a.registration;
  if (!((w.redraw_mask | w.selection_redraw_mask) & bit)) return;
  w.redraw_mask &= ~bit;
  w.selection_redraw_mask &= ~bit;
  w.tick_mask &= ~bit;
  HistoryTrim(a);
}

}  // namespace announcer
