/*
 * Serves every message that arrives on the announcer's port. MessageServe sorts each message by
 * kind: text commands switch fail-safe, window control is passed on to the meters, play commands
 * and hand-overs insert or start carts, timer messages run Tick, and requests go through the
 * kRoutes table to one small handler each. LinksCheck runs before any handler and RedrawCheck
 * after it, for every message that is not a reply. A request that names an entry is resolved by
 * NamedEntry against the on-air list. SnapshotWrite copies the on-air list into a caller's buffer
 * so that other tasks can read it.
 */
#include "messages.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "tasklib/onair_snapshot.h"
#include "tasklib/request.h"
#include "tasklib/request_service.h"
#include "tasklib/task.h"

namespace announcer {

namespace {

// The bound passed to RequestBufferText for every buffer text read here.
constexpr size_t kTextMax = 255;
// The largest buffer a request may carry: room for a snapshot of any list.
constexpr uint64_t kBufferMax = 64u << 20;

// The text of a buffer, bounded by the buffer and by what senders ever put there.
std::string BufferText(const _MESSAGE* m, int index) { return RequestBufferText(m, index, kTextMax); }

// The entry a request names: the object word when it is an entry of the on-air list, else the
// first entry with the serial number in argument word 0.
CartEntry* NamedEntry(Announcer& a, const _MESSAGE* m) {
  // A nonzero object word is used as an entry only when OnList finds it on the on-air list.
  // Otherwise the answer is null, even when argument word 0 also holds a serial.
  if (m->object) {
    auto* entry = reinterpret_cast<CartEntry*>(m->object);
    return OnList(a.onair, entry) ? entry : nullptr;
  }
  // The word is cut to 32 bits. On a 64-bit word, INTPTR_MIN therefore becomes 0 and names
  // nothing, as the hostile-message test expects.
  const auto serial = static_cast<uint32_t>(m->argument[0]);
  if (!serial) return nullptr;
  // A linear walk of the on-air list. If serials repeat, the first match wins.
  for (CartEntry* e = FirstEntry(a.onair); e; e = NextEntry(e))
    if (e->serial == serial) return e;
  return nullptr;
}

// Callers pass either a pointer or a bool. A non-null pointer counts as done and answers secondary
// 1 with REQ_OK; anything else answers 0 with REQ_NOT_FOUND.
void Done(_MESSAGE* m, bool done) { RequestAnswer(m, done ? 1 : 0, done ? REQ_OK : REQ_NOT_FOUND); }

// `size` must be at least 1. The copy keeps at most size-1 bytes and always ends with a
// terminator. For example, size 8 with "Song one" keeps "Song on".
void CopyText(char* to, size_t size, std::string_view from) {
  const size_t n = std::min(size - 1, from.size());
  std::memcpy(to, from.data(), n);
  to[n] = 0;
}

// Only a text that starts with FailSafe=ON or FailSafe=OFF acts. Any other text changes nothing,
// and the status is set the same way in both cases.
int ServeTextCommand(Announcer& a, _MESSAGE* m) {
  const int command = FailSafeCommand(BufferText(m, 0));
  // The third argument is true here, as in a FailSafe request whose word 1 is 0.
  if (command) FailSafeSwitch(a, command > 0, true);
  m->status = MSG_NOT_SERVED;
  return TASK_MSG_REPLY;
}

// The announcer has no window of its own. A request to come to the front is forwarded to the
// meters port when that port exists.
int ServeWindowControl(_MESSAGE* m) {
  if (m->command == WINDOW_CONTROL_FRONT) {
    // No window yet: the meters still follow.
    if (_PORT* meters = PortFind(kMetersPortName)) {
      if (_MESSAGE* follow = MsgCreate(MSG_WINDOW_CONTROL, 0, 0, 0, 0)) {
        follow->command = WINDOW_CONTROL_FRONT;
        follow->argument[2] = 1;
        follow->reply_port = PortFind(nullptr);
        // A message that could not be sent is deleted here. One that was sent comes back as a
        // reply, and MessageServe returns that reply unhandled.
        if (!MsgSend(meters, follow)) MsgDelete(follow);
      }
    }
  }
  return TASK_MSG_REPLY;
}

// Argument word 0 is the id for an insert-with-id and the serial for play and stop.
int ServePlayCommand(Announcer& a, _MESSAGE* m) {
  const auto number = static_cast<uint32_t>(m->argument[0]);
  // The status is preset to REQ_OK, so a known command answers OK even when no entry carries that
  // number.
  m->status = REQ_OK;
  switch (m->command) {
    // Buffer 1 holds the group and buffer 0 the name. The test sees 1 here on the first insert and
    // 0 when the id is already on the list.
    case PLAY_INSERT_WITH_ID: m->secondary = InsertWithId(a, BufferText(m, 1), BufferText(m, 0), number); break;
    case PLAY_BY_NUMBER: PlayBySerial(a, number); break;
    case PLAY_STOP_BY_NUMBER: StopBySerial(a, number); break;
    case PLAY_STOP_EVERYTHING: StopEverything(a); break;
    default: m->status = REQ_UNKNOWN_TASK; break;
  }
  return TASK_MSG_REPLY;
}

// The status is REQ_OK whether or not anything was inserted. The outcome is given only in
// `secondary`.
int ServeHandOver(Announcer& a, _MESSAGE* m) {
  if (m->command != HANDOVER_CART && m->command != HANDOVER_FILE) {
    m->status = REQ_UNKNOWN_TASK;
    return TASK_MSG_REPLY;
  }
  const std::string assign = BufferText(m, 1);
  const std::string name = BufferText(m, 0);
  // A selector below 1 inserts at the on-air selection. Any larger value reads the cart into the
  // hot list instead.
  if (m->extra[kHandOverHotList] < 1) {
    m->secondary = InsertAtSelection(a, assign, name);
  } else {
    m->secondary = ListRead(a, a.hot, nullptr, assign, name);
    // Every redraw bit of the hot list is set, because it changed through ListRead and not through
    // the on-air operations.
    OnAirWork(a.hot)->redraw_mask = ~0u;
  }
  m->status = REQ_OK;
  return TASK_MSG_REPLY;
}

// The announcer's requests: each row runs one operation. An entry a request names is checked by
// NamedEntry (an entry of the on-air list, or a serial number found there) before it is touched.
void RemoteStartRequest(Announcer& a, _MESSAGE* m) {
  // A list word that is not an entry of the on-air list reaches RemoteStart as null. The answer is
  // REQ_OK in every case.
  auto* entry = reinterpret_cast<CartEntry*>(m->cart_list);
  RemoteStart(a, OnList(a.onair, entry) ? entry : nullptr);
  RequestAnswer(m, 0, REQ_OK);
}
// The four list pointers go out in words 0 to 3 in a fixed order: on-air, clipboard, hot, preview.
// The test harness reads them in that order.
void ListsRequest(Announcer& a, _MESSAGE* m) {
  m->argument[0] = reinterpret_cast<intptr_t>(a.onair);
  m->argument[1] = reinterpret_cast<intptr_t>(a.clipboard);
  m->argument[2] = reinterpret_cast<intptr_t>(a.hot);
  m->argument[3] = reinterpret_cast<intptr_t>(a.preview);
  RequestAnswer(m, m->argument[0], REQ_OK);
}
// Buffer 2 receives the snapshot. A missing pointer, or a capacity smaller than the header, writes
// 0 bytes and answers REQ_BAD_ARGUMENT.
void SnapshotRequest(Announcer& a, _MESSAGE* m) {
  MsgBuffer& out = m->buffer[2];
  const size_t written = out.pointer ? SnapshotWrite(a, out.pointer, out.capacity) : 0;
  out.length = static_cast<uint32_t>(written);
  RequestAnswer(m, static_cast<intptr_t>(written), written ? REQ_OK : REQ_BAD_ARGUMENT);
}
void PlayNextRequest(Announcer& a, _MESSAGE* m) {
  PlayNext(a);
  RequestAnswer(m, 0, REQ_OK);
}
void FadeStopSkipRequest(Announcer& a, _MESSAGE* m) {
  FadeStopSkip(a);
  RequestAnswer(m, 0, REQ_OK);
}
void FailSafeRequest(Announcer& a, _MESSAGE* m) {
  // Word 0 nonzero switches fail-safe on. Word 1 equal to 0 passes true as the third argument. The
  // answer is the resulting state, for example -1 just after switching off.
  FailSafeSwitch(a, m->argument[0] != 0, m->argument[1] == 0);
  RequestAnswer(m, a.failsafe.state, REQ_OK);
}
void LoadShiftRequest(Announcer& a, _MESSAGE* m) { RequestAnswer(m, LoadNextShift(a, true), REQ_OK); }
void SelectRequest(Announcer& a, _MESSAGE* m) {
  CartEntry* entry = NamedEntry(a, m);
  if (entry) SelectEntry(a, entry);
  Done(m, entry);
}
void MakeCurrentRequest(Announcer& a, _MESSAGE* m) {
  CartEntry* entry = NamedEntry(a, m);
  if (entry) MakeCurrent(a, entry);
  Done(m, entry);
}
void MoveRequest(Announcer& a, _MESSAGE* m) {
  // Any step collapses to -1, 0 or 1. INTPTR_MAX, for example, becomes 1.
  Done(m, MoveSelected(a, m->argument[0] < 0 ? -1 : m->argument[0] > 0 ? 1 : 0));
}
void CutRequest(Announcer& a, _MESSAGE* m) { Done(m, CutSelected(a)); }
void PasteRequest(Announcer& a, _MESSAGE* m) { Done(m, Paste(a)); }
void ClearRequest(Announcer& a, _MESSAGE* m) { Done(m, ClearList(a, false)); }
// Argument word 0 nonzero pauses the selected entry; 0 pauses the current one.
void PauseRequest(Announcer& a, _MESSAGE* m) { Done(m, Pause(a, m->argument[0] ? Selected(a) : Current(a))); }
// The stop happens only when the selection is active. An idle or missing selection answers
// REQ_NOT_FOUND.
void StopSelectedRequest(Announcer& a, _MESSAGE* m) {
  CartEntry* selected = Selected(a);
  const bool active = IsActive(selected);
  if (active) StopEntry(a, selected);
  Done(m, active);
}
// Buffer 1 holds the group and buffer 0 the name. The count goes out in `secondary`, and the
// status is OK only when it is positive.
void InsertRequest(Announcer& a, _MESSAGE* m) {
  const intptr_t inserted = InsertAtSelection(a, BufferText(m, 1), BufferText(m, 0));
  RequestAnswer(m, inserted, inserted > 0 ? REQ_OK : REQ_NOT_FOUND);
}
void ScheduleCartRequest(Announcer& a, _MESSAGE* m) {
  const intptr_t placed = ScheduleCart(a);
  RequestAnswer(m, placed, placed > 0 ? REQ_OK : REQ_NOT_FOUND);
}
void DisplayFlagsRequest(Announcer& a, _MESSAGE* m) {
  const auto change = static_cast<uint32_t>(m->argument[0]);
  // Word 0 is a mask of the bits to change and word 1 holds their new values; all other bits are
  // kept. Example: 0xB0 with change 0x2 and value 0x2 gives 0xB2, and value 0 then restores 0xB0.
  a.display_flags = (a.display_flags & ~change) | (static_cast<uint32_t>(m->argument[1]) & change);
  MarkRedraw(a);
  RequestAnswer(m, a.display_flags, REQ_OK);
}
void ToggleLinkRequest(Announcer& a, _MESSAGE* m) {
  CartEntry* entry = NamedEntry(a, m);
  ToggleLink(a, entry);
  Done(m, entry);
}

// RequestRouteFind looks each request up in this table by its command word.
constexpr RequestRoute<Announcer> kRoutes[] = {
    {ANN_REMOTE_START, RemoteStartRequest, 0},
    {ANN_LISTS, ListsRequest, 0},
    {ANN_SNAPSHOT, SnapshotRequest, 0},
    {ANN_PLAY_NEXT, PlayNextRequest, 0},
    {ANN_FADE_STOP_SKIP, FadeStopSkipRequest, 0},
    {ANN_FAILSAFE, FailSafeRequest, 0},
    {ANN_LOAD_SHIFT, LoadShiftRequest, 0},
    {ANN_SELECT, SelectRequest, 0},
    {ANN_MAKE_CURRENT, MakeCurrentRequest, 0},
    {ANN_MOVE, MoveRequest, 0},
    {ANN_CUT, CutRequest, 0},
    {ANN_PASTE, PasteRequest, 0},
    {ANN_CLEAR, ClearRequest, 0},
    {ANN_PAUSE, PauseRequest, 0},
    {ANN_STOP_SELECTED, StopSelectedRequest, 0},
    {ANN_INSERT, InsertRequest, 0},
    {ANN_SCHEDULE_CART, ScheduleCartRequest, 0},
    {ANN_DISPLAY_FLAGS, DisplayFlagsRequest, 0},
    {ANN_TOGGLE_LINK, ToggleLinkRequest, 0},
};
// Passes the unknown-task and not-found statuses to RequestServeRoute, together with a 64 MiB
// ceiling on buffer size.
constexpr RequestService<Announcer> kService{kRoutes, REQ_UNKNOWN_TASK, REQ_NOT_FOUND, kBufferMax};

int ServeRequest(Announcer& a, _MESSAGE* m) {
  // A quit request is left to the task loop. The stop hook then stops and logs every entry.
  if (m->command == CMD_QUIT) return TASK_MSG_UNHANDLED;  // replied, then the stop hook runs
  const RequestRoute<Announcer>* route = RequestRouteFind(kService.routes, m->command);
  // A command with no route gets its reply with the status it was sent with. The test's unknown
  // request comes back with 0.
  if (!route) return TASK_MSG_REPLY;  // replied unchanged
  return RequestServeRoute(kService, route, a, m);
}

}  // namespace

// The header is always written in full. Entries follow only as far as `room` allows, while the
// walk goes on to count every entry up to 65536.
size_t SnapshotWrite(Announcer& a, void* buffer, size_t capacity) {
  // A buffer smaller than the header gets nothing, and the caller answers REQ_BAD_ARGUMENT.
  if (capacity < OnAirSnapshotSize(0)) return 0;
  // `room` is how many whole entries fit after the header. A capacity of OnAirSnapshotSize(64)
  // gives 64.
  const size_t room = (capacity - OnAirSnapshotSize(0)) / sizeof(OnAirSnapshotEntry);
  auto* snapshot = static_cast<OnAirSnapshot*>(buffer);
  std::memset(snapshot, 0, OnAirSnapshotSize(0));
  CartEntry* current = Current(a);
  CartEntry* selected = Selected(a);
  snapshot->clock = {a.work().date, a.work().time};
  snapshot->now = Now();
  snapshot->failsafe = a.failsafe.state;
  // The indexes stay -1 when the walk never meets the current or selected entry, for example when
  // the current pointer is not on the list.
  snapshot->current = snapshot->selected = -1;
  snapshot->display_flags = a.display_flags;
  snapshot->clipboard = CountEntries(a.clipboard);
  int index = 0;
  for (CartEntry* e = FirstEntry(a.onair); e && index < (1 << 16); e = NextEntry(e), ++index) {
    if (e == current) snapshot->current = index;
    if (e == selected) snapshot->selected = index;
    // Entries beyond `room` are still counted and can still set the current and selected indexes.
    // With 70 entries and room for 64, `current` may be 66 while `count` is 64.
    if (static_cast<size_t>(index) >= room) continue;
    OnAirSnapshotEntry& s = snapshot->entries[index];
    std::memset(&s, 0, sizeof s);
    s.serial = e->serial;
    s.flags = e->flags;
    s.state = e->audio_state;
    s.start_cause = e->start_cause;
    s.estimated_start = e->estimated_start;
    s.start = e->start;
    s.position_ms = e->position.ms;
    s.start_point_ms = StartPoint(*e);
    // The sum is taken in 64 bits and clamped, so a long entry cannot wrap. For example, a start
    // of 2,000,000,000 ms plus a length of 500,000,000 gives INT32_MAX.
    s.end_point_ms = static_cast<int32_t>(std::clamp<int64_t>(int64_t{s.start_point_ms} + EntryLength(*e), INT32_MIN, INT32_MAX));
    CopyText(s.id, sizeof s.id, UserField(*e, kUserFieldId));
    // strnlen stops the read at 32 bytes, so a group with no terminator inside them is cut there.
    CopyText(s.group, sizeof s.group, std::string_view(e->resident_group, strnlen(e->resident_group, 32)));
    CopyText(s.title, sizeof s.title, UserField(*e, kUserFieldTitle));
    CopyText(s.artist, sizeof s.artist, UserField(*e, kUserFieldArtist));
  }
  // `total` counts every entry walked, while `count` holds only those written. The returned size
  // covers the header plus `count` entries.
  snapshot->total = index;
  snapshot->count = static_cast<int32_t>(std::min<size_t>(index, room));
  return OnAirSnapshotSize(snapshot->count);
}

// A message that is not a reply always passes through LinksCheck, then its kind's handler, then
// RedrawCheck, in that order.
int MessageServe(Announcer& a, _MESSAGE* m) {
  // A reply to a message this task sent is left unhandled and goes to neither LinksCheck nor
  // RedrawCheck.
  if (m->code & MSGC_REPLIED) return TASK_MSG_UNHANDLED;  // a reply to what we sent: deleted
  LinksCheck(a);
  int result = TASK_MSG_REPLY;
  // Mouse, key, gadget, repaint and activation messages are answered without any action. A kind
  // not listed here is marked MSG_NOT_SERVED.
  switch (m->code & (MSGC_CODE_MASK | MSGC_WINDOW_EVENT)) {
    case MSG_TEXT_COMMAND: result = ServeTextCommand(a, m); break;
    case MSG_WINDOW_CONTROL: result = ServeWindowControl(m); break;
    case MSG_REQUEST: result = ServeRequest(a, m); break;
    case MSG_SYSTEM: break;
    case MSG_PLAY_COMMANDS: result = ServePlayCommand(a, m); break;
    case MSG_CART_HANDOVER: result = ServeHandOver(a, m); break;
    case MSG_TIMER: Tick(a); break;
    case MSG_MOUSE:
    case MSG_KEY:
    case MSG_GADGET:
    case MSG_REPAINT:
    case MSG_ACTIVATION: break;
    default: m->status = MSG_NOT_SERVED; break;
  }
  RedrawCheck(a);
  return result;
}

}  // namespace announcer
