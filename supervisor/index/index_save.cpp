// The periodic save of MARVANE3.idx. At a large library formatting and writing the file takes
// half a second or more, too long to keep requests waiting: the index is copied between requests
// and the copy is written on a thread of its own, through a temporary file renamed over the old
// one. The supervisor takes in the result on its next tick, and writes the file itself only
// after a save in progress has ended.
#include <chrono>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "supervisor/core/supervisor.h"
#include "supervisor/index/index_file.h"
#include "supervisor/library/cart_text.h"
#include "yaro/console.h"
#include "yaro/list_range.h"

namespace {

// What the thread writes: the used entries in rotation order, the artist slots, and the group
// names as they were when the copy was taken.
struct IndexCopy {
  std::vector<IndexEntry> carts;
  std::vector<ArtistEntry> artists;
  std::unordered_map<const GroupRecord*, std::string> group_names;
};

std::unique_ptr<IndexCopy> CopyOfIndex(const Supervisor& sv) {
  auto copy = std::make_unique<IndexCopy>();
  const CartIndex& index = sv.index;
  copy->carts.assign(index.carts.data(), index.carts.data() + index.used);
  copy->artists.assign(index.artists.begin(), index.artists.end());
  for (const GroupRecord* group : ListRange<const GroupRecord>(sv.groups)) copy->group_names.emplace(group, group->name);
  return copy;
}

int WriteCopy(const IndexCopy& copy) {
  const std::string text = IndexFileTextOf(copy.carts, copy.artists, [&](const GroupRecord* group) {
    const auto found = copy.group_names.find(group);
    return found == copy.group_names.end() ? nullptr : found->second.c_str();
  });
  return FileWriteAtomic("CART_INFO:", "MARVANE3.idx", text);
}

}  // namespace

bool IndexSaving(const Supervisor& sv) { return sv.index_save_job.valid(); }

void IndexSaveCollect(Supervisor& sv, bool wait) {
  std::future<int>& save = sv.index_save_job;
  if (!save.valid()) return;
  if (!wait && save.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  IndexFileWritten(sv, save.get());
}

void IndexSaveStart(Supervisor& sv) {
  IndexSaveCollect(sv, true);
  std::shared_ptr<const IndexCopy> copy;
  IndexRotationsSettle(&sv.index);  // the copy lists the entries in rotation order
  try {
    copy = CopyOfIndex(sv);
  } catch (const std::bad_alloc&) {
    IndexFileWrite(sv);  // no room for a copy: written at once instead
    return;
  }
  Printf("Write  MARVANE3.idx\n");
  sv.index.dirty = false;
  try {
    sv.index_save_job = std::async(std::launch::async, [copy] { return WriteCopy(*copy); });
  } catch (const std::system_error&) {
    IndexFileWritten(sv, WriteCopy(*copy));  // no thread to be had: written here
  }
}
