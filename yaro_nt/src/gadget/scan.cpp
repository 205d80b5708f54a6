// The gadget scan: every mouse, key and gadget-timer event of a window is given to the gadget
// under the pointer (or the one holding the input lock) and rewritten into a gadget event;
// and the standard behaviour of the system buttons.
#include "gadget/gadget_internal.h"
#include "window/backend.h"
#include "yaro/gadget.h"
#include "yaro/list_range.h"

using yaro::win::Extra;

namespace {

// Masks are compared with events only in their low 28 bits.
constexpr uint32_t kMaskBits = 0x0FFFFFFF;
constexpr uint32_t kPressBits = GEV_LEFT_DOWN | GEV_MIDDLE_DOWN | GEV_RIGHT_DOWN;
constexpr uint32_t kReleaseBits = GEV_LEFT_UP | GEV_MIDDLE_UP | GEV_RIGHT_UP;
// Trigger bits in a proc mask: call the proc when the event is reported, when it selects the
// gadget, or when it unselects it.
constexpr uint32_t kProcOnReport = 0x2000000, kProcOnSelect = 0x4000000, kProcOnUnselect = 0x8000000;

// Maps a window message to raw event bits; 0 means the scan leaves the message alone. A move
// carries one GEV_MOVE_ bit for each button held in the qualifier, and a timer counts only with
// GADGET_TIMER_ID.
uint32_t ScanBits(const _MESSAGE& message) {
  switch (message.code) {
    case MSG_MOUSE: {
      const auto qualifier = static_cast<uint32_t>(message.argument[2]);
      switch (message.command) {
        case MOUSE_MOVE:
          return GEV_MOVE | (qualifier & QUAL_LBUTTON ? GEV_MOVE_LEFT : 0) |
                 (qualifier & QUAL_MBUTTON ? GEV_MOVE_MIDDLE : 0) | (qualifier & QUAL_RBUTTON ? GEV_MOVE_RIGHT : 0);
        case MOUSE_LEFT_DOWN: return GEV_LEFT_DOWN;
        case MOUSE_MIDDLE_DOWN: return GEV_MIDDLE_DOWN;
        case MOUSE_RIGHT_DOWN: return GEV_RIGHT_DOWN;
        case MOUSE_LEFT_UP: return GEV_LEFT_UP;
        case MOUSE_MIDDLE_UP: return GEV_MIDDLE_UP;
        case MOUSE_RIGHT_UP: return GEV_RIGHT_UP;
        default: return 0;
      }
    }
    // Any key message that is not KEY_DOWN counts as a release.
    case MSG_KEY: return message.command == KEY_DOWN ? GEV_KEY_DOWN : GEV_KEY_UP;
    case MSG_TIMER: return message.command == GADGET_TIMER_ID ? GEV_TIMER : 0;
    default: return 0;
  }
}

// Tests the point against the resolved box with the far edges excluded: a box at x 10 and width 5
// covers 10..14. With GPLACE_FRAME_ONLY only the bevel band counts, so with bevel_x 2 that box
// hits at 10, 11, 13 and 14 but not at 12.
bool Hit(_GADGET* gadget, intptr_t x, intptr_t y) {
  int area[5];
  GadgetCoords(gadget, reinterpret_cast<uintptr_t>(area));
  const bool inside = x >= area[0] && x < area[0] + area[2] && y >= area[1] && y < area[1] + area[3];
  if (!inside || !((gadget->flags >> 8) & GPLACE_FRAME_ONLY)) return inside;
  const bool within_frame = x >= area[0] + gadget->bevel_x && x < area[0] + area[2] - gadget->bevel_x &&
                            y >= area[1] + gadget->bevel_y && y < area[1] + area[3] - gadget->bevel_y;
  return !within_frame;
}

// The bits a mask selects from an event, given where the pointer is and who holds the lock.
uint32_t Yield(uint32_t mask, uint32_t bits, bool inside, bool locked) {
  // With neither INSIDE nor OUTSIDE set, the mask applies anywhere. Likewise, both or neither of
  // LOCKED and UNLOCKED ignores the lock. For example, GMASK_INSIDE | GEV_LEFT_DOWN yields
  // GEV_LEFT_DOWN only for a press inside.
  const uint32_t where = mask & (GMASK_INSIDE | GMASK_OUTSIDE);
  if (where && !(inside ? where & GMASK_INSIDE : where & GMASK_OUTSIDE)) return 0;
  const uint32_t lock = mask & (GMASK_LOCKED | GMASK_UNLOCKED);
  if (lock == GMASK_LOCKED && !locked) return 0;
  if (lock == GMASK_UNLOCKED && locked) return 0;
  return mask & bits & kMaskBits;
}

// The locked mask applies while the gadget holds the input lock.
uint32_t ReportMask(const _GADGET* gadget, bool locked) {
  return locked ? gadget->report_mask_locked : gadget->report_mask;
}

// Whether a gadget under the pointer would get anything from this event through any of its three
// masks. GEV_ENTER is added while the gadget is not yet marked inside, so a gadget that asks only
// for entry is still found as the pointer crosses into it.
bool Wants(_GADGET* gadget, uint32_t bits) {
  const bool locked = gadget->flags & GFLAG_LOCKED;
  const uint32_t with_entry = bits | ((gadget->state & GSTATE_INSIDE) ? 0 : GEV_ENTER);
  return Yield(ReportMask(gadget, locked), with_entry, true, locked) ||
         Yield(gadget->select_mask, with_entry, true, locked) || Yield(gadget->unselect_mask, with_entry, true, locked);
}

// The first active gadget under the pointer that wants the event; children before their parent.
_GADGET* FindTarget(YaroList* list, uint32_t bits, intptr_t x, intptr_t y) {
  // Depth first in list order; the first match wins, so earlier gadgets take precedence over later
  // ones where they overlap.
  for (_GADGET* gadget : ListRange<_GADGET>(list)) {
    // Children are searched only when the parent carries GFLAG_CHILDREN, and before the parent
    // itself, so a part lying over its bar wins.
    if (gadget->flags & GFLAG_CHILDREN)
      if (_GADGET* child = FindTarget(&gadget->children, bits, x, y)) return child;
    if ((gadget->flags & GFLAG_ACTIVE) && Hit(gadget, x, y) && Wants(gadget, bits)) return gadget;
  }
  return nullptr;
}

// Lock mode (taking) and release mode (letting go): the same conditions, 8 meaning the
// pointer entered (taking) or left (letting go).
bool LockCondition(uint32_t mode, uint32_t bits, uint32_t select, uint32_t unselect, const _GADGET* gadget,
                   bool pointer_crossed) {
  // Mode 0 and anything above 8 never change the lock. Modes 1 and 2 use the select and unselect
  // yield of this event, 3 a selection change made by this event, 4 and 5 the selection state
  // after it, 6 a press and 7 a release.
  switch (mode) {
    case 1: return select != 0;
    case 2: return unselect != 0;
    case 3: return gadget->state & GSTATE_CHANGED;
    case 4: return !(gadget->state & GSTATE_SELECTED);
    case 5: return gadget->state & GSTATE_SELECTED;
    case 6: return bits & kPressBits;
    case 7: return bits & kReleaseBits;
    case 8: return pointer_crossed;
    default: return false;
  }
}

// A press outside the gadget that made it let go of the lock is also meant for whatever lies
// under the pointer (a click on a button while a text field is being edited ends the editing
// and presses the button): the press is queued again, ahead of everything else.
void PressAgain(_WINDOW* window, const _MESSAGE& message) {
  SystemEvent again{};
  again.system_window = window->system_window;
  const bool twice = static_cast<uint32_t>(message.argument[2]) & QUAL_DOUBLECLICK;
  switch (message.command) {
    case MOUSE_LEFT_DOWN: again.message = twice ? SYSMSG_LBUTTONDBLCLK : SYSMSG_LBUTTONDOWN; break;
    case MOUSE_MIDDLE_DOWN: again.message = twice ? SYSMSG_MBUTTONDBLCLK : SYSMSG_MBUTTONDOWN; break;
    case MOUSE_RIGHT_DOWN: again.message = twice ? SYSMSG_RBUTTONDBLCLK : SYSMSG_RBUTTONDOWN; break;
    default: return;
  }
  // The arguments are turned back into system coordinates, relative to the window's origin and
  // with y flipped. With height 200 and origin 0, a y of 10 becomes 189.
  again.x = static_cast<int>(message.argument[0]) - window->origin_x;
  again.y = window->height - 1 - (static_cast<int>(message.argument[1]) - window->origin_y);
  again.wparam = static_cast<uintptr_t>(message.extra[0]);
  again.keys = static_cast<uint32_t>(message.extra[0]);
  again.time = message.event_time;
  // Queued first, so it is handled before any later event. By then the lock is gone, and
  // FindTarget picks the gadget under the pointer.
  yaro::win::QueueSystemEventFirst(again);
}

}  // namespace

// Returns the message untouched when it is not a scanned kind, or rewritten into MSG_GADGET for
// the target. It returns null when the target swallowed it, either because nothing was reported or
// because a proc's result had bit 2 set.
_MESSAGE* GadgetScan(_MESSAGE* message) {
  // A message already replied to passes through unchanged.
  if (!message || (message->code & MSGC_REPLIED)) return message;
  uint32_t bits = ScanBits(*message);
  auto* window = reinterpret_cast<_WINDOW*>(message->object);
  if (!bits || !window || !FindHWndWindowH(window)) return message;
  yaro::win::WindowExtra* extra = Extra(window);
  const bool mouse = message->code == MSG_MOUSE;
  const intptr_t x = message->argument[0], y = message->argument[1];
  // The lock holder gets every scanned event wherever it happens. Without a holder only mouse
  // events are routed, by position.
  _GADGET* target = extra->locked;
  if (!target) {
    if (!mouse) return message;
    target = FindTarget(&window->gadgets, bits, x, y);
    // The previous target loses its inside mark when the pointer is now over another gadget or
    // over none, so its next visit counts as an entry again.
    if (extra->last && extra->last != target) extra->last->state &= ~GSTATE_INSIDE;
    if (!target) {
      extra->last = nullptr;
      return message;
    }
  }
  // GEV_MOVE_NEW is kept only for a move onto a different target than the last one.
  if ((bits & GEV_MOVE) && target == extra->last) bits &= ~GEV_MOVE_NEW;
  // CHANGED describes only this event, which lock and release mode 3 read.
  target->state &= ~GSTATE_CHANGED;
  const bool locked = target->flags & GFLAG_LOCKED;
  const bool was_inside = target->state & GSTATE_INSIDE;
  // Key and timer events carry no position, so the inside state is kept.
  const bool inside = mouse ? Hit(target, x, y) : was_inside;
  uint32_t derived = 0;
  // Entry and leave come from comparing the inside mark before and after this event; an entry
  // while locked also reports GEV_ENTER_LOCKED.
  if (inside && !was_inside) derived |= GEV_ENTER | (locked ? GEV_ENTER_LOCKED : 0);
  if (!inside && was_inside) derived |= GEV_LEAVE;
  target->state = inside ? target->state | GSTATE_INSIDE : target->state & ~GSTATE_INSIDE;

  // Selection.
  const uint32_t all = bits | derived;
  const uint32_t select = Yield(target->select_mask, all, inside, locked);
  const uint32_t unselect = Yield(target->unselect_mask, all, inside, locked);
  const bool selected = target->state & GSTATE_SELECTED;
  bool now_selected = selected;
  // Toggle flags flip the selection on each yield. Otherwise select sets it and unselect clears
  // it, and select wins when both yield. For example, an unselected gadget with both yielding
  // becomes selected and gets GEV_SELECTED.
  if ((target->flags & GFLAG_TOGGLE_SELECT) && select) now_selected = !now_selected;
  else if ((target->flags & GFLAG_TOGGLE_UNSELECT) && unselect) now_selected = !now_selected;
  else if (select && !selected) now_selected = true;
  else if (unselect && selected) now_selected = false;
  if (now_selected != selected) {
    target->state = (now_selected ? target->state | GSTATE_SELECTED : target->state & ~GSTATE_SELECTED) | GSTATE_CHANGED;
    derived |= now_selected ? GEV_SELECTED : GEV_UNSELECTED;
  }

  // The input lock.
  uint32_t lock_bits = 0;
  if (locked) {
    // The release mode is flags bits 28–31 and the lock mode is bits 24–27. A pointer crossing
    // means leaving when letting go, and entering when taking.
    if (LockCondition(target->flags >> 28 & 0xF, bits, select, unselect, target, derived & GEV_LEAVE)) {
      GadgetUnLock(target);
      lock_bits = GEV_INACTIVE;
      // Only a press outside is queued again, and only for a window with a system window.
      if (mouse && !inside && (bits & kPressBits) && window->system_window) PressAgain(window, *message);
    }
  } else if (LockCondition(target->flags >> 24 & 0xF, bits, select, unselect, target, derived & GEV_ENTER)) {
    GadgetLock(target);
    lock_bits = GEV_ACTIVE;
  }
  uint32_t report = Yield(ReportMask(target, locked), bits | derived, inside, locked);
  // The lock-change bit is checked against both masks, the one in force before the change and the
  // other, so it is reported if either asks for it.
  if (lock_bits)
    report |= Yield(ReportMask(target, locked), lock_bits, inside, locked) |
              Yield(ReportMask(target, !locked), lock_bits, inside, !locked);
  if (!report) return nullptr;

  message->code = MSG_GADGET;
  message->command = report;
  // cart_list carries the target, which GadgetDefaultProc reads back.
  message->cart_list = reinterpret_cast<intptr_t>(target);
  // last is updated only when something was reported.
  extra->last = target;

  bool consumed = false;
  // Each of the two procs runs at most once. With a trigger bit in its mask, a proc runs on a
  // report, select or unselect yield, and a result with bit 2 set consumes the message. Without
  // one, it runs when its mask shares a raw event bit, and its result is ignored.
  for (int i = 0; i < 2; ++i) {
    const GadgetProc proc = target->proc[i];
    const uint32_t mask = target->proc_mask[i];
    if (!proc) continue;
    if (mask & (kProcOnReport | kProcOnSelect | kProcOnUnselect)) {
      if (((mask & kProcOnReport) && report) || ((mask & kProcOnSelect) && select) ||
          ((mask & kProcOnUnselect) && unselect))
        consumed |= (proc(target, message) & 2) != 0;
    } else if (mask & bits & kMaskBits) {
      proc(target, message);
    }
  }
  return consumed ? nullptr : message;
}

// A left press takes the lock and selects the gadget, remembering a double click. A left release
// while selected lets go and returns 1 only when released inside: GID_EXIT needs a double press,
// while GID_XIT2 and GID_WMIN need any press. Border and title gadgets go to FrameDrag instead.
intptr_t GadgetDefProcSys(_GADGET* gadget, _MESSAGE* event) {
  if (!gadget || !event) return 0;
  const uint32_t kind = gadget->kind & GKIND_MASK;
  if (kind == GKIND_BORDER || kind == GKIND_TITLE) return yaro::win::FrameDrag(gadget, event);
  const uint32_t bits = event->command;
  if (bits & GEV_LEFT_DOWN) {
    GadgetLock(gadget);
    const bool double_click = static_cast<uint32_t>(event->argument[2]) & QUAL_DOUBLECLICK;
    gadget->state = (gadget->state | GSTATE_SELECTED) & ~GSTATE_DOUBLE_PRESS;
    if (double_click) gadget->state |= GSTATE_DOUBLE_PRESS;
    return 0;
  }
  if (!(bits & GEV_LEFT_UP) || !(gadget->state & GSTATE_SELECTED)) return 0;
  if (gadget->flags & GFLAG_LOCKED) GadgetUnLock(gadget);
  const bool inside = gadget->state & GSTATE_INSIDE;
  const bool double_press = gadget->state & GSTATE_DOUBLE_PRESS;
  gadget->state &= ~(GSTATE_SELECTED | GSTATE_DOUBLE_PRESS);
  if (!inside) return 0;
  if (gadget->id == GID_EXIT) return double_press ? 1 : 0;
  if (gadget->id == GID_XIT2 || gadget->id == GID_WMIN) return 1;
  return 0;
}

// Dispatches a MSG_GADGET event by the kind of the gadget in cart_list, also handing that gadget
// back through gadget_out. Other messages, a null gadget or an unknown kind give 0.
intptr_t GadgetDefaultProc(_GADGET** gadget_out, _MESSAGE* event) {
  if (!event || event->code != MSG_GADGET) return 0;
  auto* gadget = reinterpret_cast<_GADGET*>(event->cart_list);
  if (gadget_out) *gadget_out = gadget;
  if (!gadget) return 0;
  switch (gadget->kind & GKIND_MASK) {
    case GKIND_SYSTEM:
    case GKIND_BORDER:
    case GKIND_TITLE: return GadgetDefProcSys(gadget, event);
    case GKIND_TEXT: return GadgetDefProcText(gadget, event);
    case GKIND_KNOB:
    case GKIND_PAGE_LOW:
    case GKIND_PAGE_HIGH:
    case GKIND_ARROW_LOW:
    case GKIND_ARROW_HIGH: return GadgetDefProcScroll(gadget, event);
    default: return 0;
  }
}
