// The cart requests: carts read (one or a batch), written, deleted, looked for, renamed and
// moved, from whichever store the request's group and options choose (the database, the text-file
// store, a file group or a file by its path), and a cart's play history and group.
#include <sys/stat.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "supervisor/config/config.h"
#include "supervisor/core/supervisor.h"
#include "supervisor/library/cart_entries.h"
#include "supervisor/library/cart_text.h"
#include "supervisor/library/stores.h"
#include "supervisor/library/text_copy.h"
#include "supervisor/requests/requests.h"
#include "supervisor/requests/routes.h"
#include "tasklib/request.h"
#include "tasklib/request_service.h"
#include "yaro/console.h"
#include "yaro/list_range.h"

namespace {

// The largest cart file read by its path.
constexpr uint64_t kCartFileMax = 64u << 20;

bool TextStoreFor(const Supervisor& sv, const GroupRecord* group) {
  // With database kind 2 every group, and a null group too, uses the text store; otherwise only a
  // group whose storage bits equal GI_TEXT_STORE does.
  return sv.station.db_kind == 2 || (group && (group->flags & GI_STORAGE_MASK) == GI_TEXT_STORE);
}

struct CartArgs {
  char id[256] = {};
  char group[256] = {};
  // Kept apart from group[0] so that "no group" and a group taken from the list can be told apart.
  bool group_given = false;  // a group name came with the request or from the list
};

// Buffer 0 gives the identifier and buffer 1 the group; when a buffer gives no text, the list's
// cart identifier and group are used instead. An empty list group does not count as given.
CartArgs ArgsOf(_MESSAGE* m, const CartList* list) {
  CartArgs a;
  if (!RequestBufferText(m, 0, a.id, sizeof a.id) && list) SetText(a.id, sizeof a.id, list->cart_id);
  if (RequestBufferText(m, 1, a.group, sizeof a.group)) {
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
  // The path is translated to a system path first; a failed translation or stat counts as not a
  // plain file. kCartFileMax allows 64 MiB.
  char system_path[4096];
  struct stat facts{};
  return FilePathToSystem(system_path, sizeof system_path, path) == 0 && stat(system_path, &facts) == 0 &&
         S_ISREG(facts.st_mode) && static_cast<uint64_t>(facts.st_size) <= kCartFileMax;
}

// Whether a read with the request's group and options goes to a store of carts by identifier
// (the database or the text-file store) rather than to a file; *group is the request's group.
bool ReadsFromStore(const Supervisor& sv, const CartArgs& a, uint32_t options, GroupRecord** group) {
  *group = a.group_given ? GroupLookup(sv, a.group) : nullptr;
  // SV_OPT_DATABASE always chooses a store. A given group chooses one when it is unknown, has no
  // path, or is a text-store group; with no group and no option, the identifier is read as a file
  // path.
  return options & SV_OPT_DATABASE || (a.group_given && (!*group || !(*group)->path[0] || TextStoreFor(sv, *group)));
}

// Used by CartsRead to choose the batched database read; reads that go to the text store are left
// out.
bool ReadsFromDatabase(const Supervisor& sv, const CartArgs& a, uint32_t options) {
  GroupRecord* group = nullptr;
  return ReadsFromStore(sv, a, options, &group) && !TextStoreFor(sv, group);
}

// Reads one cart into the list after the given entry, from the store the request's group and
// options choose: the entries read, or a request status (negative) for an identifier the store
// cannot take.
int ReadInto(Supervisor& sv, const CartArgs& a, YaroNode* after, size_t size, uint32_t options, int32_t hint) {
  GroupRecord* group = nullptr;
  if (ReadsFromStore(sv, a, options, &group)) {
    // A store holds carts by identifier; only the database can read one from a record hint.
    if (!a.id[0] && (hint < 0 || TextStoreFor(sv, group))) return REQ_BAD_ARGUMENT;
    if (TextStoreFor(sv, group)) return StoreReadCart(sv, a.id, after, size, options);
    return DbReadCart(sv, a.id, hint, after, size, options, nullptr);
  }
  CartTextInfo info;
  if (group) {
    // A file group: the identifier is a file name inside the group's path.
    if (!SafeCartName(a.id)) return REQ_BAD_ARGUMENT;
    return CartFileRead(group->path, a.id, after, size, 0, options, &info, StationEntryMaker(sv.station));
  }
  // No group at all: the identifier is the path of the file.
  if (!a.id[0]) return REQ_BAD_ARGUMENT;
  // A path that is not a regular file within the size limit reads as zero entries rather than as
  // an error.
  if (!PlainFile(a.id)) return 0;
  return CartFileRead(nullptr, a.id, after, size, 0, options, &info, StationEntryMaker(sv.station));
}

// The entry after which a read inserts: the object when it lies in the list, else the list's last.
YaroNode* InsertPoint(const Supervisor& sv, _MESSAGE* m, CartList* list) {
  // The object word counts only when ListOfEntry finds it and its owner is this list; an entry of
  // another list falls back to the end of this one.
  CartList* owner = nullptr;
  return (m->object && ListOfEntry(sv, m->object, &owner) && owner == list) ? reinterpret_cast<YaroNode*>(m->object)
                                                                          : list->entries.last;
}

void CartRead(Supervisor& sv, _MESSAGE* m) {
  CartList* list = ListOf(sv, m->cart_list);
  if (!list) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
  size_t size = 0;
  // An entry size that EntrySize rejects is answered with REQ_NO_MEMORY.
  if (!EntrySize(m->extra[0], &size)) return RequestAnswer(m, 0, REQ_NO_MEMORY);
  // Only extra[1] in 1..INT32_MAX becomes a record hint; 0, negative or larger values give -1.
  const auto hint = m->extra[1] > 0 && m->extra[1] <= INT32_MAX ? static_cast<int32_t>(m->extra[1]) : -1;
  const int read = ReadInto(sv, ArgsOf(m, list), InsertPoint(sv, m, list), size, static_cast<uint32_t>(m->argument[3]), hint);
  // A negative result from ReadInto is a request status and is answered as the status, with 0 as
  // the result.
  if (read < 0) return RequestAnswer(m, 0, read);
  RequestAnswer(m, read, REQ_OK);
}

void CartsRead(Supervisor& sv, _MESSAGE* m) {
  CartList* list = ListOf(sv, m->cart_list);
  if (!list) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
  size_t size = 0;
  if (!EntrySize(m->extra[0], &size)) return RequestAnswer(m, 0, REQ_NO_MEMORY);
  const MsgBuffer& ids = m->buffer[0];
  // The identifiers are 32-byte slots, counted from the larger of capacity and length; for
  // example, capacity 100 gives 3 slots.
  const int64_t given = ids.pointer ? std::max(ids.capacity, ids.length) / 32 : 0;
  // The count asked for in argument[1] is bounded by the slots given and by SV_CARTS_PER_REQUEST.
  const int64_t count = std::min<int64_t>({m->argument[1], given, SV_CARTS_PER_REQUEST});
  if (count <= 0) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
  MsgBuffer& out = m->buffer[2];
  // Counts per identifier are returned only when buffer 2 holds 4 bytes for each identifier;
  // otherwise they are left out.
  auto* read_per_id = out.pointer && out.capacity >= count * 4 ? static_cast<uint8_t*>(out.pointer) : nullptr;
  CartArgs a = ArgsOf(m, list);
  const auto options = static_cast<uint32_t>(m->argument[3]);
  YaroNode* after = InsertPoint(sv, m, list);
  std::vector<std::string> names(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const auto* id = static_cast<const char*>(ids.pointer) + i * 32;
    // At most 31 characters are taken from each slot, so an unterminated slot cannot run into the
    // next one.
    names[static_cast<size_t>(i)].assign(id, strnlen(id, 31));
  }
  std::vector<int32_t> read(static_cast<size_t>(count));
  intptr_t total = 0;
  if (ReadsFromDatabase(sv, a, options)) {
    // The whole batch from the database, neighbouring records read together.
    total = DbReadCarts(sv, names, after, size, options, read);
  } else {
    for (size_t i = 0; i < names.size(); ++i) {
      SetText(a.id, sizeof a.id, names[i].c_str());
      // An error for one identifier counts as zero entries, so the rest of the batch is still
      // read.
      read[i] = std::max(ReadInto(sv, a, after, size, options, -1), 0);
      // after moves past the entries just inserted, so each cart follows the previous one and the
      // batch order is kept.
      for (int32_t n = 0; n < read[i]; ++n) after = after->next;
      total += read[i];
    }
  }
  if (read_per_id) {
    std::memcpy(read_per_id, read.data(), read.size() * 4);
    out.length = static_cast<uint32_t>(count * 4);
  }
  // argument[1] reports how many identifiers were handled, which may be fewer than asked for.
  m->argument[1] = count;
  RequestAnswer(m, total, REQ_OK);
}

void CartWrite(Supervisor& sv, _MESSAGE* m) {
  CartList* list = ListOf(sv, m->cart_list);
  if (!list) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
  CartList* owner = nullptr;
  // The write starts at the object when it is an entry of this list, otherwise at the list's first
  // entry. An empty list is answered with 0 and REQ_OK.
  const CartEntry* first = (m->object && ListOfEntry(sv, m->object, &owner) && owner == list)
                               ? reinterpret_cast<const CartEntry*>(m->object)
                               : nullptr;
  if (!first) {
    if (ListIsEmpty(&list->entries)) return RequestAnswer(m, 0, REQ_OK);
    first = reinterpret_cast<const CartEntry*>(list->entries.first);
  }
  CartArgs a = ArgsOf(m, list);
  GroupRecord* group = GroupLookup(sv, a.group);
  if (!group) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
  const auto options = static_cast<uint32_t>(m->argument[3]);
  const auto max = static_cast<int>(m->extra[0]);
  int result = 0;
  // The same choice as for reads: the option, a group without a path, or a text-store group sends
  // the cart to a store.
  if ((options & SV_OPT_DATABASE) || !group->path[0] || TextStoreFor(sv, group)) {
    if (!a.id[0]) {
      // Without an identifier, the store cart gets a generated one; an empty generated identifier
      // is refused.
      const std::string generated = GeneratedIdentifier(sv);
      if (generated.empty()) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
      SetText(a.id, 32, generated.c_str());
    }
    // Identifiers are cut to 31 characters before storing, to fit the stores' 32-byte fields.
    a.id[31] = '\0';
    result = TextStoreFor(sv, group) ? StoreWriteCart(sv, a.id, group->name, first, max)
                                 : DbWriteCart(sv, first, max, a.id, group->name);
  } else {
    if (!SafeCartName(a.id)) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
    // File-group carts are written as text, with the shift form when the group has GI_SHIFT, and
    // replaced atomically; the result is 1 on success and -1 on failure.
    const std::string text = CartTextWrite(first, max, options, (group->flags & GI_SHIFT) != 0, nullptr, a.id, nullptr);
    result = FileWriteAtomic(group->path, a.id, text) < 0 ? -1 : 1;
    if (result < 0) Printf("Failed to open file\n");
  }
  if (result < 0) return RequestAnswer(m, 0, result);
  // On success the list remembers the identifier, so later requests without one take it through
  // ArgsOf.
  SetText(list->cart_id, sizeof list->cart_id, a.id);
  RequestAnswer(m, result, REQ_OK);
}

void CartDelete(Supervisor& sv, _MESSAGE* m) {
  CartArgs a;
  RequestBufferText(m, 0, a.id, sizeof a.id);
  a.group_given = RequestBufferText(m, 1, a.group, sizeof a.group) && a.group[0];
  const auto options = static_cast<uint32_t>(m->argument[3]);
  if (!a.group_given) {
    // Without a group, deleting is allowed only with SV_OPT_DELETE_ANY; otherwise the answer is
    // REQ_NOT_FOUND.
    if (!(options & SV_OPT_DELETE_ANY)) return RequestAnswer(m, 0, REQ_NOT_FOUND);
    // Only the records: the index entry goes with the next check pass.
    int freed = 0;
    CartDb* db = &sv.db;
    const int32_t count = CartDbCount(db);
    for (int32_t record = 0; record < count; ++record) {
      DbRecord r{};
      static const int kFields[] = {kDbFieldIndex, kDbFieldUserId};
      // Every database record is checked; the first read failure ends the scan.
      if (CartDbRead(db, record, &r, kFields, 2) < 0) break;
      r.user_id[31] = '\0';
      // Only records in use whose identifier matches, case-insensitively on 31 characters, are
      // cleared.
      if (!(r.index & DBI_IN_USE) || strncasecmp(r.user_id, a.id, 31) != 0) continue;
      DbRecord cleared{};
      // Only the first listed field, the index word, is written back as zero, which takes
      // DBI_IN_USE off the record.
      if (CartDbWrite(db, record, &cleared, kFields, 1) >= 0) ++freed;
    }
    return RequestAnswer(m, freed ? 1 : 0, REQ_OK);
  }
  GroupRecord* group = GroupLookup(sv, a.group);
  if (!group) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
  if (group->path[0] && !TextStoreFor(sv, group)) {
    if (!SafeCartName(a.id)) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
    return RequestAnswer(m, FileDelete(group->path, a.id) == 0 ? 1 : 0, REQ_OK);
  }
  // A store cart needs an identifier; a file group's name is checked by SafeCartName instead.
  if (!a.id[0]) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
  RequestAnswer(m, TextStoreFor(sv, group) ? StoreDeleteCart(sv, a.id) : DbDeleteCart(sv, a.id), REQ_OK);
}

bool FileExists(const char* directory, const char* name) {
  // A file that can be locked counts as existing.
  _FILELOCK* lock = FileLock(directory, name);
  if (lock) FileUnLock(lock);
  return lock != nullptr;
}

void CartExists(Supervisor& sv, _MESSAGE* m) {
  CartArgs a;
  RequestBufferText(m, 0, a.id, sizeof a.id);
  a.group_given = RequestBufferText(m, 1, a.group, sizeof a.group) && a.group[0];
  uint32_t mask = static_cast<uint32_t>(m->argument[3]);
  // A mask of 0 means 5, bits 0 and 2. Answers are 1 for a cart in the index, database or text
  // store, and 2 for a file in a group.
  if (!mask) mask = 5;
  if (a.group_given) {
    GroupRecord* group = GroupLookup(sv, a.group);
    if (!group) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
    if (group->path[0] && !TextStoreFor(sv, group))
      return RequestAnswer(m, SafeCartName(a.id) && FileExists(group->path, a.id) ? 2 : 0, REQ_OK);
    const IndexEntry* entry = IndexFind(&sv.index, a.id);
    // In a store group, the cart counts as found when its index entry is in this group, when the
    // text store holds the identifier whatever its group, or when the database has it in this
    // group.
    const bool found = (entry && entry->group == group) || StoreFind(&sv.store, a.id) >= 0 ||
                       DbCartExists(sv, a.id, group->name, nullptr, 0);
    return RequestAnswer(m, found ? 1 : 0, REQ_OK);
  }
  if ((mask & 5) && IndexFind(&sv.index, a.id)) return RequestAnswer(m, 1, REQ_OK);
  char found_group[32] = {};
  // When the cart is found, buffer 3 receives the group name found; it stays empty when only the
  // text store matched.
  if ((mask & 1) && (DbCartExists(sv, a.id, nullptr, found_group, sizeof found_group) || StoreFind(&sv.store, a.id) >= 0)) {
    RequestBufferTextWrite(m, 3, found_group);
    return RequestAnswer(m, 1, REQ_OK);
  }
  if ((mask & 2) && SafeCartName(a.id)) {
    // Only resident groups with a path are searched for a file of that name.
    for (const GroupRecord* group : ListRange<const GroupRecord>(sv.groups))
      if ((group->flags & GI_TYPE_MASK) == GI_RESIDENT && group->path[0] && FileExists(group->path, a.id))
        return RequestAnswer(m, 2, REQ_OK);
  }
  RequestAnswer(m, 0, REQ_OK);
}

void CartRename(Supervisor& sv, _MESSAGE* m) {
  char old_id[256], new_id[256];
  if (!RequestBufferText(m, 0, old_id, sizeof old_id) || !RequestBufferText(m, 1, new_id, sizeof new_id) || !old_id[0] || !new_id[0])
    return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
  // The new identifier is cut to 31 characters before either store sees it.
  new_id[31] = '\0';
  TextStore& store = sv.store;
  // The text store renames only when it holds the old identifier and not the new one; every other
  // case goes to the database rename.
  if (StoreFind(&store, old_id) >= 0 && StoreFind(&store, new_id) < 0)
    return RequestAnswer(m, StoreRenameCart(sv, old_id, new_id), REQ_OK);
  RequestAnswer(m, DbRenameCart(sv, old_id, new_id), REQ_OK);
}

void CartMove(Supervisor& sv, _MESSAGE* m) {
  char id[256], group_name[256];
  if (!RequestBufferText(m, 0, id, sizeof id) || !RequestBufferText(m, 1, group_name, sizeof group_name)) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
  GroupRecord* group = GroupLookup(sv, group_name);
  // The target group must exist and have no path, so carts move only between store groups.
  if (!group || group->path[0]) return RequestAnswer(m, 0, REQ_BAD_ARGUMENT);
  TextStore& store = sv.store;
  if (StoreFind(&store, id) >= 0) return RequestAnswer(m, StoreMoveCart(sv, id, group->name), REQ_OK);
  RequestAnswer(m, DbMoveCart(sv, id, group->name), REQ_OK);
}

void PlayHistory(Supervisor& sv, _MESSAGE* m) {
  char id[256];
  RequestBufferText(m, 0, id, sizeof id);
  MsgBuffer& out = m->buffer[2];
  // The caller's buffer bounds the output, whatever maximum it asks for.
  int max = static_cast<int>(std::clamp<intptr_t>(m->argument[0], 0, kHistorySize));
  if (!out.pointer || out.capacity < 20) max = 0;
  else max = std::min<int>(max, static_cast<int>((out.capacity - 20) / 8));
  int32_t pairs[2 * kHistorySize];
  const int count = IndexHistory(&sv.index, id, max, pairs);
  if (out.pointer && out.capacity >= 20) {
    auto* bytes = static_cast<uint8_t*>(out.pointer);
    const int32_t stored = std::max(count, 0);
    // The stored count goes at byte 16 and the pairs from byte 20.
    std::memcpy(bytes + 16, &stored, 4);
    std::memcpy(bytes + 20, pairs, static_cast<size_t>(stored) * 8);
  }
  // A negative count reports 0 in argument[0] and is answered with -1 and REQ_NOT_FOUND.
  m->argument[0] = std::max(count, 0);
  if (count < 0) return RequestAnswer(m, -1, REQ_NOT_FOUND);
  RequestAnswer(m, count, REQ_OK);
}

void FindGroup(Supervisor& sv, _MESSAGE* m) {
  char id[256];
  RequestBufferText(m, 0, id, sizeof id);
  // An indexed cart gives its record number in argument[0], its group's name in buffer 2 and the
  // group pointer as the result.
  if (const IndexEntry* entry = IndexFind(&sv.index, id); entry && entry->group) {
    m->argument[0] = entry->record;
    RequestBufferTextWrite(m, 2, entry->group->name);
    return RequestAnswer(m, reinterpret_cast<intptr_t>(entry->group), REQ_OK);
  }
  if (SafeCartName(id)) {
    for (GroupRecord* group : ListRange<GroupRecord>(sv.groups)) {
      // Otherwise resident file groups are searched for a file of that name; argument[0] = -1
      // marks a result with no record.
      if ((group->flags & (GI_TYPE_MASK | GI_STORAGE_MASK)) == (GI_FILE | GI_RESIDENT) && group->path[0] &&
          FileExists(group->path, id)) {
        m->argument[0] = -1;
        RequestBufferTextWrite(m, 2, group->name);
        return RequestAnswer(m, reinterpret_cast<intptr_t>(group), REQ_OK);
      }
    }
  }
  RequestAnswer(m, 0, REQ_NOT_FOUND);
}

// Each row's bits name the words the service checks as integers before the handler runs; rows with
// 0 take their inputs from buffers only.
const RequestRoute<Supervisor> kCartRoutes[] = {
    {SV_CART_READ, CartRead, RW_A3 | RW_E5},
    {SV_CARTS_READ, CartsRead, RW_A1 | RW_A3},
    {SV_CART_WRITE, CartWrite, RW_A3 | RW_E4},
    {SV_CART_DELETE, CartDelete, RW_A3},
    {SV_CART_EXISTS, CartExists, RW_A3},
    {SV_CART_RENAME, CartRename, 0},
    {SV_CART_MOVE, CartMove, 0},
    {SV_PLAY_HISTORY, PlayHistory, RW_A0},
    {SV_CART_GROUP_FIND, FindGroup, 0},
};

}  // namespace

// Searched by RouteOf in requests.cpp together with the other sections' tables.
std::span<const RequestRoute<Supervisor>> CartRoutes() { return kCartRoutes; }
