// The per-cart text-file store and its upkeep.
#include "supervisor/library/text_copy.h"
#include "supervisor/library/text_store.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "supervisor/library/cart_text.h"
#include "tasklib/request.h"
#include "supervisor/core/supervisor.h"
#include "supervisor/index/index_file.h"
#include "supervisor/library/cart_entries.h"
#include "yaro/console.h"
#include "yaro/list_range.h"
#include "yaro/memory.h"

namespace {


// The list head is allocated cleared in public memory, and ListNew runs only when the allocation
// succeeded. A null return therefore means no memory; NodeRead and StoreWriteCart give up on it
// before any node joins the store.
YaroList* NewEntryList() {
  auto* list = static_cast<YaroList*>(MemAlloc(OWNER_TASK, 0, sizeof(YaroList), MEMF_PUBLIC | MEMF_CLEAR));
  if (list) ListNew(list);
  return list;
}

// Reads the last-write stamp by locking the node's file in kTextStoreDir and unlocking it at once.
// When the file cannot be locked, for example before its first write, it returns false and leaves
// *stamp untouched.
bool NodeFileStamp(const StoreNode& node, FileStamp* stamp) {
  _FILELOCK* lock = FileLock(kTextStoreDir, node.file_name);
  if (!lock) return false;
  *stamp = lock->file.last_write;
  FileUnLock(lock);
  return true;
}

bool NodeWrite(StoreNode* node) {
  // A node with no list or no entries counts as written without touching the disk, so StoreUpkeep
  // clears its changed flag all the same.
  if (!node->entries || ListIsEmpty(node->entries)) return true;
  const auto* first = reinterpret_cast<const CartEntry*>(node->entries->first);
  // The _DB_ block names the cart: its identifier, group and the first entry's creation stamp
  // (the file's name keeps the stamp the store gave it). Entries flagged F_ID carry the file's
  // name as their CART value, as in file groups.
  CartTextInfo db;
  SetText(db.id, sizeof db.id, node->id);
  SetText(db.group, sizeof db.group, node->group);
  // The block's stamp comes from the first entry's creation stamp, not from node->stamp, which
  // only named the file.
  std::memcpy(db.stamp, first->created, sizeof db.stamp);
  const std::string text = CartTextWrite(first, 0, CTO_ALL_FLAGS, false, &db, node->file_name, nullptr);
  // The directory is created before every write, so the first cart written into a store that has
  // no folder yet still succeeds.
  FileDirCreate("CART_INFO:DataBase\\");
  if (FileWriteAtomic(kTextStoreDir, node->file_name, text) < 0) {
    Printf("Failed to open file\n");
    return false;
  }
  // The new last-write stamp is kept so that the next enumeration sees the file unchanged and does
  // not read back the store's own write.
  NodeFileStamp(*node, &node->modified);
  return true;
}

// Reads a store file into a node (new, or replacing a cached node's entries).
void NodeRead(Supervisor& sv, const char* file_name, StoreNode* node) {
  // fresh owns a new node until it is appended at the end; when its entry list cannot be
  // allocated, the early return drops it and the store is left as it was.
  std::unique_ptr<StoreNode> fresh;
  if (!node) {
    fresh = std::make_unique<StoreNode>();
    *fresh = StoreNode{};
    node = fresh.get();
    SetText(node->file_name, sizeof node->file_name, file_name);
    node->entries = NewEntryList();
    if (!node->entries) return;
  }
  // A cached node's old entries are freed first, so a re-read replaces them rather than adding to
  // them.
  StoreNodeEntriesFree(node);
  CartTextInfo info;
  // The list head's first pointer is passed as the node to insert after, so the entries read land
  // at the start of the list in file order.
  CartFileRead(kTextStoreDir, node->file_name, reinterpret_cast<YaroNode*>(&node->entries->first),
               kCartEntryBaseMin, 0, CTO_ALL_FLAGS, &info, StationEntryMaker(sv.station));
  // Without a _DB_ block, the identifier falls back to the first entry's ID user field and the
  // stamp to its creation stamp, and the group is left as it was. A file with neither keeps an
  // empty identifier, which StoreFind never matches.
  if (info.has_db) {
    SetText(node->id, sizeof node->id, info.id);
    SetText(node->group, sizeof node->group, info.group);
    std::memcpy(node->stamp, info.stamp, sizeof node->stamp);
  } else if (!ListIsEmpty(node->entries)) {
    const auto* first = reinterpret_cast<const CartEntry*>(node->entries->first);
    SetText(node->id, sizeof node->id, first->user_fields[kUserFieldId].value);
    std::memcpy(node->stamp, first->created, sizeof node->stamp);
  }
  NodeFileStamp(*node, &node->modified);
  // Only a new node is appended, so a re-read cached node keeps its position, the record number
  // the index holds for it.
  if (fresh) sv.store.nodes.push_back(std::move(fresh));
}

// Measured on the steady clock, so changes to the wall clock neither stretch nor cut the budget.
bool Expired(std::chrono::steady_clock::time_point start, int budget_ms) {
  return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(budget_ms);
}

}  // namespace

// Example: stamp {1234, 56, 35} gives 35/16 = 2 and 35%16 = 3, so the name is
// "2.3.1234.00000056.ctd"; %8.8d pads stamp[1] to eight digits. Callers copy the result into
// 32-byte file_name fields with SetText, which keeps at most 31 characters.
std::string StoreFileName(const int32_t stamp[3]) {
  char name[64];
  std::snprintf(name, sizeof name, "%d.%d.%d.%8.8d.ctd", stamp[2] / 16, stamp[2] % 16, stamp[0], stamp[1]);
  return name;
}

// Unlinks and frees entries from the front until the list is empty. The list head itself stays
// allocated for reuse; StoreDeleteCart frees it separately.
void StoreNodeEntriesFree(StoreNode* node) {
  if (!node->entries) return;
  while (!ListIsEmpty(node->entries)) {
    YaroNode* first = node->entries->first;
    NodeRemove(first);
    CartEntryFree(reinterpret_cast<CartEntry*>(first));
  }
}

int32_t StoreFind(TextStore* store, const char* id) {
  if (!id || !*id) return -1;
  for (size_t i = 0; i < store->nodes.size(); ++i)
    if (strncasecmp(store->nodes[i]->id, id, 31) == 0) return static_cast<int32_t>(i);
  return -1;
}

void StoreUpkeep(Supervisor& sv, int budget_ms) {
  TextStore* store = &sv.store;
  const auto start = std::chrono::steady_clock::now();
  // Until one full enumeration has finished, each call gets 500 ms whatever the caller asked.
  if (!store->loaded) budget_ms = 500;
  for (auto& node : store->nodes) {
    if (!node->changed) continue;
    if (Expired(start, budget_ms)) return;
    // A failed write leaves changed set, so the node is tried again on the next call. The budget
    // is checked before each write, and when it runs out the enumeration is not reached.
    if (NodeWrite(node.get())) node->changed = false;
  }
  // The open enumeration is kept in store->scan, so each call carries on from the file where the
  // previous one stopped.
  if (!store->scan) {
    store->scan = FileFindOpen(kTextStoreDir, "*.ctd", 0);
    if (!store->scan) {
      store->loaded = true;  // no directory yet: nothing to load
      return;
    }
  }
  while (!Expired(start, budget_ms)) {
    const char* name = FileFindNext(store->scan);
    // At the end of the directory the scan is closed and the store marked loaded. The next call
    // opens a new scan, so the directory is walked again and again, picking up files changed
    // outside the cache.
    if (!name || !*name) {
      FileFindClose(store->scan);
      store->scan = nullptr;
      store->loaded = true;
      return;
    }
    StoreNode* cached = nullptr;
    for (auto& node : store->nodes)
      if (strcasecmp(node->file_name, name) == 0) cached = node.get();
    if (!cached) {
      // A name too long for the 31-character file_name is skipped, since a cut name would refer to
      // a different file.
      if (std::strlen(name) < sizeof cached->file_name) NodeRead(sv, name, nullptr);
    } else if (!cached->changed) {
      FileStamp stamp{};
      if (NodeFileStamp(*cached, &stamp) && (stamp.day != cached->modified.day || stamp.milliseconds != cached->modified.milliseconds))
        NodeRead(sv, name, cached);
    }
  }
}

void StoreLoadAll(Supervisor& sv) {
  while (!sv.store.loaded) StoreUpkeep(sv, 1000);
}

int StoreReadCart(Supervisor& sv, const char* id, YaroNode* after, size_t entry_size, uint32_t options) {
  StoreLoadAll(sv);
  TextStore* store = &sv.store;
  const int32_t position = StoreFind(store, id);
  if (position < 0) return 0;
  StoreNode* node = store->nodes[position].get();
  int count = 0;
  // Each stored entry is copied into a new entry of entry_size and linked after the previous copy,
  // keeping the cart's order. An allocation failure stops the copy and the count so far is
  // returned.
  for (const CartEntry* stored : ListRange<const CartEntry>(node->entries)) {
    CartEntry* entry = CartEntryCreate(sv.station, kEntryEmpty, entry_size);
    if (!entry) break;
    CartEntryCopy(entry, stored);
    // With CTO_ALL_FLAGS in the options the copy keeps the flags in kReadFlagMaskAll; otherwise
    // only those in kReadFlagMask.
    entry->flags &= (options & CTO_ALL_FLAGS) ? kReadFlagMaskAll : kReadFlagMask;
    NodeInsertAfter(after, &entry->link);
    after = &entry->link;
    ++count;
  }
  return count;
}

int StoreWriteCart(Supervisor& sv, const char* id, const char* group, const CartEntry* first, int max) {
  StoreLoadAll(sv);
  TextStore* store = &sv.store;
  int32_t position = StoreFind(store, id);
  StoreNode* node = nullptr;
  // An existing cart has all its entries replaced but keeps its file name and stamp. A new cart
  // gets a fresh creation stamp and the file name derived from it.
  if (position >= 0) {
    node = store->nodes[position].get();
    StoreNodeEntriesFree(node);
  } else {
    auto fresh = std::make_unique<StoreNode>();
    *fresh = StoreNode{};
    fresh->entries = NewEntryList();
    if (!fresh->entries) return REQ_NO_MEMORY;
    CreationStampNew(sv.station, fresh->stamp);
    SetText(fresh->file_name, sizeof fresh->file_name, StoreFileName(fresh->stamp).c_str());
    SetText(fresh->id, sizeof fresh->id, id);
    node = fresh.get();
    store->nodes.push_back(std::move(fresh));
    // The new node is the vector's last element, and that index is the position handed to the
    // index.
    position = static_cast<int32_t>(store->nodes.size()) - 1;
  }
  SetText(node->group, sizeof node->group, group);
  int count = 0;
  YaroNode* after = reinterpret_cast<YaroNode*>(&node->entries->first);
  for (const CartEntry* entry : ListRange<const CartEntry>(&first->link)) {
    // A max of zero or less copies the whole list from first onwards; for example, max 3 copies at
    // most three entries.
    if (max > 0 && count >= max) break;
    CartEntry* copy = CartEntryCreate(sv.station, kEntryEmpty, kCartEntryBaseMin);
    if (!copy) break;
    CartEntryCopy(copy, entry);
    NodeInsertAfter(after, &copy->link);
    after = &copy->link;
    ++count;
  }
  // The index is updated only when at least one entry was copied. The node is marked changed in
  // every case, and the file is written by a later StoreUpkeep, not here.
  if (count)
    IndexCartUpdate(sv, reinterpret_cast<CartEntry*>(node->entries->first), node->id, GroupLookup(sv, group), position);
  node->changed = true;
  return count;
}

int StoreDeleteCart(Supervisor& sv, const char* id) {
  StoreLoadAll(sv);
  TextStore* store = &sv.store;
  const int32_t position = StoreFind(store, id);
  if (position < 0) return 0;
  // The index entry goes first, then the entries, the list head and the file. Erasing the node
  // moves every later node's position down by one.
  IndexCartRemove(sv, id);
  StoreNode* node = store->nodes[position].get();
  StoreNodeEntriesFree(node);
  MemFree(node->entries);
  FileDelete(kTextStoreDir, node->file_name);
  store->nodes.erase(store->nodes.begin() + position);
  return 1;
}

int StoreRenameCart(Supervisor& sv, const char* old_id, const char* new_id) {
  StoreLoadAll(sv);
  TextStore* store = &sv.store;
  const int32_t position = StoreFind(store, old_id);
  // Refused with 0 when the old identifier is unknown or the new one is already taken. Only the
  // identifier changes; the file keeps its name and gets the new identifier in its _DB_ block at
  // the next write.
  if (position < 0 || StoreFind(store, new_id) >= 0) return 0;
  StoreNode* node = store->nodes[position].get();
  SetText(node->id, sizeof node->id, new_id);
  IndexRename(&sv.index, old_id, new_id);
  node->changed = true;
  return static_cast<int>(std::ranges::distance(ListRange<const CartEntry>(node->entries)));
}

int StoreMoveCart(Supervisor& sv, const char* id, const char* group) {
  StoreLoadAll(sv);
  TextStore* store = &sv.store;
  const int32_t position = StoreFind(store, id);
  if (position < 0) return 0;
  StoreNode* node = store->nodes[position].get();
  GroupRecord* to = GroupLookup(sv, group);
  // The cart's length leaves the old group's totals and joins the new group's before the index
  // entry changes group. Without an index entry, only the node's group changes.
  if (IndexEntry* entry = IndexFind(&sv.index, id)) {
    IndexGroupTotalsAdd(entry->group, entry->length, -1);
    IndexGroupTotalsAdd(to, entry->length, 1);
    IndexSetGroup(&sv.index, entry, to);
  }
  SetText(node->group, sizeof node->group, group);
  node->changed = true;
  return 1;
}
