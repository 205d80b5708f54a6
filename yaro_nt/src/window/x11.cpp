// The X11 back end: one Xlib connection per thread, whose descriptor is a source of the
// thread's wait. Windows are shown from their surfaces with XPutImage (through shared memory
// when the server has MIT-SHM), and X events become SystemEvents.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "window/backend.h"
#include "yaro/console.h"

namespace yaro::win {
namespace {

// Two presses of the same button on the same window form a double click within this many
// milliseconds and within kDoubleClickSlop pixels on each axis.
constexpr uint32_t kDoubleClickMs = 500;
constexpr int kClipboardWaitMs = 1000, kClipboardPollMs = 20;
// Largest clipboard text read from another client, in bytes; XGetWindowProperty takes its length
// in 32-bit units, hence the division by 4 below.
constexpr long kClipboardMax = 1 << 20;
constexpr int kDoubleClickSlop = 4;
// Asked for on every created window; Translate handles these event types.
constexpr long kEventMask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | StructureNotifyMask | FocusChangeMask;

// Xlib's default error handler ends the process; returning 0 drops the error instead.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }
// Xlib's own handler ends the process; the connection's exit handler decides instead.
int ReportIoError(Display*) { return 0; }

// Virtual key of a key whose unshifted keysym is given.
uint32_t VirtualKey(KeySym sym) {
  // Lower-case letters map to the upper-case code, so XK_c gives 'C'; upper-case letters and
  // digits are already their own codes. Keypad digits start at 0x60, so XK_KP_3 gives 0x63.
  if (sym >= XK_a && sym <= XK_z) return static_cast<uint32_t>('A' + (sym - XK_a));
  if (sym >= XK_A && sym <= XK_Z) return static_cast<uint32_t>(sym);
  if (sym >= XK_0 && sym <= XK_9) return static_cast<uint32_t>(sym);
  if (sym >= XK_KP_0 && sym <= XK_KP_9) return static_cast<uint32_t>(0x60 + (sym - XK_KP_0));
  // The function keys run consecutively in both sets, so XK_F5 gives VKEY_F1 + 4.
  if (sym >= XK_F1 && sym <= XK_F24) return static_cast<uint32_t>(VKEY_F1 + (sym - XK_F1));
  switch (sym) {
    case XK_BackSpace: return VKEY_BACK;
    case XK_Tab: case XK_ISO_Left_Tab: return VKEY_TAB;
    case XK_Return: case XK_KP_Enter: return VKEY_RETURN;
    case XK_Shift_L: case XK_Shift_R: return VKEY_SHIFT;
    case XK_Control_L: case XK_Control_R: return VKEY_CONTROL;
    case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: return VKEY_MENU;
    case XK_Pause: return VKEY_PAUSE;
    case XK_Break: case XK_Cancel: return VKEY_CANCEL;
    case XK_Caps_Lock: return VKEY_CAPITAL;
    case XK_Escape: return VKEY_ESCAPE;
    case XK_space: return VKEY_SPACE;
    case XK_Prior: case XK_KP_Prior: return VKEY_PRIOR;
    case XK_Next: case XK_KP_Next: return VKEY_NEXT;
    case XK_End: case XK_KP_End: return VKEY_END;
    case XK_Home: case XK_KP_Home: return VKEY_HOME;
    case XK_Left: case XK_KP_Left: return VKEY_LEFT;
    case XK_Up: case XK_KP_Up: return VKEY_UP;
    case XK_Right: case XK_KP_Right: return VKEY_RIGHT;
    case XK_Down: case XK_KP_Down: return VKEY_DOWN;
    case XK_Insert: case XK_KP_Insert: return VKEY_INSERT;
    case XK_Delete: case XK_KP_Delete: return VKEY_DELETE;
    case XK_KP_Multiply: return 0x6A;
    case XK_KP_Add: return 0x6B;
    case XK_KP_Subtract: return 0x6D;
    case XK_KP_Decimal: return 0x6E;
    case XK_KP_Divide: return 0x6F;
    case XK_semicolon: return 0xBA;
    case XK_equal: return 0xBB;
    case XK_comma: return 0xBC;
    case XK_minus: return 0xBD;
    case XK_period: return 0xBE;
    case XK_slash: return 0xBF;
    case XK_grave: return 0xC0;
    case XK_bracketleft: return 0xDB;
    case XK_backslash: return 0xDC;
    case XK_bracketright: return 0xDD;
    case XK_apostrophe: return 0xDE;
    // 0 means no mapping; Translate then tries the shifted keysym.
    default: return 0;
  }
}

// Converts X's modifier and button mask; other modifiers and buttons beyond the third are dropped.
uint32_t KeysOfState(unsigned state) {
  uint32_t keys = 0;
  if (state & ShiftMask) keys |= SYSKEYS_SHIFT;
  if (state & ControlMask) keys |= SYSKEYS_CONTROL;
  if (state & Mod1Mask) keys |= SYSKEYS_ALT;
  if (state & LockMask) keys |= SYSKEYS_CAPSLOCK;
  if (state & Button1Mask) keys |= SYSKEYS_LBUTTON;
  if (state & Button2Mask) keys |= SYSKEYS_MBUTTON;
  if (state & Button3Mask) keys |= SYSKEYS_RBUTTON;
  return keys;
}

// A modifier key's own press or release changes the state the event reports (X gives the
// state before the event).
uint32_t KeysAfter(uint32_t keys, uint32_t virtual_key, bool down) {
  uint32_t bit = 0;
  if (virtual_key == VKEY_SHIFT) bit = SYSKEYS_SHIFT;
  if (virtual_key == VKEY_CONTROL) bit = SYSKEYS_CONTROL;
  if (virtual_key == VKEY_MENU) bit = SYSKEYS_ALT;
  return down ? keys | bit : keys & ~bit;
}

// Shapes 1 to 9 map to X font cursors, with 6 and 7 both the watch; any other number gives the
// standard arrow.
unsigned FontCursorOf(uint32_t shape) {
  switch (shape) {
    case 1: return XC_sb_v_double_arrow;
    case 2: return XC_sb_h_double_arrow;
    case 3: return XC_top_right_corner;
    case 4: return XC_top_left_corner;
    case 5: return XC_fleur;
    case 6: return XC_watch;
    case 7: return XC_watch;
    case 8: return XC_xterm;
    case 9: return XC_crosshair;
    default: return XC_left_ptr;
  }
}

// A window's shown in the server's format: shared memory when the server offers it.
struct ShownImage {
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool shared = false;
};

// width and height hold the size last asked of, or reported by, the server; ConfigureNotify events
// that match them are ignored.
struct XWindowState {
  _WINDOW* window;
  int width, height;
  ShownImage shown;
  int min_width = kWindowMinSize, min_height = kWindowMinSize;
};

class X11 final : public Backend {
 public:
  // One GC, made on the root, serves every window, which all take the root's depth through
  // CopyFromParent. Detectable auto-repeat stops the server from sending a release between
  // repeated presses, so Translate can find repeats through held_. Shared memory is used when the
  // server answers the MIT-SHM query and YARO_NO_SHM is unset.
  explicit X11(Display* display) : display_(display) {
    screen_ = DefaultScreen(display_);
    root_ = RootWindow(display_, screen_);
    visual_ = DefaultVisual(display_, screen_);
    depth_ = DefaultDepth(display_, screen_);
    gc_ = XCreateGC(display_, root_, 0, nullptr);
    wm_protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    wm_delete_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    net_wm_state_ = XInternAtom(display_, "_NET_WM_STATE", False);
    net_wm_above_ = XInternAtom(display_, "_NET_WM_STATE_ABOVE", False);
    clipboard_atom_ = XInternAtom(display_, "CLIPBOARD", False);
    utf8_atom_ = XInternAtom(display_, "UTF8_STRING", False);
    targets_atom_ = XInternAtom(display_, "TARGETS", False);
    clipboard_property_ = XInternAtom(display_, "YARO_CLIPBOARD", False);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    int major, minor;
    Bool pixmaps;
    use_shm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps) && !std::getenv("YARO_NO_SHM");
    // A lost display must not end the task: its windows carry on in memory.
    XSetIOErrorExitHandler(display_, ConnectionLost, this);
  }

  ~X11() override {
    if (lost_) return;  // the connection is unusable; the process keeps its memory
    for (auto& [id, state] : windows_) FreePicture(state->shown);
    for (auto& [shape, cursor] : cursors_) XFreeCursor(display_, cursor);
    XFreeGC(display_, gc_);
    XCloseDisplay(display_);
  }

  // Present copies surface pixels unchanged, so only 24- or 32-bit visuals with red, green and
  // blue in the 0xFF0000, 0xFF00 and 0xFF masks are accepted.
  static bool Usable(Display* display) {
    const Visual* visual = DefaultVisual(display, DefaultScreen(display));
    const int depth = DefaultDepth(display, DefaultScreen(display));
    return (depth == 24 || depth == 32) && visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
           visual->blue_mask == 0xFF;
  }

  const char* Name() const override { return "x11"; }

  // The handle is the X window id cast to a pointer; Id() turns it back. A child window gets no
  // window-manager protocols or size hints.
  void* Create(const SystemWindowSpec& spec) override {
    if (lost_) return nullptr;
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;
    attributes.event_mask = kEventMask;
    attributes.override_redirect = spec.override_redirect && !spec.parent;
    // NorthWestGravity keeps contents at the top left on resize, and no background pixmap stops
    // the server from clearing the window before Present draws it.
    attributes.bit_gravity = NorthWestGravity;
    const Window parent = spec.parent ? reinterpret_cast<Window>(spec.parent) : root_;
    const Window id = XCreateWindow(display_, parent, spec.x, spec.y_top, spec.width, spec.height, 0, CopyFromParent,
                                    InputOutput, CopyFromParent,
                                    CWBackPixmap | CWEventMask | CWOverrideRedirect | CWBitGravity, &attributes);
    if (!id) return nullptr;
    if (!spec.parent) {
      XSetWMProtocols(display_, id, &wm_delete_, 1);
      XSizeHints hints{};
      hints.flags = PPosition | PSize;
      hints.x = spec.x;
      hints.y = spec.y_top;
      hints.width = spec.width;
      hints.height = spec.height;
      XSetWMNormalHints(display_, id, &hints);
    }
    if (spec.title && spec.title[0]) XStoreName(display_, id, spec.title);
    windows_[id] = std::make_unique<XWindowState>(XWindowState{spec.window, spec.width, spec.height, {}});
    // The above-state is set before the window is mapped.
    if (spec.topmost) Stack(reinterpret_cast<void*>(id), Stacking::Topmost);
    if (spec.show) XMapWindow(display_, id);
    Flush();
    return reinterpret_cast<void*>(id);
  }

  // The X window is destroyed even when no state entry exists for it.
  void Destroy(void* system_window) override {
    if (lost_) return;
    const Window id = Id(system_window);
    auto found = windows_.find(id);
    if (found != windows_.end()) {
      FreePicture(found->second->shown);
      windows_.erase(found);
    }
    XDestroyWindow(display_, id);
    Flush();
  }

  void MoveResize(void* system_window, int x, int y_top, int width, int height) override {
    if (lost_) return;
    // The state takes the new size before the request, so the ConfigureNotify that follows matches
    // it and is not taken as an outside resize.
    if (XWindowState* state = State(system_window)) {
      state->width = width;
      state->height = height;
    }
    XMoveResizeWindow(display_, Id(system_window), x, y_top, width, height);
    Flush();
  }

  void SetMinSize(void* system_window, int width, int height) override {
    if (lost_) return;
    XWindowState* state = State(system_window);
    if (!state) return;
    state->min_width = width;
    state->min_height = height;
    XSizeHints hints{};
    long supplied = 0;
    // The existing hints are read first so the position and size hints from Create are kept; only
    // the minimum is added.
    XGetWMNormalHints(display_, Id(system_window), &hints, &supplied);
    hints.flags |= PMinSize;
    hints.min_width = width;
    hints.min_height = height;
    XSetWMNormalHints(display_, Id(system_window), &hints);
    Flush();
  }

  void Show(void* system_window, bool show) override {
    if (lost_) return;
    if (show)
      XMapWindow(display_, Id(system_window));
    else
      XUnmapWindow(display_, Id(system_window));
    Flush();
  }

  void Stack(void* system_window, Stacking how) override {
    if (lost_) return;
    const Window id = Id(system_window);
    switch (how) {
      case Stacking::Top: XRaiseWindow(display_, id); break;
      case Stacking::Bottom: XLowerWindow(display_, id); break;
      case Stacking::Topmost:
        XChangeProperty(display_, id, net_wm_state_, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&net_wm_above_), 1);
        XRaiseWindow(display_, id);
        break;
      case Stacking::NotTopmost: XDeleteProperty(display_, id, net_wm_state_); break;
    }
    Flush();
  }

  // Focus is given only to a viewable window, otherwise nothing is asked; taking focus hands it
  // back to the pointer root.
  void Focus(void* system_window, bool give) override {
    if (lost_) return;
    if (give) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display_, Id(system_window), &attributes) && attributes.map_state == IsViewable)
        XSetInputFocus(display_, Id(system_window), RevertToParent, CurrentTime);
    } else {
      XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    }
    Flush();
  }

  void Minimise(void* system_window, bool minimise) override {
    if (lost_) return;
    if (minimise)
      XIconifyWindow(display_, Id(system_window), screen_);
    else
      XMapWindow(display_, Id(system_window));
    // Without a window manager nothing reports the change: report it as a manager would.
    QueueNotice(system_window, SYSMSG_SIZED, minimise ? 1 : 0);
    Flush();
  }

  void Capture(void* system_window, bool capture) override {
    if (lost_) return;
    if (capture)
      XGrabPointer(display_, Id(system_window), False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                   GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    else
      XUngrabPointer(display_, CurrentTime);
    Flush();
  }

  void SetTitle(void* system_window, const char* title) override {
    if (lost_) return;
    XStoreName(display_, Id(system_window), title);
    Flush();
  }

  // One font cursor per shape is created on first use and kept in cursors_ until the back end is
  // destroyed.
  void SetPointer(void* system_window, uint32_t shape) override {
    if (lost_) return;
    const unsigned font_shape = FontCursorOf(shape);
    auto found = cursors_.find(font_shape);
    if (found == cursors_.end()) found = cursors_.emplace(font_shape, XCreateFontCursor(display_, font_shape)).first;
    XDefineCursor(display_, Id(system_window), found->second);
    Flush();
  }

  // y_top is measured from the top, in the window, or in the root when there is no window; −1 only
  // once the connection is lost.
  int WarpPointer(void* system_window, int x, int y_top) override {
    if (lost_) return -1;
    XWarpPointer(display_, None, system_window ? Id(system_window) : root_, 0, 0, 0, 0, x, y_top);
    Flush();
    return 0;
  }

  void Present(void* system_window, const draw::Surface& surface) override {
    if (lost_) return;
    XWindowState* state = State(system_window);
    if (!state || surface.width <= 0 || surface.height <= 0) return;
    ShownImage& shown = state->shown;
    // The image is rebuilt only when the surface size differs: a resize from 300×200 to 300×250
    // frees the old one and makes a new one here.
    if (!shown.image || shown.image->width != surface.width || shown.image->height != surface.height) {
      FreePicture(shown);
      MakePicture(shown, surface.width, surface.height);
      if (!shown.image) return;
    }
    const size_t bytes = static_cast<size_t>(surface.width) * surface.height * 4;
    // The shared path copies into the segment the server reads, asking for no completion event.
    // The plain path lends the surface's buffer for the one call, then clears data so
    // XDestroyImage never frees the surface's memory.
    if (shown.shared) {
      std::memcpy(shown.image->data, surface.pixels.data(), bytes);
      XShmPutImage(display_, Id(system_window), gc_, shown.image, 0, 0, 0, 0, surface.width, surface.height, False);
    } else {
      shown.image->data = const_cast<char*>(reinterpret_cast<const char*>(surface.pixels.data()));
      XPutImage(display_, Id(system_window), gc_, shown.image, 0, 0, 0, 0, surface.width, surface.height);
      shown.image->data = nullptr;
    }
    Flush();
  }

  void DesktopSize(int* width, int* height) override {
    if (lost_) {
      *width = 1920, *height = 1080;
      return;
    }
    *width = DisplayWidth(display_, screen_);
    *height = DisplayHeight(display_, screen_);
  }

  void Bell() override {
    if (lost_) return;
    XBell(display_, 0);
    Flush();
  }

  void Sync() override {
    if (lost_) return;
    XSync(display_, False);
    // XSync can read events into Xlib's queue where the descriptor no longer signals them, so the
    // queue is kicked for the next wait to look at them.
    if (XQLength(display_) > 0) KickQueue();
  }

  // The text is kept here and handed to other clients by AnswerSelection; the result is whether
  // the server now names the hidden clipboard window as owner.
  bool SetClipboard(const std::string& text) override {
    if (lost_) return false;
    clipboard_ = text;
    XSetSelectionOwner(display_, clipboard_atom_, ClipboardWindow(), CurrentTime);
    const bool owned = XGetSelectionOwner(display_, clipboard_atom_) == clipboard_window_;
    Flush();
    return owned;
  }

  // Another client's text is fetched at once: the request is answered by that client, so the
  // wait is bounded (a client that never answers gives no text).
  bool Clipboard(std::string* text) override {
    if (lost_) return false;
    const Window owner = XGetSelectionOwner(display_, clipboard_atom_);
    if (owner == None) return false;
    if (owner == clipboard_window_) {
      *text = clipboard_;
      return true;
    }
    // The old property is removed first so an earlier answer is not read as this one.
    XDeleteProperty(display_, ClipboardWindow(), clipboard_property_);
    XConvertSelection(display_, clipboard_atom_, utf8_atom_, clipboard_property_, clipboard_window_, CurrentTime);
    XFlush(display_);
    XEvent event;
    // Checks Xlib's queue for the answer, then waits on the connection for 20 ms; after 50 such
    // waits waited_ms reaches 1000 and the fetch gives up. It also gives up once the connection is
    // lost.
    for (int waited_ms = 0;; waited_ms += kClipboardPollMs) {
      if (XCheckTypedWindowEvent(display_, clipboard_window_, SelectionNotify, &event)) break;
      if (waited_ms >= kClipboardWaitMs || lost_) return false;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, kClipboardPollMs);
    }
    KickQueue();  // other events read meanwhile wait in Xlib's queue
    if (event.xselection.property == None) return false;
    Atom type;
    int format;
    unsigned long items, remaining;
    unsigned char* data = nullptr;
    // Delete=True removes the property as it is read; at most kClipboardMax bytes are taken.
    if (XGetWindowProperty(display_, clipboard_window_, clipboard_property_, 0, kClipboardMax / 4, True,
                           AnyPropertyType, &type, &format, &items, &remaining, &data) != Success || !data)
      return false;
    // Only 8-bit UTF8_STRING or STRING data counts; any other type gives false.
    const bool usable = format == 8 && (type == utf8_atom_ || type == XA_STRING);
    if (usable) text->assign(reinterpret_cast<char*>(data), items);
    XFree(data);
    return usable;
  }

  int Fd() const override { return lost_ ? -1 : ConnectionNumber(display_); }

  // Every pending event is read and translated in turn until Xlib has none left.
  void Pump() override {
    if (lost_) return;
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      Translate(event);
    }
  }

 private:
  // Run from Xlib's IO-error exit handler. lost_ turns every method into an early return from then
  // on, and the destructor leaves the display alone.
  static void ConnectionLost(Display*, void* self) {
    static_cast<X11*>(self)->lost_ = true;
    Printf("Window system: the display connection was lost; windows stay in memory\n");
  }

  static Window Id(void* system_window) { return reinterpret_cast<Window>(system_window); }

  XWindowState* State(void* system_window) {
    auto found = windows_.find(Id(system_window));
    return found == windows_.end() ? nullptr : found->second.get();
  }

  // Sends what is buffered; events read meanwhile are looked at in the next wait.
  void Flush() {
    XFlush(display_);
    if (XQLength(display_) > 0) KickQueue();
  }

  // Tries a shared segment of bytes_per_line × height bytes. XSync makes the server handle the
  // attach before the id is marked for removal. Any failure undoes what was made and clears
  // use_shm_, so later pictures go straight to plain images.
  void MakePicture(ShownImage& shown, int width, int height) {
    if (use_shm_) {
      shown.image = XShmCreateImage(display_, visual_, depth_, ZPixmap, nullptr, &shown.shm, width, height);
      if (shown.image) {
        shown.shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(shown.image->bytes_per_line) * height, IPC_CREAT | 0600);
        if (shown.shm.shmid >= 0) {
          shown.shm.shmaddr = shown.image->data = static_cast<char*>(shmat(shown.shm.shmid, nullptr, 0));
          shown.shm.readOnly = False;
          const bool attached = shown.shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display_, &shown.shm);
          XSync(display_, False);
          shmctl(shown.shm.shmid, IPC_RMID, nullptr);  // gone once both sides detach
          if (attached) {
            shown.shared = true;
            return;
          }
          if (shown.shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shown.shm.shmaddr);
        }
        shown.image->data = nullptr;
        XDestroyImage(shown.image);
        shown.image = nullptr;
      }
      use_shm_ = false;  // a remote server: plain images from now on
    }
    // The plain image has no buffer of its own; Present lends it the surface's pixels for each
    // put.
    shown.image = XCreateImage(display_, visual_, depth_, ZPixmap, 0, nullptr, width, height, 32, width * 4);
  }

  // Detach and sync come before shmdt so the server stops using the segment before this process
  // unmaps it; data is nulled so XDestroyImage frees only the XImage, never the segment or a
  // borrowed buffer.
  void FreePicture(ShownImage& shown) {
    if (!shown.image) return;
    if (shown.shared) {
      XShmDetach(display_, &shown.shm);
      XSync(display_, False);
      shmdt(shown.shm.shmaddr);
    }
    shown.image->data = nullptr;
    XDestroyImage(shown.image);
    shown = ShownImage{};
  }

  // Events without a server time are stamped with the tick clock.
  void Queue(SystemEvent event) {
    if (!event.time) event.time = TickMs();
    QueueSystemEvent(event);
  }

  // A 1×1 input-only window off screen, made on first use; it owns the selection and receives
  // other clients' answers.
  Window ClipboardWindow() {
    if (!clipboard_window_) clipboard_window_ = XCreateWindow(display_, root_, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, nullptr);
    return clipboard_window_;
  }

  // Another client asks for the text this thread offers.
  void AnswerSelection(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display_;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // A request without a property gets its answer in a property named by the target; a target not
    // handled below leaves reply.property None, which refuses the request.
    const Atom property = request.property == None ? request.target : request.property;
    if (request.target == targets_atom_) {
      const Atom targets[] = {targets_atom_, utf8_atom_, XA_STRING};
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(targets), 3);
      reply.property = property;
    } else if (request.target == utf8_atom_ || request.target == XA_STRING) {
      XChangeProperty(display_, request.requestor, property, request.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(clipboard_.data()), static_cast<int>(clipboard_.size()));
      reply.property = property;
    }
    XSendEvent(display_, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  void Translate(XEvent& event) {
    const Window id = event.xany.window;
    // Answered before the state lookup because the clipboard window has no entry in windows_.
    if (event.type == SelectionRequest && event.xselectionrequest.owner == clipboard_window_ && clipboard_window_) {
      AnswerSelection(event.xselectionrequest);
      return;
    }
    XWindowState* state = State(reinterpret_cast<void*>(id));
    // Events for windows not in windows_ are dropped.
    if (!state) return;
    SystemEvent out{};
    out.system_window = reinterpret_cast<void*>(id);
    switch (event.type) {
      case Expose:
        // The pixels are kept: an uncovered window is shown again from its surface.
        if (event.xexpose.count == 0) MarkExposed(state);
        return;
      case ConfigureNotify: {
        _WINDOW* window = state->window;
        // A size equal to the known one is a move or the echo of MoveResize, and is ignored.
        if (event.xconfigure.width == state->width && event.xconfigure.height == state->height) return;
        // Without a window manager that keeps to the hints, a size below the minimum is undone;
        // the window's own size follows the notice of the size it is given back.
        if (event.xconfigure.width < state->min_width || event.xconfigure.height < state->min_height) {
          XResizeWindow(display_, id, std::max(event.xconfigure.width, state->min_width),
                        std::max(event.xconfigure.height, state->min_height));
          Flush();
          return;
        }
        // Sized from outside (by the window manager or the user).
        state->width = event.xconfigure.width;
        state->height = event.xconfigure.height;
        if (window->width != state->width || window->height != state->height) {
          // X keeps the top edge when resized from outside, and y measures the bottom edge upward,
          // so y shifts by the height change: y 100 with height 200 becoming 300 gives y 0.
          window->y += window->height - state->height;
          window->width = state->width;
          window->height = state->height;
          window->image.width = state->width;
          window->image.height = state->height;
          Extra(window)->surface.Resize(state->width, state->height, draw::kWindowBackground);
          out.message = SYSMSG_SIZED;
          Queue(out);
          out.message = SYSMSG_PAINT;
          Queue(out);
        }
        return;
      }
      case FocusIn:
      case FocusOut:
        // Focus changes caused by grabs, or reported for the pointer or an inferior window, are
        // ignored, so only real changes of the focused window are passed on.
        if (event.xfocus.mode == NotifyGrab || event.xfocus.mode == NotifyUngrab) return;
        if (event.xfocus.detail == NotifyPointer || event.xfocus.detail == NotifyInferior) return;
        out.message = event.type == FocusIn ? SYSMSG_SETFOCUS : SYSMSG_KILLFOCUS;
        // Focus events carry the key state of the last key, motion or button event.
        out.keys = keys_;
        Queue(out);
        return;
      case KeyPress:
      case KeyRelease: {
        char text[8] = {};
        KeySym sym = NoSymbol;
        const int length = XLookupString(&event.xkey, text, sizeof text, &sym, nullptr);
        const bool down = event.type == KeyPress;
        // The unshifted keysym is tried first so Shift+1 still reports the 1 key; the shifted one
        // only when that gives 0. A character is set only when the key yields exactly one byte.
        out.virtual_key = VirtualKey(XLookupKeysym(&event.xkey, 0));
        if (!out.virtual_key) out.virtual_key = VirtualKey(sym);
        out.character = length == 1 ? static_cast<uint8_t>(text[0]) : 0;
        keys_ = KeysAfter(KeysOfState(event.xkey.state), out.virtual_key, down);
        out.keys = keys_;
        const bool alt = keys_ & SYSKEYS_ALT;
        // While Alt is held, key messages become the SYS variants.
        out.message = down ? (alt ? SYSMSG_SYSKEYDOWN : SYSMSG_KEYDOWN) : (alt ? SYSMSG_SYSKEYUP : SYSMSG_KEYUP);
        // held_ holds pressed keycodes: a press of a key already in it is a repeat, and a release
        // removes it.
        out.repeat = down && !held_.insert(event.xkey.keycode).second;
        if (!down) held_.erase(event.xkey.keycode);
        out.x = event.xkey.x;
        out.y = event.xkey.y;
        out.time = static_cast<uint32_t>(event.xkey.time);
        Queue(out);
        return;
      }
      case MotionNotify:
        keys_ = KeysOfState(event.xmotion.state);
        out.message = SYSMSG_MOUSEMOVE;
        Pointer(out, event.xmotion.x, event.xmotion.y, keys_);
        out.time = static_cast<uint32_t>(event.xmotion.time);
        Queue(out);
        return;
      case ButtonPress:
      case ButtonRelease:
        Button(event.xbutton, event.type == ButtonPress, out);
        return;
      case ClientMessage:
        // The window manager's close request becomes SYSMSG_CLOSE; the X window stays until
        // Destroy.
        if (event.xclient.message_type == wm_protocols_ && static_cast<Atom>(event.xclient.data.l[0]) == wm_delete_) {
          out.message = SYSMSG_CLOSE;
          Queue(out);
        }
        return;
      case UnmapNotify:
      case MapNotify:
        return;
      default:
        return;
    }
  }

  void MarkExposed(XWindowState* state) {
    _WINDOW* window = state->window;
    if (Extra(window)->paint_queued) {
      Extra(window)->surface.dirty = false;
      MarkDrawn(window);
    }
  }

  // lparam packs x in the low 16 bits and y in the next 16: x 10 and y 20 give 0x0014000A;
  // negative values keep only their low 16 bits. wparam gets the low byte of the key flags.
  void Pointer(SystemEvent& out, int x, int y, uint32_t keys) {
    out.x = x;
    out.y = y;
    out.keys = keys;
    out.wparam = keys & 0xFF;
    out.lparam = static_cast<intptr_t>((static_cast<uint32_t>(y) & 0xFFFF) << 16 | (static_cast<uint32_t>(x) & 0xFFFF));
  }

  // Buttons 4 and 5 are wheel steps: presses only, with 120 or −120 in the high 16 bits of wparam.
  // Buttons other than 1, 2, 3, 8 and 9 are dropped.
  void Button(const XButtonEvent& button, bool down, SystemEvent& out) {
    uint32_t keys = KeysOfState(button.state);
    out.time = static_cast<uint32_t>(button.time);
    if (button.button == 4 || button.button == 5) {
      if (!down) return;
      out.message = SYSMSG_MOUSEWHEEL;
      Pointer(out, button.x, button.y, keys);
      const int delta = button.button == 4 ? 120 : -120;
      out.wparam |= static_cast<uintptr_t>(static_cast<uint16_t>(delta)) << 16;
      Queue(out);
      return;
    }
    uint32_t base, bit;
    switch (button.button) {
      case 1: base = SYSMSG_LBUTTONDOWN; bit = SYSKEYS_LBUTTON; break;
      case 2: base = SYSMSG_MBUTTONDOWN; bit = SYSKEYS_MBUTTON; break;
      case 3: base = SYSMSG_RBUTTONDOWN; bit = SYSKEYS_RBUTTON; break;
      case 8: base = SYSMSG_XBUTTONDOWN; bit = SYSKEYS_XBUTTON1; break;
      case 9: base = SYSMSG_XBUTTONDOWN; bit = SYSKEYS_XBUTTON2; break;
      default: return;
    }
    // X reports the state before the event, so the button's own bit is set or cleared here.
    keys = down ? keys | bit : keys & ~bit;
    keys_ = keys;
    bool double_click = false;
    if (down) {
      // The time difference is unsigned, so a wrap of the server clock still gives the right gap.
      double_click = last_press_.window == button.window && last_press_.button == button.button &&
                     out.time - last_press_.time <= kDoubleClickMs && std::abs(button.x - last_press_.x) <= kDoubleClickSlop &&
                     std::abs(button.y - last_press_.y) <= kDoubleClickSlop;
      // After a double click the record is cleared, so a third quick press starts a new pair.
      last_press_ = double_click ? LastPress{} : LastPress{button.window, button.button, out.time, button.x, button.y};
    }
    // The message is base for a press, base + 1 for a release and base + 2 for a double click.
    out.message = base + (down ? (double_click ? 2 : 0) : 1);
    Pointer(out, button.x, button.y, keys);
    Queue(out);
  }

  // The last single press, against which the next press is tested for a double click.
  struct LastPress {
    Window window = 0;
    unsigned button = 0;
    uint32_t time = 0;
    int x = 0, y = 0;
  };

  Display* display_;
  int screen_;
  Window root_;
  Visual* visual_;
  int depth_;
  GC gc_;
  Atom wm_protocols_, wm_delete_, net_wm_state_, net_wm_above_;
  Atom clipboard_atom_, utf8_atom_, targets_atom_, clipboard_property_;
  Window clipboard_window_ = 0;
  std::string clipboard_;
  bool use_shm_ = false;
  bool lost_ = false;
  // The last key and button state seen, also reported with focus events.
  uint32_t keys_ = 0;
  std::set<unsigned> held_;
  LastPress last_press_;
  // Per-window state keyed by X id; the unique_ptr keeps each state at a fixed address.
  std::map<Window, std::unique_ptr<XWindowState>> windows_;
  std::map<unsigned, Cursor> cursors_;
};

}  // namespace

// Thread support and the error handlers are set once per process, before the first connection
// opens. Null is returned when no display opens or its visual is unusable.
std::unique_ptr<Backend> MakeX11Backend() {
  static std::once_flag threads_ready;
  std::call_once(threads_ready, [] {
    XInitThreads();
    XSetErrorHandler(IgnoreErrors);
    XSetIOErrorHandler(ReportIoError);
  });
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  if (!X11::Usable(display)) {
    Printf("Window system: the display's visual is not 24-bit true colour; windows stay headless\n");
    XCloseDisplay(display);
    return nullptr;
  }
  return std::make_unique<X11>(display);
}

}  // namespace yaro::win
