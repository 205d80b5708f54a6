// Reads arbitrary bytes as MARVANE3.cfg with its start-up script, with stand-ins for what the
// script does (no assign is set, no memory added, no program started): every command is
// parsed, every operand handed on is bounded, and the index sizes stay within what a station
// can allocate.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "supervisor/asc/asc.h"
#include "supervisor/config/config.h"
#include "supervisor/core/supervisor.h"
#include "yaro_nt.h"

namespace {

void Assign(const char* name, const char* path) {
  if (std::strlen(name) >= 255 || std::strlen(path) >= 255 || !*name) std::abort();
}
void Memory(int megabytes) {
  if (megabytes <= 1 || megabytes >= 200) std::abort();
}
void Run(const std::string& program, const char* arguments) {
  if (program.empty() || program.size() >= 255 || !arguments) std::abort();
}

const ScriptActions kStandIns{Assign, Memory, Run};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Supervisor sv;
  GroupListsCreate(sv);
  sv.index_capacity = kCartIndexMin;
  sv.artist_capacity = kArtistIndexMin;
  AscReader reader;
  if (AscOpenText(&reader, std::string_view(reinterpret_cast<const char*>(data), size))) ConfigRead(sv, &reader, &kStandIns);
  GroupListsFree(sv);
  if (sv.index_capacity < kCartIndexMin || sv.index_capacity > kCartIndexMax) std::abort();
  if (sv.artist_capacity < kArtistIndexMin || sv.artist_capacity > kArtistIndexMax) std::abort();
  return 0;
}
