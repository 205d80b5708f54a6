// Reads arbitrary bytes as station.cfg into a station state of its own, writes the station file
// back and reads that again. Nothing may crash or leak; a start-up script block found there is
// never run; every group the reader keeps has a storage kind.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "supervisor/asc/asc.h"
#include "supervisor/config/config.h"
#include "supervisor/core/supervisor.h"
#include "yaro_nt.h"

namespace {

void ReadInto(Supervisor& sv, std::string_view text) {
  AscReader reader;
  if (AscOpenText(&reader, text)) ConfigRead(sv, &reader, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Supervisor sv;
  GroupListsCreate(sv);
  ReadInto(sv, std::string_view(reinterpret_cast<const char*>(data), size));
  for (const GroupRecord* group : ListRange<const GroupRecord>(sv.groups))
    if (!(group->flags & GI_STORAGE_MASK)) std::abort();
  const std::string written = StationText(sv);
  GroupListsFree(sv);

  GroupListsCreate(sv);
  ReadInto(sv, written);
  StationText(sv);
  GroupListsFree(sv);
  return 0;
}
