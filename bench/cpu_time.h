// Processor time for the benchmarks that weigh work against a reference program.
#pragma once
#include <sys/resource.h>

// User and system seconds of every child process this one has waited for.
inline double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
