// ReScan Length and ReScan ID3 over the carts of a group: each cart is read into the list, the
// entries whose audio is on their resident medium are measured or re-tagged again, and a
// changed cart is saved back where it came from.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "manager/library.h"
#include "manager/session.h"
#include "records.h"
#include "tasklib/request.h"
#include "tasklib/station.h"
#include "yaro/list_range.h"

namespace manager {
namespace {

// One millisecond under 24 hours; a measured length outside 0 to this becomes 0.
constexpr int kLengthMaxMs = 86399999;

std::string Text(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// Identifiers of the group's carts, from the first record of each.
std::vector<std::string> GroupCarts(const std::string& group) {
  std::vector<std::string> ids;
  // Only in-use records marked as a cart's first record count, with the group name compared
  // without case and empty identifiers dropped.
  const uint32_t first = DBI_IN_USE | DBI_FIRST;
  RecordsWalk([&](int32_t, const RecordSummary& s) {
    if ((s.index & first) == first && s.id[0] && strcasecmp(Text(s.group, sizeof s.group).c_str(), group.c_str()) == 0)
      ids.push_back(Text(s.id, sizeof s.id));
  });
  return ids;
}

// Rescans one entry; true when it changed. *present tells whether its audio was found.
bool RescanEntry(CartEntry* entry, Rescan what, const std::string& plugin_folder, bool* present) {
  *present = false;
  const AudioData& audio = *entry->audio;
  const std::string media = Text(audio.resident_media, sizeof audio.resident_media);
  // Information carts and entries without a resident medium are left alone and count as not
  // present.
  if ((entry->flags & CART_INFO) || media.empty()) return false;
  const std::string handler = audio.handler[0] ? Text(audio.handler, sizeof audio.handler) : kDefaultHandlerName;
  const std::string path = AudioSystemPath(handler, media, Text(audio.source, sizeof audio.source));
  if (path.empty()) return false;
  if (what == Rescan::kTags) {
    AudioTags tags;
    // The file is opened only to prove it exists, since the outcome of TagsRead is not checked
    // here.
    FILE* probe = std::fopen(path.c_str(), "rb");
    if (!probe) return false;
    std::fclose(probe);
    *present = true;
    TagsRead(path, &tags);
    // Since CartTagsApply skips empty tags, every user field is compared before and after to learn
    // whether anything changed.
    std::string before[kCartUserFields];
    for (int f = 0; f < kCartUserFields; ++f) before[f] = CartFieldGet(entry, f);
    CartTagsApply(entry, tags);
    for (int f = 0; f < kCartUserFields; ++f)
      if (before[f] != CartFieldGet(entry, f)) return true;
    return false;
  }
  AudioFacts facts;
  if (AudioFactsRead(path, plugin_folder, false, &facts) < 0) return false;
  *present = true;
  const int length = facts.length_ms >= 0 && facts.length_ms <= kLengthMaxMs ? facts.length_ms : 0;
  // An unchanged end point means nothing to write; otherwise CartLengthSet tells whether any point
  // or the segue moved.
  if (length == CartEndPoint(entry)) return false;
  return CartLengthSet(entry, length);
}

}  // namespace

// Returns -1 without a session list and -2 for an unknown or empty group, otherwise 0, even when
// progress stops the run; the group's stored name is the key for both listing and reading.
int LibraryRescan(const std::string& group_name, Rescan what, const std::string& plugin_folder, Progress progress,
                  void* context, RescanResult* result) {
  *result = RescanResult{};
  if (!SessionList()) return -1;
  GroupRecord* group = GroupFind(group_name.c_str());
  if (!group || group_name.empty()) return -2;
  const std::string group_key = Text(group->name, sizeof group->name);
  const std::vector<std::string> ids = GroupCarts(group_key);
  int done = 0;
  for (const std::string& id : ids) {
    // The list is cleared before each read so that only this cart's entries are rescanned and
    // written back.
    ListClear();
    Request read;
    read.command = SV_CART_READ;
    read.text0 = id.c_str();
    read.text1 = group_key.c_str();
    read.argument[3] = SV_OPT_ALL_FLAGS;
    read.extra4 = kEntryBaseSize;
    const Reply r = SupervisorAsk(read);
    // A cart that fails to read counts in no total but still advances progress.
    if (r.status == REQ_OK && r.secondary > 0) {
      ++result->carts;
      bool changed = false, any_present = false;
      const CartList* list = SessionList();
      for (CartEntry* entry : ListRange<CartEntry>(list->entries.first)) {
        bool present = false;
        changed |= RescanEntry(entry, what, plugin_folder, &present);
        any_present |= present;
      }
      // A cart counts as checked when any of its entries' audio was found, otherwise as missing.
      if (any_present) ++result->checked;
      else ++result->missing;
      if (changed) {
        Request save;
        save.command = SV_CART_WRITE;
        save.text0 = id.c_str();
        save.text1 = group_key.c_str();
        save.argument[3] = SV_OPT_ALL_FLAGS;
        // The write covers every entry now in the list.
        save.extra4 = ListCount();
        const Reply w = SupervisorAsk(save);
        if (w.status == REQ_OK && w.secondary > 0) ++result->changed;
        else ++result->failed;
      }
    }
    ++done;
    if (progress && !progress(context, done, static_cast<int>(ids.size()), id)) {
      result->stopped = true;
      break;
    }
  }
  // Frees the entries of the last cart read.
  ListClear();
  return 0;
}

}  // namespace manager
