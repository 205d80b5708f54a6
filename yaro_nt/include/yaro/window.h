// Windows: the record that wraps one window of the window system, its creation tags, sizing,
// modes and mouse pointer, and the conversion of window-system events into the messages a
// task takes from its port. Coordinates have their origin at the bottom-left corner, y up.
//
// Two back ends serve the same calls: X11 when DISPLAY is set (and YARO_WINDOWS is not
// "headless"), and a headless one that keeps windows in memory only. Both draw through the
// runtime's own rasteriser, so a window holds the same pixels under either.
#pragma once
#include <cstdint>

#include "yaro/list.h"
#include "yaro/port.h"
#include "yaro/tags.h"

struct _WINDOW;
using _IMAGE = _WINDOW;
struct _FONT;

// A window's message procedures (tags 509, 510): called with repaint events at once, and by
// task loops with the window's other events. The result says what became of the message.
using WindowProc = intptr_t (*)(_WINDOW* window, _MESSAGE* message);
constexpr intptr_t WPROC_HANDLED = 0x10000000;   // dealt with: the loop replies
constexpr intptr_t WPROC_ANSWERED = 0x40000000;  // already replied by the procedure
constexpr intptr_t WPROC_CLOSED = 0x80000000;    // the procedure deleted its window

constexpr uint32_t WINDOW_TYPE_DESKTOP = 257;
constexpr uint32_t WINDOW_TYPE_NORMAL = 258;
constexpr uint16_t WINDOW_RESOURCE_ID = 5;
constexpr int kWindowMinSize = 10;
// The largest side of a window, and how far from its parent it may be placed: absurd sizes and
// positions are cut to these, so a window's pixels stay within a bounded allocation.
constexpr int kWindowMaxSize = 8192;
constexpr int kWindowMaxOffset = 1 << 20;

// Mode flags.
constexpr uint32_t WMODE_ACTIVE = 0x2;
constexpr uint32_t WMODE_MINIMISED = 0x4;
constexpr uint32_t WMODE_REPAINTED = 0x80;
constexpr uint32_t WMODE_TOPMOST = 0x40000;
constexpr uint32_t WMODE_BOTTOMMOST = 0x80000;
constexpr uint32_t WMODE_TAG507 = 0x100000;
constexpr uint32_t WMODE_KIND_MASK = 0x0F000000;
constexpr uint32_t WMODE_HIDDEN = 0x2000000;  // inside the kind field: not shown or focused at creation
constexpr uint32_t WindowKind(uint32_t kind) { return (kind & 0xF) << 24; }
constexpr uint32_t WKIND_DESKTOP = 1;
constexpr uint32_t WKIND_MENU = 2;
constexpr uint32_t WKIND_FRAME = 4;
constexpr uint32_t WKIND_CHILD_MENU = 10;

// Qualifier word bits (argument word 2 of mouse, key, focus, timer and signal events).
constexpr uint32_t QUAL_SHIFT = 0x3;
constexpr uint32_t QUAL_CAPSLOCK = 0x4;
constexpr uint32_t QUAL_CTRL = 0x18;
constexpr uint32_t QUAL_ALT = 0x60;
constexpr uint32_t QUAL_REPEAT = 0x400;
constexpr uint32_t QUAL_LBUTTON = 0x1000;
constexpr uint32_t QUAL_MBUTTON = 0x2000;
constexpr uint32_t QUAL_RBUTTON = 0x4000;
constexpr uint32_t QUAL_DOUBLECLICK = 0x8000;
constexpr uint32_t QUAL_XBUTTON1 = 0x20000;
constexpr uint32_t QUAL_XBUTTON2 = 0x40000;
constexpr uint32_t QUAL_CANCEL = 0x100000;

// Mouse event commands (command word of code 0x20003).
constexpr uint32_t MOUSE_MOVE = 16;
constexpr uint32_t MOUSE_LEFT_DOWN = 36;
constexpr uint32_t MOUSE_LEFT_UP = 40;
constexpr uint32_t MOUSE_MIDDLE_DOWN = 68;
constexpr uint32_t MOUSE_MIDDLE_UP = 72;
constexpr uint32_t MOUSE_RIGHT_DOWN = 132;
constexpr uint32_t MOUSE_RIGHT_UP = 136;
constexpr uint32_t MOUSE_WHEEL = 1024;
// Key event commands (code 0x20004); argument word 3: virtual key low half, character high.
constexpr uint32_t KEY_DOWN = 1;
constexpr uint32_t KEY_UP = 2;

// Window control (code 9) commands the runtime answers itself: write a window of the task as
// a PNG file. Buffer 0: the file-system path; buffer 1 (optional): the window's title, else
// the task's first top-level window. Status 0 written, −1 no such window or not written.
constexpr uint32_t WINDOW_CONTROL_SCREENSHOT = 0x5353;

// Window creation and set-up tags.
constexpr uintptr_t WA_CLASS = 501, WA_STYLE = 502, WA_OWNER = 503, WA_WINDOW_OUT = 504, WA_PARENT = 505,
                    WA_PARENT_VAR = 506, WA_MODE_BIT = 507, WA_DESKTOP = 508, WA_PROC = 509, WA_PROC2 = 510,
                    WA_IMAGE = 511, WA_MODE = 512, WA_TITLE = 513, WA_X = 520, WA_Y = 521, WA_WIDTH = 522,
                    WA_HEIGHT = 523, WA_USER0 = 524, WA_USER3 = 527, WA_TITLE_GADGET = 540, WA_TITLE_TEXT = 541,
                    WA_BORDER = 542, WA_CLOSE = 543, WA_ORDER = 544, WA_MINIMISE = 545, WA_CLOSE1 = 546,
                    WA_GADGET = 558, WA_DRAW_GADGETS = 559, WA_CONSOLE = 560, WA_FRAME_PEN = 561;
constexpr uint32_t WS_VISIBLE_STYLE = 0x10000000;  // tag 502: show a hidden-kind window at creation

// WindowSetSize / WindowSetZSize flags.
constexpr uint32_t WSIZE_SET_X = 1, WSIZE_SET_Y = 2, WSIZE_SET_WIDTH = 4, WSIZE_SET_HEIGHT = 8, WSIZE_ADD_X = 0x10,
                   WSIZE_ADD_Y = 0x20, WSIZE_ADD_WIDTH = 0x40, WSIZE_ADD_HEIGHT = 0x80;

// WindowSetModeTags tags.
constexpr uintptr_t WM_TAG_X = 700, WM_TAG_Y = 701, WM_TAG_WIDTH = 702, WM_TAG_HEIGHT = 703, WM_TAG_ADD_X = 704,
                    WM_TAG_ADD_Y = 705, WM_TAG_ADD_WIDTH = 706, WM_TAG_ADD_HEIGHT = 707, WM_TAG_STACK = 708,
                    WM_TAG_SHOW = 709, WM_TAG_ACTIVATE = 710, WM_TAG_FOCUS = 711, WM_TAG_CAPTURE = 712;

// The drawing state of a window's image (see yaro/image.h for the calls).
struct ImageState {
  uint32_t transform_flags;  // 1 y downwards (top-left origin); 2 apply the transform; 4 cross terms
  double transform[3][2];    // rows: (scale x, cross y→x'), (cross x→y', scale y), (offset x, offset y)
  double step;
  void* context;             // the pixel surface once set up; null: drawing does nothing
  int origin_x, origin_y;
  int width, height;
  int last_x, last_y;
  uint32_t front_mix, back_mix;
  int line_width;
  uint32_t back_colour, fore_colour, text_colour;
  uint32_t substitute_from[2], substitute_to[2];  // colours replaced for disabled looks (0x80000000: none)
  uint32_t inverse;          // non-zero: colours are inverted after substitution
  uint32_t fore_inverts;     // foreground 0x80000000: drawing inverts the destination
  uint32_t back_transparent; // background 0x80000000
  _FONT* font;
};

struct _WINDOW {
  _WINDOW* parent;
  uint32_t type;
  YaroList gadgets;
  int x, y, width, height;
  int origin_x, origin_y;
  ImageState image;
  uint32_t mode;
  WindowProc message_proc;
  WindowProc second_proc;
  int parent_area[4];
  uintptr_t user[4];
  void* system_window;
  uint32_t pointer_shape;
  uint32_t frame_pen;
  void* title_gadget;
  void* border_gadget;
  void* close_gadget;
  void* order_gadget;
  void* surface;  // the window's pixels (the runtime's own)
};

// A window-system event before conversion: what the back ends produce and what
// MsgNT2YAROConv turns into a YARO message. Numbers follow the classic window-system ones.
struct SystemEvent {
  void* system_window;
  uint32_t message;   // SYSMSG_*
  uintptr_t wparam;   // mouse: SYSKEYS_* state; wheel: delta in the high half
  intptr_t lparam;
  uint32_t time;      // milliseconds of the system tick
  int x, y;           // pointer in the system window, from its top-left corner
  uint32_t keys;      // SYSKEYS_* held at the event
  uint32_t virtual_key;
  uint32_t character; // the system's translation of the key, 0 when none
  uint32_t repeat;    // key: auto-repeat
  void* other_window; // focus and activation: the other system window
};

constexpr uint32_t SYSMSG_ACTIVATE = 0x0006, SYSMSG_SETFOCUS = 0x0007, SYSMSG_KILLFOCUS = 0x0008,
                   SYSMSG_PAINT = 0x000F, SYSMSG_CLOSE = 0x0010, SYSMSG_KEYDOWN = 0x0100, SYSMSG_KEYUP = 0x0101,
                   SYSMSG_SYSKEYDOWN = 0x0104, SYSMSG_SYSKEYUP = 0x0105, SYSMSG_SYSCOMMAND = 0x0112,
                   SYSMSG_TIMER = 0x0113, SYSMSG_MOUSEMOVE = 0x0200, SYSMSG_LBUTTONDOWN = 0x0201,
                   SYSMSG_LBUTTONUP = 0x0202, SYSMSG_LBUTTONDBLCLK = 0x0203, SYSMSG_RBUTTONDOWN = 0x0204,
                   SYSMSG_RBUTTONUP = 0x0205, SYSMSG_RBUTTONDBLCLK = 0x0206, SYSMSG_MBUTTONDOWN = 0x0207,
                   SYSMSG_MBUTTONUP = 0x0208, SYSMSG_MBUTTONDBLCLK = 0x0209, SYSMSG_MOUSEWHEEL = 0x020A,
                   SYSMSG_XBUTTONDOWN = 0x020B, SYSMSG_XBUTTONUP = 0x020C, SYSMSG_XBUTTONDBLCLK = 0x020D,
                   SYSMSG_USER = 0x0400, SYSMSG_WAKE_MESSAGE = 0x0401, SYSMSG_WAKE_REPLY = 0x0402,
                   SYSMSG_PORT_SIGNAL = 0x0403, SYSMSG_FOCUS_GAINED = 0x0405, SYSMSG_FOCUS_LOST = 0x0406,
                   SYSMSG_MOVED = 0x0407, SYSMSG_SIZED = 0x0408;
// SystemEvent.keys (and the wparam of mouse events).
constexpr uint32_t SYSKEYS_LBUTTON = 0x1, SYSKEYS_RBUTTON = 0x2, SYSKEYS_SHIFT = 0x4, SYSKEYS_CONTROL = 0x8,
                   SYSKEYS_MBUTTON = 0x10, SYSKEYS_XBUTTON1 = 0x20, SYSKEYS_XBUTTON2 = 0x40, SYSKEYS_ALT = 0x100,
                   SYSKEYS_CAPSLOCK = 0x200, SYSKEYS_CANCEL = 0x400, SYSKEYS_MINIMISED = 0x800;

// Virtual key codes of the keys that have no character of their own.
constexpr uint32_t VKEY_BACK = 0x08, VKEY_TAB = 0x09, VKEY_RETURN = 0x0D, VKEY_SHIFT = 0x10, VKEY_CONTROL = 0x11,
                   VKEY_MENU = 0x12, VKEY_CANCEL = 0x03, VKEY_PAUSE = 0x13, VKEY_CAPITAL = 0x14,
                   VKEY_ESCAPE = 0x1B, VKEY_SPACE = 0x20, VKEY_PRIOR = 0x21, VKEY_NEXT = 0x22, VKEY_END = 0x23,
                   VKEY_HOME = 0x24, VKEY_LEFT = 0x25, VKEY_UP = 0x26, VKEY_RIGHT = 0x27, VKEY_DOWN = 0x28,
                   VKEY_INSERT = 0x2D, VKEY_DELETE = 0x2E, VKEY_F1 = 0x70;

// Creates a window (and its system window unless it is a desktop window) with the given tags,
// then applies the same tags with WindowSetTags. owner: as for resources (0 none, 1 the task);
// window_out receives the window when not null. Returns the window, or null when the record
// or the system window cannot be made (nothing is left behind).
_WINDOW* WindowCreateTags(void* owner, _WINDOW** window_out, TagItem* tags);
template <class... Tags>
_WINDOW* WindowCreate(void* owner, _WINDOW** window_out, Tags... tags) {
  auto list = yaro_detail::TagArray(tags...);
  return WindowCreateTags(owner, window_out, list.data());
}

// Applies set-up tags (procedures, user words, image, frame pen). Returns 0, 1 for no window.
int WindowSetTagsList(_WINDOW* window, TagItem* tags);
template <class... Tags>
int WindowSetTags(_WINDOW* window, Tags... tags) {
  auto list = yaro_detail::TagArray(tags...);
  return WindowSetTagsList(window, list.data());
}

// Deletes the window, its gadgets and children, and its system window. Returns 0.
int WindowDelete(_WINDOW* window);

// Moves and sizes: flags WSIZE_SET_* take the given value, WSIZE_ADD_* add it; the rest keep
// theirs. Sizes are clamped to 10 × 10. Returns 0, −1 for no window.
int WindowSetSize(_WINDOW* window, uint32_t flags, int x, int y, int width, int height);
// WindowSetSize with a reserved argument beside.
int WindowSetZSize(_WINDOW* window, uint32_t flags, int x, int y, int width, int height, int reserved);
// Keeps the window at least width × height pixels (each cut to 10 … the largest side): the
// sizes WindowSetZSize is asked for are raised to it, the window system is told (X11: the
// minimum size of WM_NORMAL_HINTS; a size set from outside below it is undone), and a window
// now smaller grows to it. Returns 0, −1 for no window or a desktop window.
int WindowSetMinSize(_WINDOW* window, int width, int height);
// Reports position (x from the parent's left edge, y from the parent's bottom edge) and size;
// with no window, the desktop. Any out pointer may be null. Returns 0.
int WindowGetSize(_WINDOW* window, int* x, int* y, int* width, int* height);
// Raises the window among its siblings and gives it the focus. Returns 0.
int WindowSetActive(_WINDOW* window);
// Stacking, focus, capture, minimise and show actions by mode bits (see the window layer's
// notes in window.cpp). Returns mode.
uint32_t WindowSetMode(_WINDOW* window, uint32_t mode);
// Sizes (WM_TAG_* set and add tags) and stacking, show, focus and capture given as tags,
// applied as WindowSetZSize and WindowSetMode would. WindowSetZSize's result (0 without
// sizes), −1 for no window.
int WindowSetModeTagsList(_WINDOW* window, TagItem* tags);
template <class... Tags>
int WindowSetModeTags(_WINDOW* window, Tags... tags) {
  auto list = yaro_detail::TagArray(tags...);
  return WindowSetModeTagsList(window, list.data());
}
// Sends a repaint event for the window to the calling thread's task port. Returns the
// message (freed when replied) or null.
_MESSAGE* WindowSendPaintMsg(_WINDOW* window);
// Copies text into the title gadget. 0; 1 no window; 2 no title gadget; 3 no text buffer.
int WindowSetTitle(_WINDOW* window, const char* text);
// Windows carry no icon here: changes nothing and returns 0.
int WindowIconSet(void* icon);

// Sets the pointer shape over the window (1–9 as listed in window.cpp, else the arrow).
// Returns the previous shape, 0 when no window is given.
uint32_t MousePointerSet(_WINDOW* window, uint32_t shape);
// Moves the pointer to (x, y) from the window's bottom-left corner (the screen's top-left
// corner without a window). Returns 0, −1 when the window system refused.
int MousePointerMove(_WINDOW* window, int x, int y);

// Converts a window-system event into a YARO event message in record. Returns the record, or
// null for a wake-up or a null argument.
_MESSAGE* MsgNT2YAROConv(_MESSAGE* record, const SystemEvent* event);
// The process's qualifier word as of the last converted event.
uint32_t QualifierGet();

// The window handle list: 256 (window, system window) pairs per process, under a lock. Add
// and Remove return 1, or 0 when the list is full (events of that window are then not found)
// or the window is not listed; the Find calls return the other half of a pair, or null.
int AddHWndWindowH(_WINDOW* window, void* system_window);
int RemoveWindowH(_WINDOW* window);
void* FindHWndWindowH(_WINDOW* window);
_WINDOW* FindWindowHHwnd(void* system_window);

// Queues a window-system event on the calling thread's window-system queue, as the window
// system itself would; it is converted when the thread next waits on its task port. Used by
// the headless back end's callers (tests, scripted sessions). Returns 0, −1 when the thread
// has no window-system connection.
int WindowPostSystemEvent(const SystemEvent* event);
// Shows what was drawn into the window now instead of when the thread next waits, and returns
// when the window system has it. Returns 0.
int WindowUpdate(_WINDOW* window);
// The calling thread's window with the title (empty: its first top-level window), or null.
_WINDOW* WindowFindTitle(const char* title);
// Writes the window's pixels as a PNG file at the given file-system path. 0, −1 on failure.
int WindowScreenshot(_WINDOW* window, const char* path);
// The clipboard as plain text: the X11 CLIPBOARD selection, or the process's own under the
// headless back end. ClipboardSet takes a copy (length −1: up to the NUL; at most 1 MB) and
// returns 0, −1 when the window system refused. ClipboardGet copies at most capacity − 1
// bytes and a NUL into the buffer and returns the bytes copied, −1 when there is no text.
int ClipboardSet(const char* text, int length);
int ClipboardGet(char* buffer, int capacity);
// Sounds the window system's bell as a short warning (the frequency in Hz and the length in
// milliseconds say what is meant; X11 rings its own bell, headless stays silent). Returns 0.
int WindowBeep(uint32_t frequency, uint32_t milliseconds);
// How many warnings the calling thread has sounded.
uint32_t WindowBeepCount();
// "x11" or "headless": the back end of the calling thread's windows.
const char* WindowBackendName();
