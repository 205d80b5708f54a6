// What the requesters share: push buttons and the part of the modal loops they have in common.
#pragma once
#include <cstring>
#include <string_view>

#include "yaro/gadget.h"
#include "yaro/req.h"

namespace yaro::req {

constexpr intptr_t kAnswered = WPROC_ANSWERED;
constexpr uint32_t kFace = 0x80000012;  // palette light grey
// The file and entry-list requesters' windows are never made smaller than this.
constexpr int kMinWidth = 300, kMinHeight = 250;

// A push button: selected while pressed, reporting the press and the release.
_GADGET* PushButton(_WINDOW* window, uint32_t id, const char* text, int x, int y, int width, int height);
// A one-line text field from x to the window's right edge less right_margin, editing the
// buffer (capacity bytes); it follows the window's width.
_GADGET* WideTextField(_WINDOW* window, uint32_t id, int x, int y, int right_margin, char* buffer, int capacity);
// Whether the gadget event is the left button released over its gadget.
bool ReleasedOn(const _MESSAGE* event);
// The gadget an event of the window names, or null when it is not one of the window's.
_GADGET* EventGadget(_WINDOW* window, const _MESSAGE* event);
// Whether the message is a window event of one of the task's windows.
_WINDOW* EventWindow(const _MESSAGE* message);
// Hands a message the dialog does not handle to the task, or answers it: repaints and
// activations of the task's windows go to their procedures (other events of those windows
// are answered without action), everything else to MsgProcTaskDefault.
void PassOn(_MESSAGE* message);
// A message while a requester window is open that is not for that window: a click or a key in
// another window of the task is answered with a short beep, everything else is passed on.
void ServeElsewhere(_MESSAGE* message);
// Whether the message is the window system asking to close the window.
bool IsCloseRequest(const _MESSAGE* message, const _WINDOW* window);

// What a requester does with the events of its own window; each handler returns the outcome
// of the dialog or kStillAsking (key may be null: keys then change nothing).
constexpr int kStillAsking = -1;
struct RequesterEvents {
  int (*gadget)(void* dialog, _MESSAGE* message);
  int (*key)(void* dialog, _MESSAGE* message);
  void (*repaint)(void* dialog);
};
// One message of a requester's loop: a close request for its window cancels; the task's other
// windows stay inert (ServeElsewhere); a press in its window activates it; gadget events, keys
// and repaints go to the handlers. The message is answered. Returns the outcome or kStillAsking.
int ServeRequester(_WINDOW* own, _MESSAGE* message, const RequesterEvents& events, void* dialog);

// Paints the window's face: light grey, with labels (text, x, y; a null text ends the list)
// in black, and sets the "SDIR" toggle's look to pressed or not.
struct FaceLabel {
  const char* text;
  int x, y;
};
void PaintFace(_WINDOW* window, const FaceLabel* labels, bool directories_pressed);
// The "R_OK" button at the bottom left and "R_NO" ("Cancel") at the bottom right, both 60 × 19.
void OkCancelButtons(_WINDOW* window, const char* ok_text, int margin, int y);

// Copies at most size − 1 characters and a NUL (nothing for a null buffer or size 0).
void CopyBounded(char* to, size_t size, std::string_view from);
// The text up to its NUL or the limit; empty for null.
std::string_view Bounded(const char* text, size_t limit);

}  // namespace yaro::req
