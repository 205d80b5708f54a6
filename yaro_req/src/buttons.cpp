// Push buttons and the message sorting the requesters' loops share.
#include "req_internal.h"

namespace yaro::req {

_GADGET* PushButton(_WINDOW* window, uint32_t id, const char* text, int x, int y, int width, int height) {
  return GadgetCreate(window, nullptr, GA_ID, id, GA_TEXT, text, GA_X, x, GA_Y, y, GA_WIDTH, width, GA_HEIGHT, height,
                      GA_FLAGS, GFLAG_ACTIVE | GadgetLockMode(6) | GadgetReleaseMode(7), GA_REPORT,
                      GMASK_INSIDE | GEV_LEFT_DOWN, GA_REPORT_LOCKED, GEV_LEFT_UP, GA_SELECT,
                      GMASK_INSIDE | GEV_LEFT_DOWN, GA_UNSELECT, GEV_LEFT_UP);
}

bool ReleasedOn(const _MESSAGE* event) {
  const auto* gadget = reinterpret_cast<const _GADGET*>(event->cart_list);
  return (event->command & GEV_LEFT_UP) && gadget && (gadget->state & GSTATE_INSIDE);
}

_WINDOW* EventWindow(const _MESSAGE* message) {
  if (!(message->code & MSGC_WINDOW_EVENT) || (message->code & MSGC_REPLIED)) return nullptr;
  auto* window = reinterpret_cast<_WINDOW*>(message->object);
  return window && FindHWndWindowH(window) ? window : nullptr;
}

_GADGET* EventGadget(_WINDOW* window, const _MESSAGE* event) {
  if (event->code != MSG_GADGET) return nullptr;
  auto* gadget = reinterpret_cast<_GADGET*>(event->cart_list);
  return GadgetValid(window, gadget) ? gadget : nullptr;
}

void PassOn(_MESSAGE* message) {
  if (_WINDOW* window = EventWindow(message)) {
    const uint32_t code = message->code & (MSGC_CODE_MASK | MSGC_WINDOW_EVENT);
    WindowProc proc = window->message_proc ? window->message_proc : window->second_proc;
    if (code == MSG_REPAINT && !proc) {
      // A window without a procedure is repainted as the task would.
      if (MsgProcTaskDefault(message) & kAnswered) return;
    } else if (proc && (code == MSG_REPAINT || code == MSG_ACTIVATION)) {
      if (proc(window, message) & kAnswered) return;
    }
    MsgReply(nullptr, message);
    return;
  }
  if (message->code & MSGC_REPLIED) {
    // A reply to a message sent without waiting is the task's to take.
    if (!(MsgProcTaskDefault(message) & kAnswered)) MsgDelete(message);
    return;
  }
  if (!(MsgProcTaskDefault(message) & kAnswered)) MsgReply(nullptr, message);
}

}  // namespace yaro::req
