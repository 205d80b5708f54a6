// The window-control messages the runtime answers for every task: screenshots asked for from
// outside (yaroctl screenshot), so a window can be checked without a person looking.
#include <cstring>
#include <string>

#include "window/backend.h"
#include "yaro/gadget.h"

namespace yaro::win {
namespace {

std::string BufferText(const MsgBuffer& buffer) {
  if (!buffer.pointer || buffer.capacity == 0) return "";
  const auto* text = static_cast<const char*>(buffer.pointer);
  return std::string(text, strnlen(text, buffer.capacity));
}

}  // namespace

_WINDOW* ChosenWindow(const std::string& title) {
  for (_WINDOW* window : ThreadWindows()) {
    if (title.empty() ? !window->parent : Extra(window)->title == title) return window;
  }
  return nullptr;
}

_MESSAGE* ScanWindowControl(_MESSAGE* message) {
  // The window-event bit tells window control (9) from a timer (0x20009).
  if ((message->code & (MSGC_CODE_MASK | MSGC_WINDOW_EVENT)) != MSG_WINDOW_CONTROL) return GadgetScan(message);
  if (message->command != WINDOW_CONTROL_SCREENSHOT || (message->code & MSGC_REPLIED)) return message;
  const std::string path = BufferText(message->buffer[0]);
  _WINDOW* window = path.empty() ? nullptr : ChosenWindow(BufferText(message->buffer[1]));
  message->status = window && WindowScreenshot(window, path.c_str()) == 0 ? 0 : -1;
  message->secondary = 0;
  MsgReply(nullptr, message);
  return nullptr;
}

}  // namespace yaro::win

_WINDOW* WindowFindTitle(const char* title) { return yaro::win::ChosenWindow(title ? title : ""); }
