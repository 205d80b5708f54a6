// A task's text console. Every line printed also goes to the process's standard error,
// prefixed with the name of the calling thread's task port, so that a task's diagnostics can
// be read without its window.
#pragma once

// Formats the text and writes each completed line, in one write, to standard error (and to the
// console window when there is one); an unfinished line waits, per thread, for its end. Always 0.
int Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
