// The supervisor's window: its console, its title while it works, and hiding it.
#include <cstdio>

#include "supervisor/core/supervisor.h"
#include "supervisor/core/window.h"
#include "tasklib/task.h"
#include "yaro_nt.h"

namespace {

constexpr int kWidth = 560, kHeight = 300;
constexpr uint32_t kHidden = 0x2000000;
char g_title[64];

}  // namespace

void SupervisorWindowOpen() {
  std::snprintf(g_title, sizeof g_title, "Supervisor - Marvane V%d.%d", kVersionMajor, kVersionMinor);
  _WINDOW* window = WindowCreate(OWNER_TASK, nullptr, WA_X, 20, WA_Y, 20, WA_WIDTH, kWidth, WA_HEIGHT, kHeight,
                                 WA_MODE, WindowKind(WKIND_FRAME), WA_IMAGE, 1, WA_BORDER, 0, WA_TITLE_TEXT, g_title,
                                 WA_MINIMISE, 0, WA_CONSOLE, 0);
  if (!window) return;
  TaskMainWindowSet(window);
  WindowSendPaintMsg(window);
}

void SupervisorWindowTitle(const char* text) {
  if (_WINDOW* window = TaskMainWindow()) WindowSetTitle(window, text ? text : g_title);
}

void SupervisorWindowHide() {
  if (_WINDOW* window = TaskMainWindow()) WindowSetMode(window, kHidden);
}
