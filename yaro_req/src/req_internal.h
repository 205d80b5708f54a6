// What the requesters share: push buttons and the part of the modal loops they have in common.
#pragma once
#include "yaro/gadget.h"
#include "yaro/req.h"

namespace yaro::req {

constexpr intptr_t kAnswered = WPROC_ANSWERED;
constexpr uint32_t kFace = 0x80000012;  // palette light grey

// A push button: selected while pressed, reporting the press and the release.
_GADGET* PushButton(_WINDOW* window, uint32_t id, const char* text, int x, int y, int width, int height);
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

}  // namespace yaro::req
