// Window-system events into YARO event messages, the process's qualifier word, and the
// window handle list that maps system windows to windows.
#include <atomic>
#include <mutex>

#include <unistd.h>

#include "window/backend.h"
#include "yaro/window.h"

namespace {

// The process-wide qualifier word that QualifierGet returns; each converted mouse, key and focus
// event rewrites it.
std::atomic<uint32_t> g_qualifier{0};
// Where the latest button press happened, in the converted bottom-up coordinates.
std::atomic<int> g_last_down_x{0}, g_last_down_y{0};

// A fixed table of window and system-window pairs; a slot whose window is null is free.
constexpr int kHandleSlots = 256;
struct HandlePair {
  _WINDOW* window;
  void* system_window;
};
std::mutex g_handle_lock;
HandlePair g_handles[kHandleSlots];

// Maps the system key-state bits one by one to qualifier bits; any other bits are dropped.
uint32_t KeyboardBits(uint32_t keys) {
  uint32_t bits = 0;
  if (keys & SYSKEYS_SHIFT) bits |= QUAL_SHIFT;
  if (keys & SYSKEYS_CONTROL) bits |= QUAL_CTRL;
  if (keys & SYSKEYS_ALT) bits |= QUAL_ALT;
  if (keys & SYSKEYS_CAPSLOCK) bits |= QUAL_CAPSLOCK;
  if (keys & SYSKEYS_CANCEL) bits |= QUAL_CANCEL;
  return bits;
}

uint32_t ButtonBits(uint32_t keys) {
  uint32_t bits = 0;
  if (keys & SYSKEYS_LBUTTON) bits |= QUAL_LBUTTON;
  if (keys & SYSKEYS_MBUTTON) bits |= QUAL_MBUTTON;
  if (keys & SYSKEYS_RBUTTON) bits |= QUAL_RBUTTON;
  if (keys & SYSKEYS_XBUTTON1) bits |= QUAL_XBUTTON1;
  if (keys & SYSKEYS_XBUTTON2) bits |= QUAL_XBUTTON2;
  return bits;
}

// Shift, Ctrl and buttons from the event's key state; Alt, Caps Lock and Cancel from the keyboard.
uint32_t MouseQualifier(const SystemEvent& event) {
  const uint32_t state = static_cast<uint32_t>(event.wparam) | (event.keys & (SYSKEYS_ALT | SYSKEYS_CAPSLOCK | SYSKEYS_CANCEL));
  return KeyboardBits(state) | ButtonBits(state);
}

// The double-click messages map to the same command as a plain press and differ only in
// double_click.
struct MouseKind {
  uint32_t command;
  uint32_t button;  // qualifier bit the event sets (down) or clears (up)
  bool down;
  bool double_click;
};

bool MouseCommand(uint32_t message, MouseKind* kind) {
  switch (message) {
    case SYSMSG_MOUSEMOVE: *kind = {MOUSE_MOVE, 0, false, false}; return true;
    case SYSMSG_LBUTTONDOWN: *kind = {MOUSE_LEFT_DOWN, QUAL_LBUTTON, true, false}; return true;
    case SYSMSG_LBUTTONDBLCLK: *kind = {MOUSE_LEFT_DOWN, QUAL_LBUTTON, true, true}; return true;
    case SYSMSG_LBUTTONUP: *kind = {MOUSE_LEFT_UP, QUAL_LBUTTON, false, false}; return true;
    case SYSMSG_MBUTTONDOWN: *kind = {MOUSE_MIDDLE_DOWN, QUAL_MBUTTON, true, false}; return true;
    case SYSMSG_MBUTTONDBLCLK: *kind = {MOUSE_MIDDLE_DOWN, QUAL_MBUTTON, true, true}; return true;
    case SYSMSG_MBUTTONUP: *kind = {MOUSE_MIDDLE_UP, QUAL_MBUTTON, false, false}; return true;
    case SYSMSG_RBUTTONDOWN: *kind = {MOUSE_RIGHT_DOWN, QUAL_RBUTTON, true, false}; return true;
    case SYSMSG_RBUTTONDBLCLK: *kind = {MOUSE_RIGHT_DOWN, QUAL_RBUTTON, true, true}; return true;
    case SYSMSG_RBUTTONUP: *kind = {MOUSE_RIGHT_UP, QUAL_RBUTTON, false, false}; return true;
    case SYSMSG_MOUSEWHEEL: *kind = {MOUSE_WHEEL, 0, false, false}; return true;
    default: return false;
  }
}

// The character of a key the system could not translate: letters by Shift, digits and their
// shifted symbols as on a US keyboard, and the space bar.
uint32_t FallbackCharacter(uint32_t virtual_key, uint32_t qualifier) {
  const bool shift = qualifier & QUAL_SHIFT;
  if (virtual_key >= 'A' && virtual_key <= 'Z') return shift ? virtual_key : virtual_key - 'A' + 'a';
  if (virtual_key >= '0' && virtual_key <= '9') return shift ? static_cast<uint8_t>(")!@#$%^&*("[virtual_key - '0']) : virtual_key;
  if (virtual_key == VKEY_SPACE) return ' ';
  return 0;
}

// The generic MSG_SYSTEM layout: the original message number goes in command, with x, y, wparam
// and lparam in the first four arguments and the system window in cart_list.
void FillOther(_MESSAGE* record, const SystemEvent& event, _WINDOW* window, int x, int y) {
  record->code = MSG_SYSTEM;
  record->command = event.message;
  record->object = reinterpret_cast<intptr_t>(window);
  record->cart_list = reinterpret_cast<intptr_t>(event.system_window);
  record->argument[0] = x;
  record->argument[1] = y;
  record->argument[2] = static_cast<intptr_t>(event.wparam);
  record->argument[3] = event.lparam;
  record->extra[0] = 0;
}

}  // namespace

uint32_t QualifierGet() { return g_qualifier.load(); }

_MESSAGE* MsgNT2YAROConv(_MESSAGE* record, const SystemEvent* event_in) {
  if (!record || !event_in) return nullptr;
  const SystemEvent& event = *event_in;
  // Wake-up messages yield no record; a null return lets Deliver go on to the next queued event.
  if (event.message == SYSMSG_WAKE_MESSAGE || event.message == SYSMSG_WAKE_REPLY) return nullptr;
  _WINDOW* window = FindWindowHHwnd(event.system_window);
  // The record's own length survives the reset; a record with length 0 gets the full size.
  const uint32_t length = record->length ? record->length : sizeof(_MESSAGE);
  *record = _MESSAGE{};
  record->length = length;
  record->event_time = event.time;
  // With no known window, y is only negated. With one, the top-down system y becomes bottom-up and
  // is offset by the origin: height 100, event y 0, origin (0, 0) gives y 99.
  int x = event.x, y = -event.y;
  if (window) {
    x = event.x + window->origin_x;
    y = window->height - event.y - 1 + window->origin_y;
  }
  const auto object = reinterpret_cast<intptr_t>(window);

  // Every mouse message number lies in this range, so the test sorts mouse events from the others
  // before the switch.
  if (event.message >= SYSMSG_MOUSEMOVE && event.message <= SYSMSG_XBUTTONDBLCLK) {
    uint32_t qualifier = MouseQualifier(event);
    MouseKind kind;
    // A mouse message in the range that MouseCommand does not name, such as SYSMSG_XBUTTONDBLCLK,
    // still updates the qualifier word and is passed on in the generic layout.
    if (!MouseCommand(event.message, &kind)) {
      g_qualifier = qualifier;
      FillOther(record, event, window, x, y);
      return record;
    }
    // A press sets its button bit and an up clears it; moves and wheel turns carry button 0 and
    // keep the bits the event reported.
    if (kind.down) {
      qualifier |= kind.button;
      g_last_down_x = x;
      g_last_down_y = y;
    } else if (kind.button) {
      qualifier &= ~kind.button;
    }
    g_qualifier = qualifier;
    // The double-click bit is added after the store, so it reaches this record only and never the
    // stored word.
    if (kind.double_click) qualifier |= QUAL_DOUBLECLICK;
    record->code = MSG_MOUSE;
    record->command = kind.command;
    record->object = object;
    record->argument[0] = x;
    record->argument[1] = y;
    record->argument[2] = qualifier;
    record->extra[0] = static_cast<intptr_t>(event.wparam);
    record->extra[1] = event.lparam;
    record->extra[2] = reinterpret_cast<intptr_t>(event.system_window);
    return record;
  }

  switch (event.message) {
    case SYSMSG_KEYDOWN:
    case SYSMSG_KEYUP:
    case SYSMSG_SYSKEYDOWN:
    case SYSMSG_SYSKEYUP: {
      const bool down = event.message == SYSMSG_KEYDOWN || event.message == SYSMSG_SYSKEYDOWN;
      const uint32_t keyboard = KeyboardBits(event.keys);
      // Key events replace the keyboard bits and clear the repeat bit but keep the button bits: a
      // stored LBUTTON|SHIFT with CTRL held gives LBUTTON|CTRL.
      g_qualifier = (g_qualifier.load() & ~(QUAL_SHIFT | QUAL_CTRL | QUAL_ALT | QUAL_CAPSLOCK | QUAL_CANCEL | QUAL_REPEAT)) | keyboard;
      uint32_t qualifier = g_qualifier.load();
      // The repeat bit goes only into this record's qualifier.
      if (event.repeat) qualifier |= QUAL_REPEAT;
      uint32_t character = event.character;
      // The fallback runs only when the system supplied no character, and it reads Shift from the
      // updated qualifier.
      if (!character) character = FallbackCharacter(event.virtual_key, qualifier);
      record->code = MSG_KEY;
      record->command = down ? KEY_DOWN : KEY_UP;
      record->object = object;
      record->argument[0] = x;
      record->argument[1] = y;
      record->argument[2] = qualifier;
      // The low 16 bits of the virtual key and of the character share one argument: key 0x41 with
      // character 0x61 gives 0x00610041.
      record->argument[3] = static_cast<intptr_t>((event.virtual_key & 0xFFFF) | ((character & 0xFFFF) << 16));
      return record;
    }
    case SYSMSG_ACTIVATE: {
      const uint32_t state = event.wparam & 0xFFFF;
      const bool minimised = (event.wparam >> 16) != 0;
      record->code = MSG_ACTIVATION;
      // A state of 0 gives 0, a state of 2 gives 3 and any other nonzero state gives 5; minimising
      // adds 0x10, so state 1 while minimised gives 0x15.
      record->command = (state ? 1 + (state == 2 ? 2 : 4) : 0) | (minimised ? 0x10 : 0);
      if (window) window->mode = state ? window->mode | WMODE_ACTIVE : window->mode & ~WMODE_ACTIVE;
      record->object = object;
      record->extra[0] = reinterpret_cast<intptr_t>(FindWindowHHwnd(event.other_window));
      return record;
    }
    case SYSMSG_SETFOCUS:
    case SYSMSG_FOCUS_GAINED:
    case SYSMSG_KILLFOCUS:
    case SYSMSG_FOCUS_LOST: {
      const bool gained = event.message == SYSMSG_SETFOCUS || event.message == SYSMSG_FOCUS_GAINED;
      // Focus changes refresh the keyboard bits the same way but leave QUAL_REPEAT and the buttons
      // as they were.
      g_qualifier = (g_qualifier.load() & ~(QUAL_SHIFT | QUAL_CTRL | QUAL_ALT | QUAL_CAPSLOCK | QUAL_CANCEL)) | KeyboardBits(event.keys);
      record->code = MSG_ACTIVATION;
      record->command = gained ? 1 : 0;
      if (window) window->mode = gained ? window->mode | WMODE_ACTIVE : window->mode & ~WMODE_ACTIVE;
      record->object = object;
      record->argument[0] = x;
      record->argument[1] = y;
      record->argument[2] = g_qualifier.load();
      record->extra[0] = reinterpret_cast<intptr_t>(FindWindowHHwnd(event.other_window));
      return record;
    }
    case SYSMSG_PAINT: {
      // An invalid area travels as its top-left corner (x, y) and size (wparam, lparam).
      record->code = MSG_REPAINT;
      record->object = object;
      const int height = window ? window->height : 0;
      // Only a non-empty area is sent as a rectangle; its y is flipped to the bottom edge, so
      // height 100, y 10 and area height 20 give 70. Otherwise the size of the whole window is
      // sent.
      if (event.wparam && event.lparam) {
        record->argument[2] = event.x;
        record->argument[3] = height - (event.y + event.lparam);
        record->extra[0] = static_cast<intptr_t>(event.wparam);
        record->extra[1] = event.lparam;
      } else {
        record->extra[0] = window ? window->width : 0;
        record->extra[1] = height;
      }
      if (window) window->mode |= WMODE_REPAINTED;
      return record;
    }
    case SYSMSG_TIMER:
    case SYSMSG_PORT_SIGNAL:
      record->code = event.message == SYSMSG_TIMER ? MSG_TIMER : MSG_PORT_SIGNAL;
      record->command = static_cast<uint32_t>(event.wparam);
      record->object = object;
      record->argument[0] = x;
      record->argument[1] = y;
      record->argument[2] = g_qualifier.load();
      return record;
    default:
      break;
  }
  // Message numbers in this range keep the generic layout but get the multimedia code.
  if (event.message >= 953 && event.message <= 983) {
    FillOther(record, event, window, x, y);
    record->code = MSG_MULTIMEDIA;
    return record;
  }
  // A wparam of 1 marks the window minimised and any other value clears the mark; the event then
  // passes on in the generic layout.
  if (event.message == SYSMSG_SIZED && window)
    window->mode = event.wparam == 1 ? window->mode | WMODE_MINIMISED : window->mode & ~WMODE_MINIMISED;
  FillOther(record, event, window, x, y);
  return record;
}

// Takes the first free slot without looking for an existing pair and returns 1, or 0 when all 256
// are taken.
int AddHWndWindowH(_WINDOW* window, void* system_window) {
  std::lock_guard guard(g_handle_lock);
  for (HandlePair& pair : g_handles)
    if (!pair.window) {
      pair = {window, system_window};
      return 1;
    }
  return 0;  // a 257th window is not found by events
}

// Clears the first slot holding the window and returns 1, or 0 when it holds none.
int RemoveWindowH(_WINDOW* window) {
  std::lock_guard guard(g_handle_lock);
  for (HandlePair& pair : g_handles)
    if (pair.window == window) {
      pair = {};
      return 1;
    }
  return 0;
}

void* FindHWndWindowH(_WINDOW* window) {
  std::lock_guard guard(g_handle_lock);
  for (const HandlePair& pair : g_handles)
    if (window && pair.window == window) return pair.system_window;
  return nullptr;
}

_WINDOW* FindWindowHHwnd(void* system_window) {
  std::lock_guard guard(g_handle_lock);
  for (const HandlePair& pair : g_handles)
    if (system_window && pair.system_window == system_window) return pair.window;
  return nullptr;
}

namespace yaro::win {

// Collects the matching windows while the handle lock is held, in slot order, and skips windows
// that have no extra state.
std::vector<_WINDOW*> ThreadWindows() {
  std::vector<_WINDOW*> windows;
  const pid_t thread = gettid();
  std::lock_guard guard(g_handle_lock);
  for (const HandlePair& pair : g_handles)
    if (pair.window && Extra(pair.window) && Extra(pair.window)->thread == thread) windows.push_back(pair.window);
  return windows;
}

}  // namespace yaro::win
