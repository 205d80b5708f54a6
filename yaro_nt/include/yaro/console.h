// A task's text console. Every line printed also goes to the process's standard error,
// prefixed with the name of the calling thread's task port, so that a task's diagnostics can
// be read without its window.
#pragma once

// Formats the text and writes each completed line, in one write, to standard error (and to the
// console window when there is one); an unfinished line waits, per thread, for its end. Always 0.
int Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The environment variable that asks for a time stamp on every console line, set by whoever
// writes a station's lines to a log file (a terminal or the journal stamps lines itself).
#define YARO_CONSOLE_TIMES_ENV "YARO_CONSOLE_TIMES"
// The environment variable that asks for the tasks' debug lines (any value but "" or "0").
#define YARO_DEBUG_ENV "YARO_DEBUG"

// Writes the start of a console line into text (at most size bytes, zero-terminated): the
// station clock's local time "YYYY-MM-DD HH:MM:SS.mmm " when YARO_CONSOLE_TIMES is set to
// anything but "" or "0", else an empty text. Returns the length written, 0 when no stamp is
// wanted or size is too small for one.
int ConsoleLineStamp(char* text, int size);

// 1 when debug lines are asked for (YARO_DEBUG set to anything but "" or "0"), else 0.
int ConsoleDebugWanted(void);
