// The task loop's part for window messages: the window's own procedure first, then what every
// task does alike (pointer reset, the main window's close gadget, repaints, window control).
#include "window_events.h"

#include "tasklib/request_words.h"
#include "tasklib/task.h"
#include "yaro/gadget.h"
#include "yaro/image.h"
#include "yaro/text_console.h"
#include "yaro/window.h"

namespace {

constexpr uint32_t kWindowBackground = PaletteColour(18);

_WINDOW* g_main_window = nullptr;

// A window event names a window of this process; one that names anything else (another
// task may send any code word) is taken as a plain message.
_WINDOW* EventWindow(const _MESSAGE* message) {
  auto* window = reinterpret_cast<_WINDOW*>(message->object);
  return window && FindHWndWindowH(window) ? window : nullptr;
}

void Repaint(_WINDOW* window) {
  if (!window->image.context) return;
  const ImageState saved = window->image;
  ImgSetFrontMix(window, MIX_COPY);
  ImgSetPen(window, 1, kWindowBackground);
  ImgDrawRectFill(window, 0, 0, window->width, window->height);
  window->image = saved;
  GadgetWindowDraw(window, 0, 0);
  if (PrintfWindow() == window) PrintfHistory();
}

// The standard behaviour of the gadget; the main window's close gadget stops the task.
void GadgetEvent(_WINDOW* window, _MESSAGE* message) {
  auto* gadget = reinterpret_cast<_GADGET*>(message->cart_list);
  if (!GadgetValid(window, gadget)) return;
  // Quick help while the pointer rests on a gadget that has some.
  if ((message->command & GEV_ENTER) && gadget->help) QHelpWindowGadgetShow(gadget, nullptr);
  else if (message->command & (GEV_LEAVE | GEV_LEFT_DOWN | GEV_MIDDLE_DOWN | GEV_RIGHT_DOWN)) QHelpWindowKill();
  const intptr_t result = GadgetDefaultProc(nullptr, message);
  const bool close = gadget->id == GID_EXIT || gadget->id == GID_XIT2;
  if (close && window == g_main_window && (result == 1 || result == 2)) {
    MsgReply(nullptr, message);
    TaskStop();
  }
}

}  // namespace

_WINDOW* TaskMainWindowSet(_WINDOW* window) {
  _WINDOW* previous = g_main_window;
  g_main_window = window;
  return previous;
}

_WINDOW* TaskMainWindow() { return g_main_window && FindHWndWindowH(g_main_window) ? g_main_window : nullptr; }

namespace tasklib {

int WindowMessage(_MESSAGE* message) {
  const uint32_t code = message->code & (uint32_t{MSGC_CODE_MASK} | MSGC_WINDOW_EVENT);
  if (code == MSG_WINDOW_CONTROL) {
    if (message->command == WINDOW_CONTROL_MODE)
      if (_WINDOW* main = TaskMainWindow()) WindowSetMode(main, static_cast<uint32_t>(message->argument[2]));
    message->secondary = 0;
    message->status = 0;
    return TASK_MSG_REPLY;
  }
  if (!(message->code & MSGC_WINDOW_EVENT)) return TASK_MSG_UNHANDLED;
  _WINDOW* window = EventWindow(message);
  if (!window) return TASK_MSG_UNHANDLED;
  if (WindowProc proc = window->message_proc ? window->message_proc : window->second_proc) {
    const intptr_t result = proc(window, message);
    if (result & WPROC_ANSWERED) return TASK_MSG_DONE;
    if (result & (WPROC_HANDLED | WPROC_CLOSED)) return TASK_MSG_REPLY;
  }
  switch (code) {
    case MSG_MOUSE: MousePointerSet(window, 0); break;
    case MSG_GADGET: GadgetEvent(window, message); break;
    case MSG_REPAINT: Repaint(window); break;
    default: break;
  }
  return TASK_MSG_REPLY;
}

}  // namespace tasklib
