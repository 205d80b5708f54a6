// The console's window side: Printf hands it every formatted text once a window console is
// set up.
#pragma once
#include <atomic>
#include <string_view>

struct _WINDOW;

namespace yaro {

using ConsoleTextHook = void (*)(std::string_view text);
extern std::atomic<ConsoleTextHook> g_console_text_hook;

// Forgets a console window that is being deleted.
void ConsoleForgetWindow(_WINDOW* window);

}  // namespace yaro
