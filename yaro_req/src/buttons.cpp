// Push buttons and the message sorting the requesters' loops share.
#include "req_internal.h"

#include <algorithm>

#include "yaro/image.h"

namespace yaro::req {

// Makes a button that reports a left press inside it and a left release while it holds the lock.
// It is drawn selected from that press until the release. Callers use ReleasedOn to tell a
// finished click from a press.
_GADGET* PushButton(_WINDOW* window, uint32_t id, const char* text, int x, int y, int width, int height) {
  return GadgetCreate(window, nullptr, GA_ID, id, GA_TEXT, text, GA_X, x, GA_Y, y, GA_WIDTH, width, GA_HEIGHT, height,
                      GA_FLAGS, GFLAG_ACTIVE | GadgetLockMode(6) | GadgetReleaseMode(7), GA_REPORT,
                      GMASK_INSIDE | GEV_LEFT_DOWN, GA_REPORT_LOCKED, GEV_LEFT_UP, GA_SELECT,
                      GMASK_INSIDE | GEV_LEFT_DOWN, GA_UNSELECT, GEV_LEFT_UP);
}

// Makes a text field 19 pixels high that edits the caller's buffer in place, up to capacity
// characters. Its width is passed as the negative value −x − right_margin, with GPLACE_GROW_WIDTH
// shifted into the second byte of the flags.
_GADGET* WideTextField(_WINDOW* window, uint32_t id, int x, int y, int right_margin, char* buffer, int capacity) {
  constexpr int kHeight = 19;
  return GadgetCreate(window, nullptr, GA_ID, id, GA_X, x, GA_Y, y, GA_WIDTH, -x - right_margin, GA_HEIGHT, kHeight,
                      GA_KIND, GKIND_TEXT, GA_FLAGS,
                      GFLAG_ACTIVE | GadgetLockMode(6) | GadgetReleaseMode(2) | GPLACE_GROW_WIDTH << 8, GT_CAPACITY,
                      capacity, GT_TEXT_BUFFER, buffer);
}

// True only for a left release whose gadget still has the pointer inside it. A press dragged off a
// button and released elsewhere is therefore no click.
bool ReleasedOn(const _MESSAGE* event) {
  const auto* gadget = reinterpret_cast<const _GADGET*>(event->cart_list);
  return (event->command & GEV_LEFT_UP) && gadget && (gadget->state & GSTATE_INSIDE);
}

// Yields a window only for a window event not yet replied to, and only while FindHWndWindowH still
// finds that window. A message for a window already deleted gives null.
_WINDOW* EventWindow(const _MESSAGE* message) {
  if (!(message->code & MSGC_WINDOW_EVENT) || (message->code & MSGC_REPLIED)) return nullptr;
  auto* window = reinterpret_cast<_WINDOW*>(message->object);
  return window && FindHWndWindowH(window) ? window : nullptr;
}

// Null unless the message is MSG_GADGET and GadgetValid accepts its gadget for this window.
_GADGET* EventGadget(_WINDOW* window, const _MESSAGE* event) {
  if (event->code != MSG_GADGET) return nullptr;
  auto* gadget = reinterpret_cast<_GADGET*>(event->cart_list);
  return GadgetValid(window, gadget) ? gadget : nullptr;
}

// Serves a message that is not for the requester's own window. For a live window, repaint and
// activation go to its message_proc, or else to second_proc. A repaint for a window with neither
// goes to MsgProcTaskDefault. Whatever stays unanswered is replied to here. A reply goes to the
// task and is deleted if not taken. Any other message goes to the task and is replied to if not
// answered.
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

// While a requester is open, mouse-button presses and key-downs aimed at other live windows are
// refused with a beep and a reply. This includes gadget events carrying a left-down or key-down.
// Everything else goes on through PassOn, so other windows still repaint.
void ServeElsewhere(_MESSAGE* message) {
  const bool press = message->code == MSG_MOUSE && (message->command == MOUSE_LEFT_DOWN ||
                                                    message->command == MOUSE_MIDDLE_DOWN ||
                                                    message->command == MOUSE_RIGHT_DOWN);
  const bool key = (message->code == MSG_KEY && message->command == KEY_DOWN) ||
                   (message->code == MSG_GADGET && (message->command & (GEV_LEFT_DOWN | GEV_KEY_DOWN)));
  if (EventWindow(message) && (press || key)) {
    WindowBeep(800, 100);
    MsgReply(nullptr, message);
    return;
  }
  PassOn(message);
}

bool IsCloseRequest(const _MESSAGE* message, const _WINDOW* window) {
  return message->code == MSG_SYSTEM && message->command == SYSMSG_CLOSE &&
         reinterpret_cast<const _WINDOW*>(message->object) == window;
}

// Serves one message of a requester loop and returns REQS_CANCELLED for a close request on its
// window, otherwise the handler's outcome or kStillAsking. The gadget and repaint handlers in
// events are called without a check, so they must be set. The key handler may be null. A message
// for any other window goes to ServeElsewhere.
int ServeRequester(_WINDOW* own, _MESSAGE* message, const RequesterEvents& events, void* dialog) {
  if (IsCloseRequest(message, own)) {
    MsgReply(nullptr, message);
    return REQS_CANCELLED;
  }
  if (EventWindow(message) != own) {
    ServeElsewhere(message);
    return kStillAsking;
  }
  int outcome = kStillAsking;
  switch (message->code) {
    case MSG_MOUSE:
      MousePointerSet(own, 0);
      if (message->command == MOUSE_LEFT_DOWN) WindowSetActive(own);
      break;
    case MSG_GADGET: outcome = events.gadget(dialog, message); break;
    case MSG_KEY:
      if (events.key) outcome = events.key(dialog, message);
      break;
    case MSG_REPAINT: events.repaint(dialog); break;
    default: break;
  }
  // Only a message not already marked MSGC_REPLIED is replied to here, so no message gets a second
  // reply.
  if (!(message->code & MSGC_REPLIED)) MsgReply(nullptr, message);
  return outcome;
}

// Fills the window with kFace and prints labels up to the first one with null text. A null array
// prints none. The drawing state saved from window->image is then restored. The "SDIR" button's
// selected state is set from directories_pressed, and all gadgets are redrawn over the face.
void PaintFace(_WINDOW* window, const FaceLabel* labels, bool directories_pressed) {
  const ImageState saved = window->image;
  ImgSetFrontMix(window, MIX_COPY);
  ImgSetBackMix(window, BACKMIX_TRANSPARENT);
  ImgSetPen(window, 1, kFace);
  ImgDrawRectFill(window, 0, 0, window->width, window->height);
  ImgSetFont(window, 1);
  ImgSetMode(window, IMG_TEXT_COLOUR, PaletteColour(3));
  for (const FaceLabel* label = labels; label && label->text; ++label) ImgPrintXY(window, label->x, label->y, label->text, -1);
  window->image = saved;
  if (_GADGET* dirs = GadgetFind(window, GadgetCode("SDIR")))
    dirs->state = directories_pressed ? dirs->state | GSTATE_SELECTED : dirs->state & ~GSTATE_SELECTED;
  GadgetWindowDraw(window, 0, 0);
}

// Ok sits margin pixels from the left. Cancel gets x = −60 − margin and the GPLACE_FROM_RIGHT
// flag.
void OkCancelButtons(_WINDOW* window, const char* ok_text, int margin, int y) {
  constexpr int kWidth = 60, kHeight = 19;
  PushButton(window, GadgetCode("R_OK"), ok_text, margin, y, kWidth, kHeight);
  if (_GADGET* cancel = PushButton(window, GadgetCode("R_NO"), "Cancel", -kWidth - margin, y, kWidth, kHeight))
    cancel->flags |= GPLACE_FROM_RIGHT << 8;
}

// Copies at most size − 1 characters and always ends them with a null byte; a null target or size
// 0 writes nothing. For example, size 4 with "hello" gives "hel". memmove allows source and target
// to overlap.
void CopyBounded(char* to, size_t size, std::string_view from) {
  if (!to || size == 0) return;
  const size_t length = std::min(from.size(), size - 1);
  std::memmove(to, from.data(), length);
  to[length] = '\0';
}

// A view up to the first null byte or limit characters, whichever comes first; a null text gives
// an empty view.
std::string_view Bounded(const char* text, size_t limit) { return text ? std::string_view(text, strnlen(text, limit)) : ""; }

}  // namespace yaro::req
