// The text requester: a prompt as the window's title, an optional one-line text field, and
// "Ok" and "Cancel" buttons.
#include <algorithm>
#include <cstring>

#include "req_internal.h"
#include "yaro/image.h"
#include "yaro/memory.h"

// Runs a modal text requester that shows a prompt as a window title, two push buttons and, when
// the request has a nonzero limit, a one-line field editing the dialog's copy of the text.
// ReqOpenGetString copies the caller's ReqString into a task-owned block, makes the window and its
// gadgets and paints it. ReqProcGetString then waits on the task's port and hands each message to
// Serve, which returns a final outcome or kStillAsking, until an outcome arrives. ReqGetString
// runs open, loop and close in that order and copies the edited text back unless the dialog was
// cancelled. ReqGetSimpleString wraps it for a plain buffer.
struct ReqStringDialog {
  ReqString request;  // the requester's own copy; the window and its gadgets belong to it
};

namespace {

using yaro::req::kAnswered;
constexpr int kWidth = 300, kHeight = 100;
// The field's buffer holds 80 bytes, so at most 79 characters plus the NUL; 40 characters are
// visible at a time.
constexpr int kFieldCapacity = 80, kFieldVisible = 40;
constexpr uint32_t kOkId = GadgetCode("R_OK"), kCancelId = GadgetCode("R_NO"), kTextId = GadgetCode("R_TX");
// The edit counts as ended by a key only when both bits are set in the field procedure's result,
// hence the equality test rather than a nonzero test.
constexpr intptr_t kEditEndedByKey = 0x10000 | 0x800000;
// Serve and GadgetEvent return this while the dialog goes on; ReqProcGetString keeps looping until
// they return anything else.
constexpr int kStillAsking = -1;

// Copies up to size − 1 characters, stopping early at a NUL found by strnlen, and always
// terminates; for example, size 4 and "hello" give "hel". memmove allows the source and
// destination to overlap. Every caller here passes a positive size.
void CopyText(char* to, const char* from, size_t size) {
  const size_t length = strnlen(from, size - 1);
  std::memmove(to, from, length);
  to[length] = '\0';
}

void Paint(_WINDOW* window) {
  // The image state is saved and restored so that the copy mix and the grey pen set for the fill
  // do not carry over into the gadget drawing that follows.
  const ImageState saved = window->image;
  ImgSetFrontMix(window, MIX_COPY);
  ImgSetPen(window, 1, yaro::req::kFace);
  ImgDrawRectFill(window, 0, 0, window->width, window->height);
  window->image = saved;
  GadgetWindowDraw(window, 0, 0);
}

// A gadget event of the requester window: the result, or kStillAsking.
int GadgetEvent(_WINDOW* window, _MESSAGE* message) {
  // Events naming a gadget that is not in this window change nothing.
  _GADGET* gadget = yaro::req::EventGadget(window, message);
  if (!gadget) return kStillAsking;
  if (gadget->id == kOkId || gadget->id == kCancelId) {
    // The button is redrawn on every event, so the press and the release both show; only a release
    // over the button ends the dialog.
    GadgetDraw(gadget, GDRAW_DEFAULT, 0);
    if (yaro::req::ReleasedOn(message)) return gadget->id == kOkId ? REQS_OK : REQS_CANCELLED;
    return kStillAsking;
  }
  if (gadget->id == kTextId) {
    const intptr_t result = GadgetDefProcText(gadget, message);
    // Other field results, such as ordinary keystrokes, leave the dialog open.
    return (result & kEditEndedByKey) == kEditEndedByKey ? REQS_KEY : kStillAsking;
  }
  GadgetDefaultProc(nullptr, message);
  return kStillAsking;
}

// One message of the loop: the result, or kStillAsking.
int Serve(ReqStringDialog* dialog, _MESSAGE* message) {
  _WINDOW* own = dialog->request.window;
  // Messages that are not window events of the task's windows are handed on unchanged, and the
  // dialog goes on.
  _WINDOW* window = yaro::req::EventWindow(message);
  if (!window) {
    yaro::req::PassOn(message);
    return kStillAsking;
  }
  // A window procedure gets the first look. A result with the kAnswered bit means that it replied
  // itself, and any other nonzero result means it handled the message and Serve replies. Zero
  // falls through to the switch.
  if (WindowProc proc = window->message_proc ? window->message_proc : window->second_proc) {
    const intptr_t result = proc(window, message);
    if (result & kAnswered) return kStillAsking;
    if (result) {
      MsgReply(nullptr, message);
      return kStillAsking;
    }
  }
  int outcome = kStillAsking;
  switch (message->code) {
    case MSG_MOUSE:
      if (window == own) {
        MousePointerSet(window, 0);
        // Only a left press activates the requester, so moves over it reset the pointer without
        // changing the focus.
        if (message->command == MOUSE_LEFT_DOWN) WindowSetActive(window);
      }
      break;
    case MSG_GADGET:
      if (window == own) outcome = GadgetEvent(window, message);
      else if (_GADGET* gadget = yaro::req::EventGadget(window, message)) GadgetDefProcSys(gadget, message);
      break;
    case MSG_REPAINT:
      // A repaint of another task window activates the requester instead of painting that window.
      if (window == own) Paint(window);
      else WindowSetActive(own);
      break;
    default:
      // PassOn answers or forwards the message itself, so it must not reach the MsgReply below.
      yaro::req::PassOn(message);
      return kStillAsking;
  }
  // Each case of the switch reaches this reply once, so every handled message is answered exactly
  // once.
  MsgReply(nullptr, message);
  return outcome;
}

}  // namespace

ReqStringDialog* ReqOpenGetString(const ReqString* request) {
  if (!request) return nullptr;
  // The dialog's memory is cleared, and it becomes the owner of the window created below.
  auto* dialog = static_cast<ReqStringDialog*>(MemAlloc(OWNER_TASK, 0, sizeof(ReqStringDialog), MEMF_LOCAL | MEMF_CLEAR));
  if (!dialog) return nullptr;
  dialog->request = *request;
  ReqString& copy = dialog->request;
  // The caller's strings may lack terminators, so the last byte of each is forced to NUL before
  // any is read.
  copy.prompt[sizeof copy.prompt - 1] = '\0';
  copy.text[sizeof copy.text - 1] = '\0';
  copy.text[kFieldCapacity - 1] = '\0';  // the field edits at most 79 characters of it
  // A topmost frame window, placed at the caller's position and sized 300 × 100, uses the prompt
  // as its title.
  _WINDOW* window = WindowCreate(dialog, nullptr, WA_PARENT, copy.parent, WA_MODE, WindowKind(WKIND_FRAME) | WMODE_TOPMOST,
                                 WA_X, copy.x, WA_Y, copy.y, WA_WIDTH, kWidth, WA_HEIGHT, kHeight, WA_IMAGE, 1, WA_BORDER,
                                 0, WA_TITLE_TEXT, copy.prompt);
  if (!window) {
    // Without a window nothing else is made, so freeing the block leaves nothing behind.
    MemFree(dialog);
    return nullptr;
  }
  copy.window = window;
  yaro::req::PushButton(window, kOkId, "Ok", 25, 10, 50, 19);
  yaro::req::PushButton(window, kCancelId, "Cancel", 110, 10, 50, 19);
  // A zero limit means no field at all: the dialog then only asks Ok or Cancel, and ReqGetString
  // copies nothing back.
  if (copy.limit)
    GadgetCreate(window, nullptr, GA_ID, kTextId, GA_X, 15, GA_Y, 35, GA_WIDTH, 270, GA_HEIGHT, 19, GA_KIND, GKIND_TEXT,
                 GT_CAPACITY, kFieldCapacity, GT_TEXT_BUFFER, copy.text, GT_VISIBLE, kFieldVisible, GT_OPTIONS,
                 TEXTO_SELECT_ALL);
  Paint(window);
  return dialog;
}

int ReqProcGetString(ReqStringDialog* dialog) {
  // The loop serves the calling task's own port; with no dialog or no port the answer is Cancel
  // without waiting.
  _PORT* port = PortFind(nullptr);
  if (!dialog || !port) return REQS_CANCELLED;
  for (;;) {
    _MESSAGE* message = MsgWait(port, 0, nullptr);
    // A failed wait ends the dialog as cancelled.
    if (!message) return REQS_CANCELLED;
    const int outcome = Serve(dialog, message);
    if (outcome != kStillAsking) return outcome;
  }
}

int ReqCloseGetString(ReqStringDialog* dialog) {
  if (!dialog) return 0;
  MemFree(dialog);  // the window goes with its owner
  return 0;
}

int ReqGetString(ReqString* request) {
  ReqStringDialog* dialog = ReqOpenGetString(request);
  // When the dialog cannot be opened, the request is left untouched and the result is Cancel.
  if (!dialog) return REQS_CANCELLED;
  const int result = ReqProcGetString(dialog);
  // The field edited the dialog's copy, so the caller's text changes only on a confirmed answer
  // with a field present.
  if (result != REQS_CANCELLED && request->limit) CopyText(request->text, dialog->request.text, sizeof request->text);
  ReqCloseGetString(dialog);
  return result;
}

int ReqGetSimpleString(char* buffer, int size, const char* prompt) {
  // The request starts zeroed, so any field that is not set below is zero.
  ReqString request{};
  request.x = 30;
  request.y = 100;
  _WINDOW* desktop = WindowCreate(OWNER_TASK, nullptr, WA_DESKTOP, 1);
  request.parent = desktop;
  CopyText(request.prompt, prompt ? prompt : "", 255);
  // A null buffer or a negative size gives a zero limit, so no field is made and the buffer is
  // never touched.
  const int limit = buffer ? std::max(size, 0) : 0;
  // The initial text is copied within both the caller's size and the request's buffer; for
  // example, size 10 copies at most 9 characters.
  if (limit > 0) CopyText(request.text, buffer, std::min<size_t>(static_cast<size_t>(limit), sizeof request.text));
  request.limit = limit;
  const int result = ReqGetString(&request);
  // Copying back is bounded by the caller's size, so a text longer than the buffer is cut, never
  // overflowed.
  if (result != REQS_CANCELLED && limit > 0) CopyText(buffer, request.text, static_cast<size_t>(limit));
  // The desktop window made above as the dialog's parent is deleted after the dialog is closed.
  WindowDelete(desktop);
  return result;
}
