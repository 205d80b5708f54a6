// A second task for the tests: prints "NAME=target" (or "NAME=-") for each assign name given.
#include <cstdio>

#include "yaro_nt.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const _ASSIGN* entry = FileAssignFind(nullptr, argv[i]);
    std::printf("%s=%s\n", argv[i], entry ? entry->target : "-");
  }
  return 0;
}
