// A task's text console. Every line printed also goes to the process's standard error,
// prefixed with the name of the calling thread's task port, so that a task's diagnostics can
// be read without its window.
#pragma once

int Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
