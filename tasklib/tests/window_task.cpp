// A task with a main window for the loop's window tests: it queues window events for itself
// (headless), enters the task loop, and on its stop prints what the loop did with them.
#include <cstdio>
#include <cstdlib>

#include "tasklib/request.h"
#include "tasklib/task.h"
#include "yaro_nt.h"

namespace {

int g_keys = 0;
_WINDOW* g_window = nullptr;

void Post(uint32_t message, int x, int y, uintptr_t keys, uint32_t virtual_key = 0);

// Takes the key, and then double-clicks the close gadget (queued after what the earlier
// messages caused); everything else is left to the loop's common handling.
intptr_t KeyProc(_WINDOW* window, _MESSAGE* message) {
  if (message->code != MSG_KEY) return 0;
  ++g_keys;
  auto* close = static_cast<_GADGET*>(window->close_gadget);
  const int x = static_cast<int>(GadgetCoords(close, 0)) + 4, y = static_cast<int>(GadgetCoords(close, 1)) + 4;
  Post(SYSMSG_LBUTTONDBLCLK, x, y, SYSKEYS_LBUTTON);
  Post(SYSMSG_LBUTTONUP, x, y, 0);
  return WPROC_HANDLED;
}

void Report(void*) {
  std::printf("pixel=%06lx minimised=%d keys=%d\n", ImgGetPixel(g_window, 150, 100),
              (g_window->mode & WMODE_MINIMISED) ? 1 : 0, g_keys);
  std::fflush(stdout);
}

void Post(uint32_t message, int x, int y, uintptr_t keys, uint32_t virtual_key) {
  SystemEvent event{};
  event.system_window = g_window->system_window;
  event.message = message;
  event.x = x;
  event.y = g_window->height - 1 - y;
  event.wparam = keys;
  event.virtual_key = virtual_key;
  WindowPostSystemEvent(&event);
}

}  // namespace

int main() {
  setenv("YARO_WINDOWS", "headless", 1);
  if (!PortCreate(0, 0, "Window Loop Task")) return 2;
  g_window = WindowCreate(OWNER_TASK, nullptr, WA_WIDTH, 300, WA_HEIGHT, 200, WA_IMAGE, 1, WA_BORDER, 0,
                          WA_TITLE_TEXT, "Window Loop Task", WA_CLOSE, 0, WA_PROC, KeyProc);
  if (!g_window) return 3;
  TaskMainWindowSet(g_window);
  TaskStopHookSet(Report, nullptr, 0);

  // A repaint clears what was drawn.
  ImgSetPen(g_window, 1, RgbColour(255, 0, 0));
  ImgDrawRectFill(g_window, 0, 0, 300, 200);
  WindowSendPaintMsg(g_window);
  // Window control command 3 minimises the main window.
  _MESSAGE* control = MsgCreate(MSG_WINDOW_CONTROL, 0, 0, 0, 0);
  control->command = WINDOW_CONTROL_MODE;
  control->argument[2] = 0x4000000;
  MsgSend(PortFind(nullptr), control);
  // A key for the window's procedure.
  Post(SYSMSG_KEYDOWN, 100, 100, 0, 'K');
  const TaskLoopSetup loop{nullptr, nullptr, REQ_UNKNOWN_TASK};
  TaskLoop(&loop);
}
