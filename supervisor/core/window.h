// The supervisor's window (window.cpp): opened at start-up as the task's main window and
// console; its title shows what the supervisor is busy with.
#pragma once

// Opens the window and makes it the task's main window; without a window the task carries on.
void SupervisorWindowOpen();
void SupervisorWindowTitle(const char* text);  // null: the normal title
void SupervisorWindowHide();
