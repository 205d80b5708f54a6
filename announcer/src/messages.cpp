#include "messages.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "tasklib/onair_snapshot.h"
#include "tasklib/request.h"
#include "tasklib/task.h"

namespace announcer {

namespace {

constexpr size_t kTextMax = 255;
constexpr int32_t kStatusNotServed = 1;
constexpr uint32_t kHandOverCart = 2;
constexpr uint32_t kHandOverFile = 256;
constexpr int kHotListSelector = 3;  // extra word 7
constexpr uint32_t kBringToFront = 1;
constexpr uint32_t kMsgPlayCommands = 259;  // play, stop and insert by number from other tasks
constexpr const char* kMetersPort = "Marvane Meters";

enum Play259 : uint32_t { kInsertWithId = 1, kPlayByNumber = 2, kStopByNumber = 3, kStopEverything = 4 };

// The text of a buffer, bounded by its capacity and by what senders ever put there.
std::string BufferText(const _MESSAGE* m, int index) {
  const MsgBuffer& b = m->buffer[index];
  if (!b.pointer || !b.capacity) return {};
  const auto* text = static_cast<const char*>(b.pointer);
  return std::string(text, strnlen(text, std::min<size_t>(b.capacity, kTextMax)));
}

// The entry a request names: the object word when it is an entry of the on-air list, else the
// first entry with the serial number in argument word 0.
CartEntry* NamedEntry(Announcer& a, const _MESSAGE* m) {
  if (m->object) {
    auto* entry = reinterpret_cast<CartEntry*>(m->object);
    return OnList(a.onair, entry) ? entry : nullptr;
  }
  const auto serial = static_cast<uint32_t>(m->argument[0]);
  if (!serial) return nullptr;
  for (CartEntry* e = FirstEntry(a.onair); e; e = NextEntry(e))
    if (e->serial == serial) return e;
  return nullptr;
}

void Answer(_MESSAGE* m, intptr_t secondary, int32_t status) {
  m->secondary = secondary;
  m->status = status;
}
void Done(_MESSAGE* m, bool done) { Answer(m, done ? 1 : 0, done ? REQ_OK : REQ_NOT_FOUND); }

void CopyText(char* to, size_t size, std::string_view from) {
  const size_t n = std::min(size - 1, from.size());
  std::memcpy(to, from.data(), n);
  to[n] = 0;
}

int ServeTextCommand(Announcer& a, _MESSAGE* m) {
  const int command = FailSafeCommand(BufferText(m, 0));
  if (command) FailSafeSwitch(a, command > 0, true);
  m->status = kStatusNotServed;
  return TASK_MSG_REPLY;
}

int ServeWindowControl(_MESSAGE* m) {
  if (m->command == kBringToFront) {
    // No window yet: the meters still follow.
    if (_PORT* meters = PortFind(kMetersPort)) {
      if (_MESSAGE* follow = MsgCreate(MSG_WINDOW_CONTROL, 0, 0, 0, 0)) {
        follow->command = kBringToFront;
        follow->argument[2] = 1;
        follow->reply_port = PortFind(nullptr);
        if (!MsgSend(meters, follow)) MsgDelete(follow);
      }
    }
  }
  return TASK_MSG_REPLY;
}

int ServePlayCommand(Announcer& a, _MESSAGE* m) {
  const auto number = static_cast<uint32_t>(m->argument[0]);
  m->status = REQ_OK;
  switch (m->command) {
    case kInsertWithId: m->secondary = InsertWithId(a, BufferText(m, 1), BufferText(m, 0), number); break;
    case kPlayByNumber: PlayBySerial(a, number); break;
    case kStopByNumber: StopBySerial(a, number); break;
    case kStopEverything: StopEverything(a); break;
    default: m->status = REQ_UNKNOWN_TASK; break;
  }
  return TASK_MSG_REPLY;
}

int ServeHandOver(Announcer& a, _MESSAGE* m) {
  if (m->command != kHandOverCart && m->command != kHandOverFile) {
    m->status = REQ_UNKNOWN_TASK;
    return TASK_MSG_REPLY;
  }
  const std::string assign = BufferText(m, 1);
  const std::string name = BufferText(m, 0);
  if (m->extra[kHotListSelector] < 1) {
    m->secondary = InsertAtSelection(a, assign, name);
  } else {
    m->secondary = ListRead(a, a.hot, nullptr, assign, name);
    OnAirWork(a.hot)->redraw_mask = ~0u;
  }
  m->status = REQ_OK;
  return TASK_MSG_REPLY;
}

int ServeRequest(Announcer& a, _MESSAGE* m) {
  switch (m->command) {
    case CMD_QUIT: return TASK_MSG_UNHANDLED;  // replied, then the stop hook runs
    case ANN_REMOTE_START: {
      auto* entry = reinterpret_cast<CartEntry*>(m->cart_list);
      RemoteStart(a, OnList(a.onair, entry) ? entry : nullptr);
      Answer(m, 0, REQ_OK);
      return TASK_MSG_REPLY;
    }
    case ANN_LISTS:
      m->argument[0] = reinterpret_cast<intptr_t>(a.onair);
      m->argument[1] = reinterpret_cast<intptr_t>(a.clipboard);
      m->argument[2] = reinterpret_cast<intptr_t>(a.hot);
      m->argument[3] = reinterpret_cast<intptr_t>(a.preview);
      Answer(m, m->argument[0], REQ_OK);
      return TASK_MSG_REPLY;
    case ANN_SNAPSHOT: {
      MsgBuffer& out = m->buffer[2];
      const size_t written = out.pointer ? SnapshotWrite(a, out.pointer, out.capacity) : 0;
      out.length = static_cast<uint32_t>(written);
      Answer(m, static_cast<intptr_t>(written), written ? REQ_OK : REQ_BAD_ARGUMENT);
      return TASK_MSG_REPLY;
    }
    case ANN_PLAY_NEXT: PlayNext(a); Answer(m, 0, REQ_OK); return TASK_MSG_REPLY;
    case ANN_FADE_STOP_SKIP: FadeStopSkip(a); Answer(m, 0, REQ_OK); return TASK_MSG_REPLY;
    case ANN_FAILSAFE:
      FailSafeSwitch(a, m->argument[0] != 0, m->argument[1] == 0);
      Answer(m, a.failsafe.state, REQ_OK);
      return TASK_MSG_REPLY;
    case ANN_LOAD_SHIFT: Answer(m, LoadNextShift(a, true), REQ_OK); return TASK_MSG_REPLY;
    case ANN_SELECT: {
      CartEntry* entry = NamedEntry(a, m);
      if (entry) SelectEntry(a, entry);
      Done(m, entry);
      return TASK_MSG_REPLY;
    }
    case ANN_MAKE_CURRENT: {
      CartEntry* entry = NamedEntry(a, m);
      if (entry) MakeCurrent(a, entry);
      Done(m, entry);
      return TASK_MSG_REPLY;
    }
    case ANN_MOVE: Done(m, MoveSelected(a, m->argument[0] < 0 ? -1 : m->argument[0] > 0 ? 1 : 0)); return TASK_MSG_REPLY;
    case ANN_CUT: Done(m, CutSelected(a)); return TASK_MSG_REPLY;
    case ANN_PASTE: Done(m, Paste(a)); return TASK_MSG_REPLY;
    case ANN_CLEAR: Done(m, ClearList(a, false)); return TASK_MSG_REPLY;
    case ANN_PAUSE: Done(m, Pause(a, m->argument[0] ? Selected(a) : Current(a))); return TASK_MSG_REPLY;
    case ANN_STOP_SELECTED: {
      CartEntry* selected = Selected(a);
      const bool active = IsActive(selected);
      if (active) StopEntry(a, selected);
      Done(m, active);
      return TASK_MSG_REPLY;
    }
    case ANN_INSERT: {
      const intptr_t inserted = InsertAtSelection(a, BufferText(m, 1), BufferText(m, 0));
      Answer(m, inserted, inserted > 0 ? REQ_OK : REQ_NOT_FOUND);
      return TASK_MSG_REPLY;
    }
    case ANN_SCHEDULE_CART: {
      const intptr_t placed = ScheduleCart(a);
      Answer(m, placed, placed > 0 ? REQ_OK : REQ_NOT_FOUND);
      return TASK_MSG_REPLY;
    }
    case ANN_DISPLAY_FLAGS: {
      const auto change = static_cast<uint32_t>(m->argument[0]);
      a.display_flags = (a.display_flags & ~change) | (static_cast<uint32_t>(m->argument[1]) & change);
      MarkRedraw(a);
      Answer(m, a.display_flags, REQ_OK);
      return TASK_MSG_REPLY;
    }
    case ANN_TOGGLE_LINK: {
      CartEntry* entry = NamedEntry(a, m);
      ToggleLink(a, entry);
      Done(m, entry);
      return TASK_MSG_REPLY;
    }
    default: return TASK_MSG_REPLY;  // replied unchanged
  }
}

}  // namespace

size_t SnapshotWrite(Announcer& a, void* buffer, size_t capacity) {
  if (capacity < OnAirSnapshotSize(0)) return 0;
  const size_t room = (capacity - OnAirSnapshotSize(0)) / sizeof(OnAirSnapshotEntry);
  auto* snapshot = static_cast<OnAirSnapshot*>(buffer);
  std::memset(snapshot, 0, OnAirSnapshotSize(0));
  CartEntry* current = Current(a);
  CartEntry* selected = Selected(a);
  snapshot->clock = {a.work().date, a.work().time};
  snapshot->now = Now();
  snapshot->failsafe = a.failsafe.state;
  snapshot->current = snapshot->selected = -1;
  snapshot->display_flags = a.display_flags;
  snapshot->clipboard = CountEntries(a.clipboard);
  int index = 0;
  for (CartEntry* e = FirstEntry(a.onair); e && index < (1 << 16); e = NextEntry(e), ++index) {
    if (e == current) snapshot->current = index;
    if (e == selected) snapshot->selected = index;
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
    s.end_point_ms = static_cast<int32_t>(std::clamp<int64_t>(int64_t{s.start_point_ms} + EntryLength(*e), INT32_MIN, INT32_MAX));
    CopyText(s.id, sizeof s.id, UserField(*e, 0));
    CopyText(s.group, sizeof s.group, std::string_view(e->resident_group, strnlen(e->resident_group, 32)));
    CopyText(s.title, sizeof s.title, UserField(*e, 1));
    CopyText(s.artist, sizeof s.artist, UserField(*e, 2));
  }
  snapshot->total = index;
  snapshot->count = static_cast<int32_t>(std::min<size_t>(index, room));
  return OnAirSnapshotSize(snapshot->count);
}

int MessageServe(Announcer& a, _MESSAGE* m) {
  if (m->code & MSGC_REPLIED) return TASK_MSG_UNHANDLED;  // a reply to what we sent: deleted
  LinksCheck(a);
  int result = TASK_MSG_REPLY;
  switch (m->code & (MSGC_CODE_MASK | MSGC_WINDOW_EVENT)) {
    case MSG_TEXT_COMMAND: result = ServeTextCommand(a, m); break;
    case MSG_WINDOW_CONTROL: result = ServeWindowControl(m); break;
    case MSG_REQUEST: result = ServeRequest(a, m); break;
    case MSG_SYSTEM: break;
    case kMsgPlayCommands: result = ServePlayCommand(a, m); break;
    case MSG_CART_HANDOVER: result = ServeHandOver(a, m); break;
    case MSG_TIMER: Tick(a); break;
    case MSG_MOUSE:
    case MSG_KEY:
    case MSG_GADGET:
    case MSG_REPAINT:
    case MSG_ACTIVATION: break;
    default: m->status = kStatusNotServed; break;
  }
  RedrawCheck(a);
  return result;
}

}  // namespace announcer
