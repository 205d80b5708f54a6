// The request service: registration, cart lists and entries, carts, database records and
// fields, and the index tables. Every request is answered exactly once.
//
// Requests come from other processes and are trusted for nothing: before a handler runs, the
// table's row says which words it reads as integers, and those must fit the 32-bit words the
// station's records hold; every buffer must lie inside the public memory. Sizes, list and
// entry words are checked by the handlers against what the supervisor really holds.
#include <signal.h>
#include <sys/stat.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <climits>
#include <span>
#include <string>

#include "supervisor/library/text_copy.h"
#include "supervisor/requests/request_table.h"
#include "supervisor/library/cart_text.h"
#include "supervisor/library/pattern.h"
#include "supervisor/scheduler/scheduler.h"
#include "supervisor/library/stores.h"
#include "supervisor/core/supervisor.h"
#include "tasklib/request.h"
#include "tasklib/task.h"
#include "tasklib/time_values.h"
#include "yaro/console.h"
#include "yaro/list_range.h"
#include "yaro/memory.h"
#include "yaro/system.h"

namespace {

// The largest base part a task may ask for in a cart entry: room for any work area, far from
// anything that could overflow an allocation size.
constexpr intptr_t kEntryBaseMax = 1 << 20;
// The largest buffer a request may carry, and the largest cart file read by its path.
constexpr uint64_t kBufferMax = 64u << 20;
constexpr uint64_t kCartFileMax = 64u << 20;

void Answer(_MESSAGE* m, intptr_t secondary, int32_t status) {
  m->secondary = secondary;
  m->status = status;
}


// A text argument in buffer i (null when the buffer is not given), bounded by the buffer.
const char* BufText(_MESSAGE* m, int i, char* out, size_t size) {
  const MsgBuffer& b = m->buffer[i];
  if (!b.pointer) return nullptr;
  const size_t bound = std::min<size_t>(size - 1, std::max(b.capacity, b.length));
  const auto* text = static_cast<const char*>(b.pointer);
  const size_t n = strnlen(text, bound);
  std::memcpy(out, text, n);
  out[n] = '\0';
  return out;
}

bool BufWrite(_MESSAGE* m, int i, const void* data, size_t size) {
  MsgBuffer& b = m->buffer[i];
  if (!b.pointer || b.capacity < size) return false;
  std::memcpy(b.pointer, data, size);
  b.length = static_cast<uint32_t>(size);
  return true;
}

bool BufTextOut(_MESSAGE* m, int i, const char* text) { return BufWrite(m, i, text, std::strlen(text) + 1); }

// An entry size word: 0 or less asks for the smallest entry; false when it is beyond reason.
bool EntrySize(intptr_t word, size_t* size) {
  if (word > kEntryBaseMax) return false;
  *size = static_cast<size_t>(std::max<intptr_t>(word, 0));
  return true;
}

}  // namespace

CartList* ListOf(intptr_t word) {
  if (!word) return nullptr;
  for (CartList* list : ListRange<CartList>(&Sv().cart_lists->lists))
    if (reinterpret_cast<intptr_t>(list) == word) return list;
  return nullptr;
}

// The cart list that holds the entry, so that no request works on memory it does not own.
CartList* ListOfEntry(intptr_t word, CartList** list) {
  *list = nullptr;
  if (!word) return nullptr;
  for (CartList* cart_list : ListRange<CartList>(&Sv().cart_lists->lists))
    for (const CartEntry* entry : ListRange<const CartEntry>(&cart_list->entries))
      if (reinterpret_cast<intptr_t>(entry) == word) {
        *list = cart_list;
        return cart_list;
      }
  return nullptr;
}

namespace {

void EntriesFree(CartList* list, YaroNode* from, int count) {
  _SEMAPHORE* semaphore = &Sv().cart_lists->semaphore;
  SemaphoreWaitFree(semaphore, 0, -1);
  int freed = 0;
  for (CartEntry* entry : ListRange<CartEntry>(from ? from : list->entries.first)) {
    if (count > 0 && freed == count) break;
    NodeRemove(&entry->link);
    CartEntryFree(entry);
    ++freed;
  }
  SemaphoreSignalFree(semaphore);
}

void ListFree(CartList* list) {
  EntriesFree(list, nullptr, 0);
  _SEMAPHORE* semaphore = &Sv().cart_lists->semaphore;
  SemaphoreWaitFree(semaphore, 0, -1);
  NodeRemove(&list->link);
  MemFree(list);
  SemaphoreSignalFree(semaphore);
}

bool TextStoreFor(const GroupRecord* group) {
  return Sv().station.db_kind == 2 || (group && (group->flags & GI_STORAGE_MASK) == GI_TEXT_STORE);
}

// ---- system --------------------------------------------------------------------------------

void StatusText(_MESSAGE* m) {
  Supervisor& sv = Sv();
  char text[512];
  const int n = std::snprintf(text, sizeof text, "Marvane SUPERVISOR V%d.%d  %s \nCartIndex %zu Used %d\nArtistIndex %zu Used %d\n",
                              kVersionMajor, kVersionMinor, __DATE__, sv.index.carts.size(), sv.index.used,
                              sv.index.artists.size(),
                              static_cast<int>(std::count_if(sv.index.artists.begin(), sv.index.artists.end(),
                                                             [](const ArtistEntry& a) { return a.name[0] != '\0'; })));
  BufWrite(m, 2, text, static_cast<size_t>(n) + 1);
  m->argument[0] = kStatusTextForm;
  Answer(m, n + 1, REQ_OK);
}

void Register(_MESSAGE* m) {
  Supervisor& sv = Sv();
  for (int slot = 0; slot < kRegistrationSlots; ++slot) {
    const uint32_t bit = 1u << slot;
    if (sv.registered & bit) continue;
    sv.registered |= bit;
    Registration& r = sv.slots[slot];
    r = Registration{};
    r.reply_port = m->reply_port;
    r.bit = bit;
    r.registration_class = static_cast<int32_t>(m->argument[0]);
    r.shutdown_order = static_cast<int32_t>(m->argument[1]);
    r.pid = m->reply_port ? m->reply_port->owner_pid : 0;
    m->argument[2] = bit;
    Answer(m, bit, REQ_OK);
    return;
  }
  m->argument[2] = 0;
  Answer(m, 0, REQ_NOT_FOUND);
}

}  // namespace

// Drops a registration: its bit leaves every cart list, lists left without users are freed.
bool Unregister(uint32_t bit) {
  Supervisor& sv = Sv();
  for (CartList* list : ListRange<CartList>(&sv.cart_lists->lists)) {
    list->users &= ~bit;
    if (!list->users) ListFree(list);
  }
  bool asked = false;
  for (int slot = 0; slot < kRegistrationSlots; ++slot) {
    if (!(sv.registered & (1u << slot)) || sv.slots[slot].bit != bit) continue;
    asked = sv.slots[slot].quit_requested;
    sv.slots[slot] = Registration{};
    sv.registered &= ~(1u << slot);
  }
  return asked;
}

namespace {

// ---- cart lists and entries ------------------------------------------------------------------

void ListOpen(_MESSAGE* m) {
  const auto flags = static_cast<uint32_t>(m->argument[0]);
  const auto users = static_cast<uint32_t>(m->argument[1]);
  CartList* list = nullptr;
  if (m->cart_list) {
    list = ListOf(m->cart_list);
    if (!list) return Answer(m, 0, REQ_BAD_ARGUMENT);
    list->flags |= flags;
    list->users |= users;
  } else {
    list = static_cast<CartList*>(MemAlloc(OWNER_TASK, 0, sizeof(CartList), MEMF_PUBLIC | MEMF_CLEAR));
    if (!list) return Answer(m, 0, REQ_NO_MEMORY);
    ListNew(&list->entries);
    list->flags = flags;
    list->users = users;
    ListAddTail(&Sv().cart_lists->lists, &list->link);
  }
  m->cart_list = reinterpret_cast<intptr_t>(list);
  Answer(m, m->cart_list, REQ_OK);
}

void ListClose(_MESSAGE* m) {
  CartList* list = ListOf(m->cart_list);
  if (!list) return Answer(m, 0, REQ_BAD_ARGUMENT);
  list->users &= ~static_cast<uint32_t>(m->argument[1]);
  const uint32_t remaining = list->users;
  if (!remaining) ListFree(list);
  Answer(m, remaining, REQ_OK);
}

void EntryNew(_MESSAGE* m) {
  CartList* list = nullptr;
  YaroNode* after = nullptr;
  if (m->object && ListOfEntry(m->object, &list)) {
    after = reinterpret_cast<YaroNode*>(m->object);
  } else {
    list = ListOf(m->cart_list);
    if (!list) return Answer(m, 0, REQ_BAD_ARGUMENT);
    after = reinterpret_cast<YaroNode*>(&list->entries.first);
  }
  size_t size = 0;
  if (!EntrySize(m->argument[1], &size)) return Answer(m, 0, REQ_NO_MEMORY);
  CartEntry* entry = CartEntryCreate(static_cast<int>(m->argument[0]), size);
  if (!entry) return Answer(m, 0, REQ_NO_MEMORY);
  NodeInsertAfter(after, &entry->link);
  m->object = reinterpret_cast<intptr_t>(entry);
  Answer(m, m->object, REQ_OK);
}

void EntriesFreeRequest(_MESSAGE* m) {
  CartList* list = nullptr;
  YaroNode* from = nullptr;
  if (m->object && ListOfEntry(m->object, &list)) {
    from = reinterpret_cast<YaroNode*>(m->object);
  } else {
    list = ListOf(m->cart_list);
    if (!list) return Answer(m, 0, REQ_BAD_ARGUMENT);
  }
  EntriesFree(list, from, static_cast<int>(m->argument[0]));
  Answer(m, 0, REQ_OK);
}

// ---- carts ----------------------------------------------------------------------------------

struct CartArgs {
  char id[256] = {};
  char group[256] = {};
  bool group_given = false;  // a group name came with the request or from the list
};

CartArgs ArgsOf(_MESSAGE* m, const CartList* list) {
  CartArgs a;
  if (!BufText(m, 0, a.id, sizeof a.id) && list) SetText(a.id, sizeof a.id, list->cart_id);
  if (BufText(m, 1, a.group, sizeof a.group)) {
    a.group_given = true;
  } else if (list && list->group[0]) {
    SetText(a.group, sizeof a.group, list->group);
    a.group_given = true;
  }
  return a;
}

// A path read as a cart file is a file of bounded size: never a device, a pipe or a folder,
// whose reading would never end or never return.
bool PlainFile(const char* path) {
  char system_path[4096];
  struct stat facts{};
  return FilePathToSystem(system_path, sizeof system_path, path) == 0 && stat(system_path, &facts) == 0 &&
         S_ISREG(facts.st_mode) && static_cast<uint64_t>(facts.st_size) <= kCartFileMax;
}

// Whether a read with the request's group and options goes to a store of carts by identifier
// (the database or the text-file store) rather than to a file; *group is the request's group.
bool ReadsFromStore(const CartArgs& a, uint32_t options, GroupRecord** group) {
  *group = a.group_given ? GroupLookup(a.group) : nullptr;
  return options & SV_OPT_DATABASE || (a.group_given && (!*group || !(*group)->path[0] || TextStoreFor(*group)));
}

bool ReadsFromDatabase(const CartArgs& a, uint32_t options) {
  GroupRecord* group = nullptr;
  return ReadsFromStore(a, options, &group) && !TextStoreFor(group);
}

// Reads one cart into the list after the given entry, from the store the request's group and
// options choose: the entries read, or a request status (negative) for an identifier the store
// cannot take.
int ReadInto(const CartArgs& a, YaroNode* after, size_t size, uint32_t options, int32_t hint) {
  GroupRecord* group = nullptr;
  if (ReadsFromStore(a, options, &group)) {
    if (!a.id[0] && TextStoreFor(group)) return REQ_BAD_ARGUMENT;
    if (TextStoreFor(group)) return StoreReadCart(&Sv().store, a.id, after, size, options);
    return DbReadCart(a.id, hint, after, size, options, nullptr);
  }
  CartTextInfo info;
  if (group) {
    // A file group: the identifier is a file name inside the group's path.
    if (!SafeCartName(a.id)) return REQ_BAD_ARGUMENT;
    return CartFileRead(group->path, a.id, after, size, 0, options, &info, CartEntryCreate);
  }
  // No group at all: the identifier is the path of the file.
  if (!a.id[0]) return REQ_BAD_ARGUMENT;
  if (!PlainFile(a.id)) return 0;
  return CartFileRead(nullptr, a.id, after, size, 0, options, &info, CartEntryCreate);
}

// The entry after which a read inserts: the object when it lies in the list, else the list's last.
YaroNode* InsertPoint(_MESSAGE* m, CartList* list) {
  CartList* owner = nullptr;
  return (m->object && ListOfEntry(m->object, &owner) && owner == list) ? reinterpret_cast<YaroNode*>(m->object)
                                                                          : list->entries.last;
}

void CartRead(_MESSAGE* m) {
  CartList* list = ListOf(m->cart_list);
  if (!list) return Answer(m, 0, REQ_BAD_ARGUMENT);
  size_t size = 0;
  if (!EntrySize(m->extra[0], &size)) return Answer(m, 0, REQ_NO_MEMORY);
  const auto hint = m->extra[1] > 0 && m->extra[1] <= INT32_MAX ? static_cast<int32_t>(m->extra[1]) : -1;
  const int read = ReadInto(ArgsOf(m, list), InsertPoint(m, list), size, static_cast<uint32_t>(m->argument[3]), hint);
  if (read < 0) return Answer(m, 0, read);
  Answer(m, read, REQ_OK);
}

void CartsRead(_MESSAGE* m) {
  CartList* list = ListOf(m->cart_list);
  if (!list) return Answer(m, 0, REQ_BAD_ARGUMENT);
  size_t size = 0;
  if (!EntrySize(m->extra[0], &size)) return Answer(m, 0, REQ_NO_MEMORY);
  const MsgBuffer& ids = m->buffer[0];
  const int64_t given = ids.pointer ? std::max(ids.capacity, ids.length) / 32 : 0;
  const int64_t count = std::min<int64_t>({m->argument[1], given, SV_CARTS_PER_REQUEST});
  if (count <= 0) return Answer(m, 0, REQ_BAD_ARGUMENT);
  MsgBuffer& out = m->buffer[2];
  auto* read_per_id = out.pointer && out.capacity >= count * 4 ? static_cast<uint8_t*>(out.pointer) : nullptr;
  CartArgs a = ArgsOf(m, list);
  const auto options = static_cast<uint32_t>(m->argument[3]);
  YaroNode* after = InsertPoint(m, list);
  std::vector<std::string> names(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const auto* id = static_cast<const char*>(ids.pointer) + i * 32;
    names[static_cast<size_t>(i)].assign(id, strnlen(id, 31));
  }
  std::vector<int32_t> read(static_cast<size_t>(count));
  intptr_t total = 0;
  if (ReadsFromDatabase(a, options)) {
    // The whole batch from the database, neighbouring records read together.
    total = DbReadCarts(names, after, size, options, read);
  } else {
    for (size_t i = 0; i < names.size(); ++i) {
      SetText(a.id, sizeof a.id, names[i].c_str());
      read[i] = std::max(ReadInto(a, after, size, options, -1), 0);
      for (int32_t n = 0; n < read[i]; ++n) after = after->next;
      total += read[i];
    }
  }
  if (read_per_id) {
    std::memcpy(read_per_id, read.data(), read.size() * 4);
    out.length = static_cast<uint32_t>(count * 4);
  }
  m->argument[1] = count;
  Answer(m, total, REQ_OK);
}

void CartWrite(_MESSAGE* m) {
  CartList* list = ListOf(m->cart_list);
  if (!list) return Answer(m, 0, REQ_BAD_ARGUMENT);
  CartList* owner = nullptr;
  const CartEntry* first = (m->object && ListOfEntry(m->object, &owner) && owner == list)
                               ? reinterpret_cast<const CartEntry*>(m->object)
                               : nullptr;
  if (!first) {
    if (ListIsEmpty(&list->entries)) return Answer(m, 0, REQ_OK);
    first = reinterpret_cast<const CartEntry*>(list->entries.first);
  }
  CartArgs a = ArgsOf(m, list);
  GroupRecord* group = GroupLookup(a.group);
  if (!group) return Answer(m, 0, REQ_BAD_ARGUMENT);
  const auto options = static_cast<uint32_t>(m->argument[3]);
  const auto max = static_cast<int>(m->extra[0]);
  int result = 0;
  if ((options & SV_OPT_DATABASE) || !group->path[0] || TextStoreFor(group)) {
    if (!a.id[0]) {
      const std::string generated = GeneratedIdentifier();
      if (generated.empty()) return Answer(m, 0, REQ_BAD_ARGUMENT);
      SetText(a.id, 32, generated.c_str());
    }
    a.id[31] = '\0';
    result = TextStoreFor(group) ? StoreWriteCart(&Sv().store, a.id, group->name, first, max)
                                 : DbWriteCart(first, max, a.id, group->name);
  } else {
    if (!SafeCartName(a.id)) return Answer(m, 0, REQ_BAD_ARGUMENT);
    const std::string text = CartTextWrite(first, max, options, (group->flags & GI_SHIFT) != 0, nullptr, a.id, nullptr);
    result = FileWriteAtomic(group->path, a.id, text) < 0 ? -1 : 1;
    if (result < 0) Printf("Failed to open file\n");
  }
  if (result < 0) return Answer(m, 0, result);
  SetText(list->cart_id, sizeof list->cart_id, a.id);
  Answer(m, result, REQ_OK);
}

void CartDelete(_MESSAGE* m) {
  CartArgs a;
  BufText(m, 0, a.id, sizeof a.id);
  a.group_given = BufText(m, 1, a.group, sizeof a.group) && a.group[0];
  const auto options = static_cast<uint32_t>(m->argument[3]);
  if (!a.group_given) {
    if (!(options & SV_OPT_DELETE_ANY)) return Answer(m, 0, REQ_NOT_FOUND);
    // Only the records: the index entry goes with the next check pass.
    int freed = 0;
    CartDb* db = &Sv().db;
    const int32_t count = CartDbCount(db);
    for (int32_t record = 0; record < count; ++record) {
      DbRecord r{};
      static const int kFields[] = {kDbFieldIndex, kDbFieldUserId};
      if (CartDbRead(db, record, &r, kFields, 2) < 0) break;
      r.user_id[31] = '\0';
      if (!(r.index & DBI_IN_USE) || strncasecmp(r.user_id, a.id, 31) != 0) continue;
      DbRecord cleared{};
      if (CartDbWrite(db, record, &cleared, kFields, 1) >= 0) ++freed;
    }
    return Answer(m, freed ? 1 : 0, REQ_OK);
  }
  GroupRecord* group = GroupLookup(a.group);
  if (!group) return Answer(m, 0, REQ_BAD_ARGUMENT);
  if (group->path[0] && !TextStoreFor(group)) {
    if (!SafeCartName(a.id)) return Answer(m, 0, REQ_BAD_ARGUMENT);
    return Answer(m, FileDelete(group->path, a.id) == 0 ? 1 : 0, REQ_OK);
  }
  if (!a.id[0]) return Answer(m, 0, REQ_BAD_ARGUMENT);
  Answer(m, TextStoreFor(group) ? StoreDeleteCart(&Sv().store, a.id) : DbDeleteCart(a.id), REQ_OK);
}

bool FileExists(const char* directory, const char* name) {
  _FILELOCK* lock = FileLock(directory, name);
  if (lock) FileUnLock(lock);
  return lock != nullptr;
}

void CartExists(_MESSAGE* m) {
  CartArgs a;
  BufText(m, 0, a.id, sizeof a.id);
  a.group_given = BufText(m, 1, a.group, sizeof a.group) && a.group[0];
  uint32_t mask = static_cast<uint32_t>(m->argument[3]);
  if (!mask) mask = 5;
  Supervisor& sv = Sv();
  if (a.group_given) {
    GroupRecord* group = GroupLookup(a.group);
    if (!group) return Answer(m, 0, REQ_BAD_ARGUMENT);
    if (group->path[0] && !TextStoreFor(group))
      return Answer(m, SafeCartName(a.id) && FileExists(group->path, a.id) ? 2 : 0, REQ_OK);
    const IndexEntry* entry = IndexFind(&sv.index, a.id);
    const bool found = (entry && entry->group == group) || StoreFind(&sv.store, a.id) >= 0 ||
                       DbCartExists(a.id, group->name, nullptr, 0);
    return Answer(m, found ? 1 : 0, REQ_OK);
  }
  if ((mask & 5) && IndexFind(&sv.index, a.id)) return Answer(m, 1, REQ_OK);
  char found_group[32] = {};
  if ((mask & 1) && (DbCartExists(a.id, nullptr, found_group, sizeof found_group) || StoreFind(&sv.store, a.id) >= 0)) {
    BufTextOut(m, 3, found_group);
    return Answer(m, 1, REQ_OK);
  }
  if ((mask & 2) && SafeCartName(a.id)) {
    for (const GroupRecord* group : ListRange<const GroupRecord>(sv.groups))
      if ((group->flags & GI_TYPE_MASK) == GI_RESIDENT && group->path[0] && FileExists(group->path, a.id))
        return Answer(m, 2, REQ_OK);
  }
  Answer(m, 0, REQ_OK);
}

void CartRename(_MESSAGE* m) {
  char old_id[256], new_id[256];
  if (!BufText(m, 0, old_id, sizeof old_id) || !BufText(m, 1, new_id, sizeof new_id) || !old_id[0] || !new_id[0])
    return Answer(m, 0, REQ_BAD_ARGUMENT);
  new_id[31] = '\0';
  TextStore& store = Sv().store;
  if (StoreFind(&store, old_id) >= 0 && StoreFind(&store, new_id) < 0)
    return Answer(m, StoreRenameCart(&store, old_id, new_id), REQ_OK);
  Answer(m, DbRenameCart(old_id, new_id), REQ_OK);
}

void CartMove(_MESSAGE* m) {
  char id[256], group_name[256];
  if (!BufText(m, 0, id, sizeof id) || !BufText(m, 1, group_name, sizeof group_name)) return Answer(m, 0, REQ_BAD_ARGUMENT);
  GroupRecord* group = GroupLookup(group_name);
  if (!group || group->path[0]) return Answer(m, 0, REQ_BAD_ARGUMENT);
  TextStore& store = Sv().store;
  if (StoreFind(&store, id) >= 0) return Answer(m, StoreMoveCart(&store, id, group->name), REQ_OK);
  Answer(m, DbMoveCart(id, group->name), REQ_OK);
}

void PlayHistory(_MESSAGE* m) {
  char id[256];
  BufText(m, 0, id, sizeof id);
  MsgBuffer& out = m->buffer[2];
  // The caller's buffer bounds the output, whatever maximum it asks for.
  int max = static_cast<int>(std::clamp<intptr_t>(m->argument[0], 0, kHistorySize));
  if (!out.pointer || out.capacity < 20) max = 0;
  else max = std::min<int>(max, static_cast<int>((out.capacity - 20) / 8));
  int32_t pairs[2 * kHistorySize];
  const int count = IndexHistory(&Sv().index, id, max, pairs);
  if (out.pointer && out.capacity >= 20) {
    auto* bytes = static_cast<uint8_t*>(out.pointer);
    const int32_t stored = std::max(count, 0);
    std::memcpy(bytes + 16, &stored, 4);
    std::memcpy(bytes + 20, pairs, static_cast<size_t>(stored) * 8);
  }
  m->argument[0] = std::max(count, 0);
  if (count < 0) return Answer(m, -1, REQ_NOT_FOUND);
  Answer(m, count, REQ_OK);
}

void FindGroup(_MESSAGE* m) {
  char id[256];
  BufText(m, 0, id, sizeof id);
  Supervisor& sv = Sv();
  if (const IndexEntry* entry = IndexFind(&sv.index, id); entry && entry->group) {
    m->argument[0] = entry->record;
    BufTextOut(m, 2, entry->group->name);
    return Answer(m, reinterpret_cast<intptr_t>(entry->group), REQ_OK);
  }
  if (SafeCartName(id)) {
    for (GroupRecord* group : ListRange<GroupRecord>(sv.groups)) {
      if ((group->flags & (GI_TYPE_MASK | GI_STORAGE_MASK)) == (GI_FILE | GI_RESIDENT) && group->path[0] &&
          FileExists(group->path, id)) {
        m->argument[0] = -1;
        BufTextOut(m, 2, group->name);
        return Answer(m, reinterpret_cast<intptr_t>(group), REQ_OK);
      }
    }
  }
  Answer(m, 0, REQ_NOT_FOUND);
}

// ---- database records and fields --------------------------------------------------------------

constexpr size_t kSummarySize = sizeof(RecordSummary);

// The store kind a summary is asked for: from the template in buffer 0, 0 meaning the
// configured one.
int32_t SummaryKind(_MESSAGE* m) {
  int32_t kind = 0;
  if (m->buffer[0].pointer && m->buffer[0].capacity >= 4) std::memcpy(&kind, m->buffer[0].pointer, 4);
  return kind ? kind : Sv().station.db_kind == 2 ? kSummaryTextStore : kSummaryDatabase;
}

// One record's summary: store kind, record number, DB_INDEX word, creation stamp, identifier,
// group. The database's come from the head table, not the file. 0 or the error of the record.
int SummaryOf(int32_t kind, int32_t record, uint8_t* out) {
  Supervisor& sv = Sv();
  RecordSummary summary{};
  summary.kind = kind;
  summary.record = record;
  if (kind == kSummaryTextStore) {
    StoreLoadAll(&sv.store);
    if (record < 0 || record >= static_cast<int32_t>(sv.store.nodes.size())) return kFileErrSeekBeyond;
    const StoreNode& node = *sv.store.nodes[static_cast<size_t>(record)];
    summary.index = DBI_IN_USE | DBI_FIRST;
    std::memcpy(summary.stamp, node.stamp, sizeof summary.stamp);
    std::memcpy(summary.id, node.id, sizeof summary.id);
    std::memcpy(summary.group, node.group, sizeof summary.group);
  } else {
    const DbHead* head = nullptr;
    if (const int error = CartDbHeadRead(&sv.db, record, &head); error < 0) return error;
    summary.index = head->index;
    std::memcpy(summary.stamp, head->cart_id, sizeof summary.stamp);
    std::memcpy(summary.id, head->user_id, sizeof summary.id);
    std::memcpy(summary.group, head->group, sizeof summary.group);
  }
  std::memcpy(out, &summary, sizeof summary);
  return 0;
}

void RecordSummary(_MESSAGE* m) {
  const auto record = static_cast<int32_t>(m->argument[0]);
  uint8_t summary[kSummarySize];
  if (const int error = SummaryOf(SummaryKind(m), record, summary); error < 0) return Answer(m, -1, error);
  BufWrite(m, 2, summary, sizeof summary);
  Answer(m, record, REQ_OK);
}

void RecordSummaries(_MESSAGE* m) {
  const auto first = static_cast<int32_t>(m->argument[0]);
  MsgBuffer& out = m->buffer[2];
  const int64_t room = out.pointer ? out.capacity / kSummarySize : 0;
  const int64_t wanted = std::min<int64_t>({m->argument[1], room, SV_SUMMARIES_PER_REQUEST});
  if (wanted <= 0) return Answer(m, 0, REQ_BAD_ARGUMENT);
  const int32_t kind = SummaryKind(m);
  auto* bytes = static_cast<uint8_t*>(out.pointer);
  int32_t written = 0;
  int error = 0;
  // The records from first on; a record number stays within 32 bits.
  for (; written < wanted && int64_t{first} + written <= INT32_MAX; ++written) {
    error = SummaryOf(kind, first + written, bytes + static_cast<size_t>(written) * kSummarySize);
    if (error < 0) break;
  }
  if (written == 0) return Answer(m, -1, error < 0 ? error : kFileErrSeekBeyond);
  out.length = static_cast<uint32_t>(static_cast<size_t>(written) * kSummarySize);
  m->argument[1] = written;
  Answer(m, written, REQ_OK);
}

void FieldByName(_MESSAGE* m) {
  Supervisor& sv = Sv();
  char name[64];
  FileDBField field{};
  if (!BufText(m, 0, name, sizeof name) || !CartDbField(&sv.db, name, &field)) {
    m->argument[2] = m->argument[3] = -1;
    return Answer(m, -1, REQ_NOT_FOUND);
  }
  m->argument[2] = field.length;
  m->argument[3] = field.type;
  MsgBuffer& out = m->buffer[3];
  if (!out.pointer || out.capacity < static_cast<uint32_t>(std::max(field.length, 0))) return Answer(m, 0, REQ_OK);
  FileDBRequest request{};
  request.index = field.index;
  request.type = field.type;
  request.length = field.length;
  const int error = FileDBReadRecord(sv.db.file, static_cast<int32_t>(m->argument[0]), out.pointer, &request, 1);
  if (error < 0) return Answer(m, 0, error);
  out.length = static_cast<uint32_t>(field.length);
  Answer(m, field.length, REQ_OK);
}

// The text a search compares for a field number, from a record read with that field.
const char* SearchText(DbRecord* r, int number) {
  if (number == 2) return r->user_id;
  if (number == 3) return r->group;
  if (number >= 4 && number <= 27) return r->user[number - 4];
  if (number == 31) return r->archive_group;
  if (number == 32) return r->audio.resident_media;
  if (number == 33) return r->audio.source;
  if (number == 34) return r->audio.handler;
  return nullptr;
}

void TerminateTexts(DbRecord* r) {
  r->user_id[31] = r->group[31] = r->archive_group[31] = '\0';
  for (auto& value : r->user) value[kUserValueSize - 1] = '\0';
  r->audio.handler[15] = r->audio.resident_media[31] = r->audio.source[255] = '\0';
}

void Search(_MESSAGE* m) {
  Supervisor& sv = Sv();
  char pattern[256];
  BufText(m, 1, pattern, sizeof pattern);
  const int number = static_cast<int>(m->argument[1]);
  const int field = DbFieldOfNumber(number);
  if (field < 0 || number == 30 || number == 35 || number == 36) return Answer(m, -1, REQ_NOT_FOUND);
  const int fields[] = {kDbFieldIndex, field};
  const int32_t count = CartDbCount(&sv.db);
  const int64_t start = int64_t{static_cast<int32_t>(m->argument[0])} + 1;
  for (int32_t record = static_cast<int32_t>(std::clamp<int64_t>(start, 0, count)); record < count; ++record) {
    DbRecord r{};
    if (CartDbRead(&sv.db, record, &r, fields, 2) < 0) break;
    if (!(r.index & DBI_IN_USE)) continue;
    TerminateTexts(&r);
    if (PatternMatch(pattern, SearchText(&r, number))) return Answer(m, record, REQ_OK);
  }
  Answer(m, -1, REQ_NOT_FOUND);
}

void TestRecord(_MESSAGE* m) {
  Supervisor& sv = Sv();
  char pattern[256];
  BufText(m, 1, pattern, sizeof pattern);
  const auto record = static_cast<int32_t>(m->argument[0]);
  const int kind = static_cast<int>(m->argument[1]);
  const int number = kind == 2 ? 2 : kind == 3 ? 3 : kind == 5 ? 5 : kind == 6 ? 6 : -1;
  DbRecord r{};
  const int fields[] = {kDbFieldIndex, number > 0 ? DbFieldOfNumber(number) : 1};
  if (number < 0 || CartDbRead(&sv.db, record, &r, fields, 2) < 0 || !(r.index & DBI_IN_USE))
    return Answer(m, -1, REQ_NOT_FOUND);
  TerminateTexts(&r);
  if (PatternMatch(pattern, SearchText(&r, number))) return Answer(m, record, REQ_OK);
  Answer(m, -1, REQ_NOT_FOUND);
}

// ---- index tables ----------------------------------------------------------------------------

void NextInGroup(_MESSAGE* m) {
  char name[256];
  BufText(m, 1, name, sizeof name);
  GroupRecord* group = GroupLookup(name);
  int32_t position = static_cast<int32_t>(m->argument[0]);
  // A caller's position counts places of the packed index: rotations of scheduling runs that
  // still wait are carried out first.
  IndexRotationsSettle(&Sv().index);
  IndexEntry* entry = group ? IndexNextInGroup(&Sv().index, group, &position) : nullptr;
  if (!entry) {
    m->argument[0] = -1;
    return Answer(m, -1, REQ_NOT_FOUND);
  }
  m->argument[0] = position;
  Answer(m, entry->record, REQ_OK);
}

void Shuffle(_MESSAGE* m) {
  char name[256];
  GroupRecord* group = nullptr;
  if (BufText(m, 0, name, sizeof name) && name[0]) {
    group = GroupLookup(name);
    if (!group) return Answer(m, 0, REQ_BAD_ARGUMENT);
  }
  IndexShuffle(&Sv().index, group, static_cast<uint32_t>(std::time(nullptr)));
  Answer(m, 1, REQ_OK);
}

void RecordPlay(_MESSAGE* m) {
  char id[256];
  if (!BufText(m, 0, id, sizeof id) || !id[0]) return Answer(m, 0, REQ_BAD_ARGUMENT);
  if (Sv().station.site != 1) return Answer(m, 0, REQ_OK);
  const TimeStamp now = TimeNow();
  const bool known = IndexRecordPlay(&Sv().index, id, now.day * 1440 + now.ms / 60000);
  Answer(m, known ? 1 : 0, REQ_OK);
}

template <class Name>
void Enumerate(_MESSAGE* m, int total, Name&& name_of, bool count_only) {
  if (count_only) {
    int named = 0;
    for (int i = 0; i < total; ++i) named += name_of(i)[0] ? 1 : 0;
    return Answer(m, named, REQ_OK);
  }
  for (int i = std::clamp(static_cast<int32_t>(m->argument[0]), 0, total); i < total; ++i) {
    const std::string name = name_of(i);
    if (name.empty()) continue;
    BufTextOut(m, 2, name.c_str());
    return Answer(m, i + 1, REQ_OK);
  }
  Answer(m, 0, REQ_OK);
}

void IndexTables(_MESSAGE* m) {
  Supervisor& sv = Sv();
  const uint32_t command = m->command;
  if (command == SV_ARTIST_COUNT || command == SV_ARTIST_NEXT) {
    return Enumerate(m, static_cast<int>(sv.index.artists.size()),
                     [&](int i) { return std::string(sv.index.artists[i].name); }, command == SV_ARTIST_COUNT);
  }
  if (command == SV_TYPE_COUNT || command == SV_TYPE_NEXT) {
    if (command == SV_TYPE_COUNT) TypeListRead();
    return Enumerate(m, static_cast<int>(sv.types.size()), [&](int i) { return sv.types[i]; }, command == SV_TYPE_COUNT);
  }
  if (command == SV_PACKET_COUNT) PacketListBuild();
  Enumerate(m, static_cast<int>(sv.packets.size()),
            [&](int i) { return std::string(reinterpret_cast<const char*>(&sv.packets[i]), 4); }, command == SV_PACKET_COUNT);
}

// ---- system, continued --------------------------------------------------------------------

// Re-reads the configuration. A station file named in the request is a plain name inside
// CART_INFO:; a path anywhere else is refused and changes nothing.
void ConfigReadRequest(_MESSAGE* m) {
  Supervisor& sv = Sv();
  char name[256];
  if (BufText(m, 0, name, sizeof name) && static_cast<unsigned char>(name[0]) > ' ') {
    if (!SafeCartName(name) || std::strlen(name) > 79) return Answer(m, 0, REQ_BAD_ARGUMENT);
    sv.station_dir = kStationDir;
    sv.station_name = name;
  }
  Answer(m, ConfigReread() ? 1 : 0, REQ_OK);
  if (sv.hide) SupervisorWindowHide();
}

void GroupList(_MESSAGE* m) { Answer(m, reinterpret_cast<intptr_t>(Sv().groups), REQ_OK); }
void HandlerList(_MESSAGE* m) { Answer(m, reinterpret_cast<intptr_t>(Sv().handlers), REQ_OK); }
void CartLists(_MESSAGE* m) {
  m->object = reinterpret_cast<intptr_t>(Sv().cart_lists);
  Answer(m, m->object, REQ_OK);
}
void ConfigWrite(_MESSAGE* m) { Answer(m, StationWrite() < 0 ? 0 : 1, REQ_OK); }
void UnregisterRequest(_MESSAGE* m) {
  const bool asked = Unregister(static_cast<uint32_t>(m->argument[2]));
  Answer(m, 0, REQ_OK);
  MsgReply(nullptr, m);
  if (asked || Sv().stopping) ShutdownStep();
}
void IndexSave(_MESSAGE* m) {
  IndexFileWrite();
  Answer(m, 1, REQ_OK);
}
void IndexUpdate(_MESSAGE* m) {
  Printf("SV_CARTINDEX_UPDATE\n");
  IndexCheck(1);
  Answer(m, 1, REQ_OK);
}

// ---- dispatch -------------------------------------------------------------------------------

const RequestRoute kRoutes[] = {
    {CMD_STATUS_TEXT, StatusText, 0},
    {SV_GROUP_LIST, GroupList, 0},
    {SV_HANDLER_LIST, HandlerList, 0},
    {SV_READ_CONFIG_FILE, ConfigReadRequest, 0},
    {SV_CART_LISTS, CartLists, 0},
    {SV_WRITE_CONFIG_FILE, ConfigWrite, 0},
    {SV_REGISTER, Register, A0 | A1},
    {SV_UNREGISTER, UnregisterRequest, A2, true},
    {SV_CART_LIST_OPEN, ListOpen, A0 | A1},
    {SV_CART_LIST_CLOSE, ListClose, A1},
    {SV_CART_READ, CartRead, A3 | E5},
    {SV_CARTS_READ, CartsRead, A1 | A3},
    {SV_CART_WRITE, CartWrite, A3 | E4},
    {SV_CART_DELETE, CartDelete, A3},
    {SV_CART_ENTRY_NEW, EntryNew, A0},
    {SV_CART_ENTRIES_FREE, EntriesFreeRequest, A0},
    {SV_CART_EXISTS, CartExists, A3},
    {SV_CART_RENAME, CartRename, 0},
    {SV_CART_MOVE, CartMove, 0},
    {SV_INDEX_SAVE, IndexSave, 0},
    {SV_PLAY_HISTORY, PlayHistory, A0},
    {SV_RECORD_SUMMARY, RecordSummary, A0},
    {SV_RECORD_SUMMARIES, RecordSummaries, A0 | A1},
    {SV_FIELD_READ, FieldByName, A0},
    {SV_RECORD_SEARCH, Search, A0 | A1},
    {SV_RECORD_TEST, TestRecord, A0 | A1},
    {SV_CART_GROUP_FIND, FindGroup, 0},
    {SV_GROUP_NEXT_CART, NextInGroup, A0},
    {SV_ROTATION_SHUFFLE, Shuffle, 0},
    {SV_CARTINDEX_UPDATE, IndexUpdate, 0},
    {SV_PLAY_RECORD, RecordPlay, 0},
    {SV_ARTIST_COUNT, IndexTables, 0},
    {SV_ARTIST_NEXT, IndexTables, A0},
    {SV_TYPE_COUNT, IndexTables, 0},
    {SV_TYPE_NEXT, IndexTables, A0},
    {SV_PACKET_COUNT, IndexTables, 0},
    {SV_PACKET_NEXT, IndexTables, A0},
};

const RequestRoute* RouteOf(uint32_t code) {
  for (const std::span<const RequestRoute> table : {std::span<const RequestRoute>(kRoutes), ShiftRoutes()})
    for (const RequestRoute& route : table)
      if (route.code == code) return &route;
  return nullptr;
}

// A word read as an integer holds a 32-bit value, signed or not.
bool WordFits(intptr_t word) { return word >= INT32_MIN && word <= intptr_t{UINT32_MAX}; }

// Every segment of the public memory after the anchor's. The supervisor adds segments only while
// it is alone, so it has mapped every segment of the chain.
bool InPublicMemory(uintptr_t start, uint64_t size) {
  const auto* header = reinterpret_cast<const SegmentHeader*>(kAnchorBase);
  while (header->next_handle != 0) {
    header = reinterpret_cast<const SegmentHeader*>(uintptr_t{header->next_base});
    const uintptr_t base = header->own_base + kSegmentHeaderSize;
    const uintptr_t end = uintptr_t{header->own_base} + header->own_size;
    if (start >= base && start <= end && size <= end - start) return true;
  }
  return false;
}

// The reply port is one of the runtime's ports: a reply sent to any other address would be
// written wherever it points. The walk is bounded, whatever the list's links say.
bool ReplyPortKnown(const _PORT* reply_port) {
  constexpr int kPortsAtMost = 256;
  const auto* ports = reinterpret_cast<const YaroList*>(SystemVarableGet(SYSVAR_PORT_LIST));
  int walked = 0;
  for (const _PORT* port : ListRange<const _PORT>(ports ? ports->first : nullptr)) {
    if (++walked > kPortsAtMost) break;
    if (port == reply_port) return true;
  }
  return false;
}

bool BuffersSound(const _MESSAGE* m) {
  for (const MsgBuffer& b : m->buffer) {
    if (!b.pointer) continue;
    const uint64_t extent = std::max(b.length, b.capacity);
    if (extent > kBufferMax || !InPublicMemory(reinterpret_cast<uintptr_t>(b.pointer), extent)) return false;
  }
  return true;
}

bool WordsSound(const _MESSAGE* m, uint8_t words) {
  for (int i = 0; i < 4; ++i)
    if ((words & (1u << i)) && !WordFits(m->argument[i])) return false;
  for (int i = 0; i < 2; ++i)
    if ((words & (16u << i)) && !WordFits(m->extra[i])) return false;
  return true;
}

// Requests that never look at the index: answered at once while MARVANE3.idx is still being read
// at start-up. Every other request has the reading finished first (the status text too: it
// reports how much of the index is used).
bool WithoutIndex(uint32_t code) {
  switch (code) {
    case SV_GROUP_LIST:
    case SV_HANDLER_LIST:
    case SV_CART_LISTS:
    case SV_REGISTER:
    case SV_UNREGISTER:
    case SV_CART_LIST_OPEN:
    case SV_CART_LIST_CLOSE:
    case SV_CART_ENTRY_NEW:
    case SV_CART_ENTRIES_FREE:
    case SV_RECORD_SUMMARY:
    case SV_RECORD_SUMMARIES:
    case SV_FIELD_READ:
    case SV_RECORD_SEARCH:
    case SV_RECORD_TEST:
    case SV_SLOT_ADDRESS:
    case SV_SHIFT_CFG_NAME:
      return true;
    default:
      return false;
  }
}

}  // namespace

int RequestServe(_MESSAGE* m) {
  if (m->reply_port && !ReplyPortKnown(m->reply_port)) m->reply_port = nullptr;  // nobody can be waiting
  if (!WithoutIndex(m->command)) IndexLoadFinish();
  const RequestRoute* route = RouteOf(m->command);
  if (!route) {
    Answer(m, 0, REQ_UNKNOWN_SUPERVISOR);
  } else if (!BuffersSound(m) || !WordsSound(m, route->words)) {
    Answer(m, 0, REQ_BAD_ARGUMENT);  // nothing is touched
  } else {
    route->serve(m);
    if (route->replies_itself) return TASK_MSG_DONE;
  }
  return TASK_MSG_REPLY;
}
