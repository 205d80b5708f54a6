// Reads arbitrary bytes as MARVANE3.idx into an index of its own (the smallest sizes, so that
// full indexes are met), writes the index file back and reads that again: the second reading
// must give as many carts as the first, and the used part always ends before the last slot.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "supervisor/asc/asc.h"
#include "supervisor/config/config.h"
#include "supervisor/core/supervisor.h"
#include "supervisor/index/index_file.h"
#include "yaro_nt.h"

namespace {

Supervisor& Station() {
  static Supervisor* sv = [] {
    auto* made = new Supervisor;
    GroupListsCreate(*made);
    GroupFindOrCreate(*made, "Music")->flags = GI_RESIDENT | GI_DBASE;
    GroupFindOrCreate(*made, "Files")->flags = GI_RESIDENT | GI_FILE;
    IndexInit(&made->index, kCartIndexMin, kArtistIndexMin);
    return made;
  }();
  return *sv;
}

void Read(Supervisor& sv, std::string_view text) {
  std::fill(sv.index.artists.begin(), sv.index.artists.end(), ArtistEntry{});
  AscReader reader;
  if (!AscOpenText(&reader, text)) return;
  ConfigRead(sv, &reader, nullptr);
  const CartIndex& index = sv.index;
  if (index.used < 0 || index.used > static_cast<int32_t>(index.carts.size()) - 2 || index.carts[index.used].id[0])
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Supervisor& sv = Station();
  // The previous input's carts leave the index and its look-up table, as a new reading finds
  // them at start-up.
  IndexCartsClear(&sv.index);
  Read(sv, std::string_view(reinterpret_cast<const char*>(data), size));
  const int32_t used = sv.index.used;
  const std::string written = IndexFileText(sv.index);
  Read(sv, written);
  if (sv.index.used != used) std::abort();
  return 0;
}
