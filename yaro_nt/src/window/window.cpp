// Windows: creation and its tags, deletion, sizing, modes and the mouse pointer.
#include <algorithm>
#include <cstring>
#include <new>

#include <unistd.h>

#include "console_internal.h"
#include "gadget/gadget_internal.h"
#include "window/backend.h"
#include "yaro/text_console.h"
#include "yaro/image.h"
#include "yaro/memory.h"

using namespace yaro::win;

namespace {

// Filled from the creation tags before anything is allocated; a later tag of the same kind
// overwrites an earlier one, except WA_MODE, whose bits accumulate.
struct CreateArgs {
  void* owner = nullptr;
  _WINDOW** out = nullptr;
  _WINDOW* parent = nullptr;
  uintptr_t style = 0;
  int mode_bit = -1;  // tag 507: −1 untouched
  bool desktop = false;
  uint32_t mode = 0;
  const char* title = "";
  int x = 0, y = 0, width = 0, height = 0;
};

// The kind sits in the bits under WMODE_KIND_MASK; shifting down by 24 makes it comparable with
// the WKIND_ values.
uint32_t KindOf(const _WINDOW* window) { return (window->mode & WMODE_KIND_MASK) >> 24; }
// Menus and frames are made top-level and placed against the desktop; every other kind lives
// inside its parent's system window.
bool ChildStyle(uint32_t kind) { return kind != WKIND_MENU && kind != WKIND_FRAME; }

// Size of the area a window's position is measured in: its parent's, or the desktop's.
void ReferenceSize(const _WINDOW* window, int* width, int* height) {
  // A desktop parent counts as no parent, so the size comes from the back end instead.
  if (window->parent && window->parent->type != WINDOW_TYPE_DESKTOP && ChildStyle(KindOf(window))) {
    *width = window->parent->width;
    *height = window->parent->height;
    return;
  }
  ThreadBackend()->DesktopSize(width, height);
}

// paint_queued lets WindowSetMode skip queuing a second paint when a window is shown again.
void QueuePaint(_WINDOW* window) {
  QueueNotice(window->system_window, SYSMSG_PAINT);
  Extra(window)->paint_queued = true;
}

// Sends every message to the console printer; WA_CONSOLE installs it only when the window has no
// procedure of its own.
intptr_t ConsoleWindowProc(_WINDOW*, _MESSAGE* message) { return WinPrintfProc(message); }

// Free callback of the window resource, run by ResourceDelete. The extra record is reached through
// window->surface, so it is deleted only after the hooks that still look at the window have run;
// surface and system_window are then nulled so nothing reaches freed memory through them.
void FreeWindow(void* user) {
  auto* window = static_cast<_WINDOW*>(user);
  yaro::ConsoleForgetWindow(window);
  ForgetWindow(window);
  RemoveWindowH(window);
  if (window->system_window) ThreadBackend()->Destroy(window->system_window);
  delete Extra(window);
  window->surface = nullptr;
  window->system_window = nullptr;
}

}  // namespace

// The creation tags are read first. The same list then goes to WindowSetTagsList once the system
// window exists, so frame, procedure and gadget tags act on a finished window. Null is returned
// when the thread has no back end, allocation fails, or the back end cannot create the window;
// *out is not written in those cases.
_WINDOW* WindowCreateTags(void* owner, _WINDOW** window_out, TagItem* tags) {
  Backend* backend = ThreadBackend();
  if (!backend) return nullptr;
  CreateArgs args;
  args.owner = owner;
  args.out = window_out;
  TagListWalk(tags, [&](uintptr_t tag, uintptr_t value) {
    switch (tag) {
      case WA_STYLE: args.style = value; break;
      // An owner or out pointer passed as an argument wins over its tag.
      case WA_OWNER: if (!owner) args.owner = reinterpret_cast<void*>(value); break;
      case WA_WINDOW_OUT: if (!window_out) args.out = reinterpret_cast<_WINDOW**>(value); break;
      case WA_PARENT: args.parent = reinterpret_cast<_WINDOW*>(value); break;
      // The parent is read through the pointer at creation time; a null pointer leaves the parent
      // as it was.
      case WA_PARENT_VAR: if (value) args.parent = *reinterpret_cast<_WINDOW**>(value); break;
      // Stores 0 or 1, so only a nonzero tag value adds WMODE_TAG507 below.
      case WA_MODE_BIT: args.mode_bit = value != 0; break;
      case WA_DESKTOP: args.desktop = value != 0; break;
      case WA_MODE: args.mode |= static_cast<uint32_t>(value); break;
      case WA_TITLE:
      case WA_TITLE_TEXT: if (value) args.title = reinterpret_cast<const char*>(value); break;
      case WA_X: args.x = static_cast<int>(value); break;
      case WA_Y: args.y = static_cast<int>(value); break;
      case WA_WIDTH: args.width = static_cast<int>(value); break;
      case WA_HEIGHT: args.height = static_cast<int>(value); break;
      default: break;
    }
  });

  // MEMF_CLEAR zeroes the window, so every field not set below starts at zero or null.
  auto* window = static_cast<_WINDOW*>(
      ResourceCreate(args.owner, 0, sizeof(_WINDOW), RES_TAG_FLAGS, MEMF_LOCAL | MEMF_CLEAR, RES_TAG_ID, WINDOW_RESOURCE_ID));
  if (!window) return nullptr;
  auto* extra = new (std::nothrow) WindowExtra;
  if (!extra) {
    ResourceDelete(window);
    return nullptr;
  }
  // The extra record is kept in surface; FreeWindow and Extra() find it there.
  window->surface = extra;
  extra->title = args.title;
  extra->thread = gettid();
  // Registered before the back end's Create can fail, so the ResourceDelete on that path also
  // frees the extra record.
  ResourceSet(window, RES_TAG_FREE_CALLBACK, FreeWindow);
  ListNew(&window->gadgets);
  window->parent = args.parent;
  window->type = WINDOW_TYPE_NORMAL;
  // Out-of-range positions and sizes from the tags are clamped, not refused.
  window->x = std::clamp(args.x, -kWindowMaxOffset, kWindowMaxOffset);
  window->y = std::clamp(args.y, -kWindowMaxOffset, kWindowMaxOffset);
  window->width = std::clamp(args.width, kWindowMinSize, kWindowMaxSize);
  window->height = std::clamp(args.height, kWindowMinSize, kWindowMaxSize);
  window->mode = args.mode;
  if (args.mode_bit == 1) window->mode |= WMODE_TAG507;
  window->frame_pen = 0x8000000A;

  int ref_width, ref_height;
  // A desktop window covers the whole desktop at 0,0 with the back end's size, whatever the tags
  // said, and it gets no system window.
  if (args.desktop || KindOf(window) == WKIND_DESKTOP) {
    window->type = WINDOW_TYPE_DESKTOP;
    window->mode = (window->mode & ~WMODE_KIND_MASK) | WindowKind(WKIND_DESKTOP);
    backend->DesktopSize(&ref_width, &ref_height);
    window->x = window->y = 0;
    window->width = ref_width;
    window->height = ref_height;
  } else {
    ReferenceSize(window, &ref_width, &ref_height);
  }
  // The reference size is kept for later use.
  window->parent_area[2] = ref_width;
  window->parent_area[3] = ref_height;
  extra->surface.Resize(window->width, window->height, yaro::draw::kWindowBackground);

  // Only normal windows get a system window; a desktop window keeps system_window null.
  if (window->type == WINDOW_TYPE_NORMAL) {
    const uint32_t kind = KindOf(window);
    const bool hidden = window->mode & WMODE_HIDDEN;
    SystemWindowSpec spec{};
    spec.window = window;
    // Without a parent, or for menus and frames, the system window is top-level (null parent).
    spec.parent = window->parent && ChildStyle(kind) ? window->parent->system_window : nullptr;
    spec.x = window->x;
    // Flips the bottom-origin y into the back end's top-origin: with a reference height of 1080, y
    // 100 and height 200 give y_top 1080 − 100 − 200 = 780.
    spec.y_top = ref_height - window->y - window->height;
    spec.width = window->width;
    spec.height = window->height;
    spec.kind = kind;
    spec.title = args.title;
    // WS_VISIBLE_STYLE shows a window even when WMODE_HIDDEN is set, but such a window still gets
    // no focus.
    spec.show = !hidden || (args.style & WS_VISIBLE_STYLE);
    spec.focus = !hidden;
    // Bottommost wins over topmost when both bits are set.
    spec.topmost = (window->mode & WMODE_TOPMOST) && !(window->mode & WMODE_BOTTOMMOST);
    // The X11 back end applies override_redirect only to top-level windows.
    spec.override_redirect = kind == WKIND_MENU || kind == WKIND_CHILD_MENU;
    window->system_window = backend->Create(spec);
    if (!window->system_window) {
      ResourceDelete(window);
      return nullptr;
    }
    AddHWndWindowH(window, window->system_window);
    if (spec.show) QueuePaint(window);
    if (spec.focus) backend->Focus(window->system_window, true);
  }
  // Written before the tags are applied.
  if (args.out) *args.out = window;
  WindowSetTagsList(window, tags);
  return window;
}

// Frame tags are collected over the whole list and the frame is built once after the walk, so
// their order does not matter; gadget, procedure and console tags act at once, in list order.
// Returns 1 only for a null window.
int WindowSetTagsList(_WINDOW* window, TagItem* tags) {
  if (!window) return 1;
  FrameTags frame;
  uintptr_t draw_flags = 0;
  bool draw = false;
  TagListWalk(tags, [&](uintptr_t tag, uintptr_t value) {
    switch (tag) {
      case WA_TITLE_GADGET: frame.title = true, frame.title_extra = value; break;
      case WA_BORDER: frame.border = true, frame.border_extra = value; break;
      case WA_CLOSE: frame.close = true, frame.close_extra = value; break;
      case WA_ORDER: frame.order = true, frame.order_extra = value; break;
      case WA_MINIMISE: frame.minimise = true, frame.minimise_extra = value; break;
      case WA_CLOSE1: frame.close1 = true, frame.close1_extra = value; break;
      case WA_GADGET: GadgetCreateTags(window, nullptr, reinterpret_cast<TagItem*>(value)); break;
      case WA_DRAW_GADGETS:
        draw = true;
        // A zero value selects the draw flags 0x1F0000.
        draw_flags = value ? value : 0x1F0000;
        break;
      case WA_PROC: window->message_proc = reinterpret_cast<WindowProc>(value); break;
      case WA_PROC2: window->second_proc = reinterpret_cast<WindowProc>(value); break;
      case WA_IMAGE: ImageHSetup(window, 0, 0); break;
      case WA_CONSOLE: {
        // The console prints into this window; a window without a procedure repaints as one.
        TagItem console[] = {{PF_WINDOW, reinterpret_cast<uintptr_t>(window)}, {value ? TAG_MORE : TAG_DONE, value}};
        PrintfSetUpList(console);
        if (!window->message_proc) window->message_proc = ConsoleWindowProc;
        break;
      }
      case WA_FRAME_PEN: window->frame_pen = static_cast<uint32_t>(value); break;
      case WA_TITLE_TEXT:
        if (value) Extra(window)->title = reinterpret_cast<const char*>(value);
        if (window->system_window && value)
          ThreadBackend()->SetTitle(window->system_window, reinterpret_cast<const char*>(value));
        // A window given only a title text therefore still gets a title gadget.
        frame.title = true;  // the standard title gadget, when there is none
        break;
      default:
        // WA_USER0 to WA_USER3 fill user[0] to user[3]; any other unknown tag is ignored.
        if (tag >= WA_USER0 && tag <= WA_USER3) window->user[tag - WA_USER0] = value;
        break;
    }
  });
  if (frame.Any()) {
    FrameGadgetsCreate(window, frame);
    // TitleSet runs only when the frame actually made a title gadget.
    if (window->title_gadget) TitleSet(window, Extra(window)->title.c_str());
  }
  if (draw) GadgetWindowDraw(window, static_cast<uint32_t>(draw_flags), 0);
  return 0;
}

// ResourceDelete runs FreeWindow; a null window is accepted, and 0 is returned either way.
int WindowDelete(_WINDOW* window) {
  if (window) ResourceDelete(window);
  return 0;
}

int WindowSetSize(_WINDOW* window, uint32_t flags, int x, int y, int width, int height) {
  return WindowSetZSize(window, flags, x, y, width, height, 0);
}

// For each field the flags choose between setting, adding or keeping; the last argument is
// ignored. Returns 0 when nothing would change, and −1 for a null window or for a desktop window
// asked to change.
int WindowSetZSize(_WINDOW* window, uint32_t flags, int x, int y, int width, int height, int) {
  if (!window) return -1;
  // The sum is formed in long before clamping. Example: width 300 with WSIZE_ADD_WIDTH and −250
  // gives 50, then raised to min_width if that is larger.
  auto pick = [flags](int current, int value, uint32_t set_bit, uint32_t add_bit, int low, int high) {
    long wanted = current;
    if (flags & set_bit) wanted = value;
    else if (flags & add_bit) wanted = static_cast<long>(current) + value;
    return static_cast<int>(std::clamp<long>(wanted, low, high));
  };
  const int new_x = pick(window->x, x, WSIZE_SET_X, WSIZE_ADD_X, -kWindowMaxOffset, kWindowMaxOffset);
  const int new_y = pick(window->y, y, WSIZE_SET_Y, WSIZE_ADD_Y, -kWindowMaxOffset, kWindowMaxOffset);
  const WindowExtra* extra = Extra(window);
  // Width and height never go below the window's own minimum held in the extra record.
  const int new_width = pick(window->width, width, WSIZE_SET_WIDTH, WSIZE_ADD_WIDTH, extra->min_width, kWindowMaxSize);
  const int new_height = pick(window->height, height, WSIZE_SET_HEIGHT, WSIZE_ADD_HEIGHT, extra->min_height, kWindowMaxSize);
  // This test comes before the desktop test, so an unchanged request on a desktop window still
  // returns 0.
  if (new_x == window->x && new_y == window->y && new_width == window->width && new_height == window->height) return 0;
  if (window->type == WINDOW_TYPE_DESKTOP) return -1;
  const bool moved = new_x != window->x || new_y != window->y;
  const bool sized = new_width != window->width || new_height != window->height;
  int ref_width, ref_height;
  ReferenceSize(window, &ref_width, &ref_height);
  // y is the bottom edge measured upward, so a change of height keeps the bottom edge and moves
  // the top. Example: reference 1080, y 100, height 200 to 300: y_top goes from 780 to 680.
  ThreadBackend()->MoveResize(window->system_window, new_x, ref_height - new_y - new_height, new_width, new_height);
  window->x = new_x;
  window->y = new_y;
  window->width = new_width;
  window->height = new_height;
  // The surface and image are resized only on a real size change; a pure move keeps them.
  if (sized) {
    Extra(window)->surface.Resize(new_width, new_height, yaro::draw::kWindowBackground);
    window->image.width = new_width;
    window->image.height = new_height;
  }
  // Notices are queued only after the fields hold the new geometry.
  if (moved) QueueNotice(window->system_window, SYSMSG_MOVED);
  if (sized) {
    QueueNotice(window->system_window, SYSMSG_SIZED);
    QueuePaint(window);
  }
  return 0;
}

// The minimum is clamped to the global range and passed to the back end. If the current size
// already meets it, nothing else happens; otherwise only the SET_WIDTH and SET_HEIGHT bits are
// passed, so the position is kept.
int WindowSetMinSize(_WINDOW* window, int width, int height) {
  if (!window || window->type == WINDOW_TYPE_DESKTOP) return -1;
  WindowExtra* extra = Extra(window);
  extra->min_width = std::clamp(width, kWindowMinSize, kWindowMaxSize);
  extra->min_height = std::clamp(height, kWindowMinSize, kWindowMaxSize);
  ThreadBackend()->SetMinSize(window->system_window, extra->min_width, extra->min_height);
  if (window->width >= extra->min_width && window->height >= extra->min_height) return 0;
  // Grown upwards from its bottom edge, as any other size change.
  return WindowSetZSize(window, WSIZE_SET_WIDTH | WSIZE_SET_HEIGHT, 0, 0, std::max(window->width, extra->min_width),
                        std::max(window->height, extra->min_height), 0);
}

// With a null window the desktop is reported: x 0, the back end's width and height, and y equal to
// that height; with no back end all four stay 0. Null out pointers are skipped, and the result is
// always 0.
int WindowGetSize(_WINDOW* window, int* x, int* y, int* width, int* height) {
  int values[4] = {0, 0, 0, 0};
  if (window) {
    values[0] = window->x;
    values[1] = window->y;
    values[2] = window->width;
    values[3] = window->height;
  } else if (Backend* backend = ThreadBackend()) {
    backend->DesktopSize(&values[2], &values[3]);
    values[1] = values[3];
  }
  if (x) *x = values[0];
  if (y) *y = values[1];
  if (width) *width = values[2];
  if (height) *height = values[3];
  return 0;
}

int WindowSetActive(_WINDOW* window) {
  if (!window || !window->system_window) return 0;
  Backend* backend = ThreadBackend();
  // A window whose parent is the desktop is only focused; any other window is raised first.
  if (!window->parent || window->parent->type != WINDOW_TYPE_DESKTOP) backend->Stack(window->system_window, Stacking::Top);
  backend->Focus(window->system_window, true);
  return 0;
}

// The bits are read in groups: the 0xF0000 group chooses a stacking action, then focus, capture,
// minimise and show each have a pair of bits, where the bit tested first wins if both are set. The
// mode passed in is returned unchanged.
uint32_t WindowSetMode(_WINDOW* window, uint32_t mode) {
  if (!window || !window->system_window) return mode;
  Backend* backend = ThreadBackend();
  void* system = window->system_window;
  // Restacks from the stored bits: Topmost only when topmost is set without bottommost, otherwise
  // Top.
  auto reapply = [&] {
    const bool topmost = (window->mode & WMODE_TOPMOST) && !(window->mode & WMODE_BOTTOMMOST);
    backend->Stack(system, topmost ? Stacking::Topmost : Stacking::Top);
  };
  switch (mode & 0xF0000) {
    case 0x10000: reapply(); break;
    case 0x20000:
    case 0xE0000:
      window->mode &= ~(WMODE_TOPMOST | WMODE_BOTTOMMOST);
      backend->Stack(system, Stacking::Bottom);
      break;
    case 0x40000:
    case 0x50000:
    case 0x60000:
      window->mode = (window->mode | WMODE_TOPMOST) & ~WMODE_BOTTOMMOST;
      backend->Stack(system, Stacking::Topmost);
      break;
    case 0x80000:
    case 0x90000:
    case 0xA0000:
      window->mode = (window->mode | WMODE_BOTTOMMOST) & ~WMODE_TOPMOST;
      backend->Stack(system, Stacking::Bottom);
      break;
    case 0xC0000:
      window->mode &= ~(WMODE_TOPMOST | WMODE_BOTTOMMOST);
      backend->Stack(system, Stacking::NotTopmost);
      break;
    case 0xD0000:
      window->mode &= ~(WMODE_TOPMOST | WMODE_BOTTOMMOST);
      reapply();
      break;
    default: break;
  }
  if (mode & 0x200000) backend->Focus(system, false);
  else if (mode & 0x100000) backend->Focus(system, true);
  if (mode & 0x800000) backend->Capture(system, false);
  else if (mode & 0x400000) backend->Capture(system, true);
  if (mode & 0x8000000) backend->Minimise(system, false);
  else if (mode & 0x4000000) backend->Minimise(system, true);
  if (mode & 0x1000000) {
    backend->Show(system, true);
    // A paint is queued only if none is pending, so a window shown twice gets one paint.
    if (!Extra(window)->paint_queued) QueuePaint(window);
    MarkDrawn(window);
  } else if (mode & 0x2000000) {
    backend->Show(system, false);
  }
  return mode;
}

// Geometry tags become WindowSetZSize flags by their offset from WM_TAG_X: the offset modulo 4
// picks x, y, width or height, and the bit is shifted four places higher for tags at or after
// WM_TAG_ADD_X. An offset of 2 before WM_TAG_ADD_X gives which 2 and bit 0x4.
int WindowSetModeTagsList(_WINDOW* window, TagItem* tags) {
  if (!window) return -1;
  uint32_t size_flags = 0;
  int geometry[4] = {0, 0, 0, 0};
  uint32_t mode = 0;
  TagListWalk(tags, [&](uintptr_t tag, uintptr_t value) {
    const int v = static_cast<int>(value);
    if (tag >= WM_TAG_X && tag <= WM_TAG_ADD_HEIGHT) {
      const int which = static_cast<int>((tag - WM_TAG_X) % 4);
      size_flags |= (tag < WM_TAG_ADD_X ? 1u : 0x10u) << which;
      geometry[which] = v;
      return;
    }
    switch (tag) {
      case WM_TAG_STACK: mode |= v ? 0x10000 : 0x20000; break;
      case WM_TAG_SHOW: mode |= v ? 0x1000000 : 0x2000000; break;
      case WM_TAG_FOCUS: mode |= v ? 0x100000 : 0x200000; break;
      case WM_TAG_CAPTURE: mode |= v ? 0x400000 : 0x800000; break;
      default: break;
    }
  });
  int result = 0;
  // Only the resize result is returned; WindowSetMode's return value is not used.
  if (size_flags) result = WindowSetZSize(window, size_flags, geometry[0], geometry[1], geometry[2], geometry[3], 0);
  if (mode) WindowSetMode(window, mode);
  return result;
}

// The message carries the window and its current size; when the send fails it is deleted and null
// is returned, otherwise the sent message is returned.
_MESSAGE* WindowSendPaintMsg(_WINDOW* window) {
  _PORT* port = PortFind(nullptr);
  if (!window || !port) return nullptr;
  _MESSAGE* message = MsgCreate(MSG_REPAINT, 0, 0, 0, 0);
  if (!message) return nullptr;
  message->object = reinterpret_cast<intptr_t>(window);
  message->extra[0] = window->width;
  message->extra[1] = window->height;
  if (!MsgSend(port, message)) {
    MsgDelete(message);
    return nullptr;
  }
  return message;
}

int WindowSetTitle(_WINDOW* window, const char* text) {
  if (!window) return 1;
  // A null text keeps the stored title but still applies it to the title gadget again; the result
  // is TitleSet's.
  if (text) Extra(window)->title = text;
  if (window->system_window && text) ThreadBackend()->SetTitle(window->system_window, text);
  return TitleSet(window, Extra(window)->title.c_str());
}

int WindowIconSet(void*) { return 0; }

// The shape is stored even without a system window; the previous shape is returned.
uint32_t MousePointerSet(_WINDOW* window, uint32_t shape) {
  if (!window) return 0;
  const uint32_t previous = window->pointer_shape;
  window->pointer_shape = shape;
  if (window->system_window) ThreadBackend()->SetPointer(window->system_window, shape);
  return previous;
}

int MousePointerMove(_WINDOW* window, int x, int y) {
  Backend* backend = ThreadBackend();
  if (!backend) return -1;
  if (!window) return backend->WarpPointer(nullptr, x, y);
  // For a window, y is flipped from bottom-origin into top-origin: height 200 and y 0 give 199.
  // With no window, x and y are passed on unchanged.
  return backend->WarpPointer(window->system_window, x, window->height - 1 - y);
}
