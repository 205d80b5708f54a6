// Cart operations on MARVANE3.db: read, write, delete, rename, move, and generated identifiers.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "supervisor/library/text_copy.h"
#include "supervisor/library/cart_text.h"
#include "supervisor/library/stores.h"
#include "supervisor/core/supervisor.h"
#include "supervisor/index/index_file.h"
#include "supervisor/library/cart_entries.h"
#include "tasklib/request.h"
#include "tasklib/time_values.h"
#include "yaro/list_range.h"

namespace {


bool SameId(const char* a, const char* b) { return strncasecmp(a, b, 31) == 0; }

constexpr int kScanFields[] = {kDbFieldIndex, kDbFieldUserId};

bool ReadHead(CartDb* db, int32_t record, DbRecord* r) {
  const DbHead* head = CartDbHead(db, record);
  if (!head) return false;
  r->index = head->index;
  std::memcpy(r->user_id, head->user_id, sizeof r->user_id);
  return true;
}

// The records in use with the identifier from a record on (a copy: writes change the table).
std::vector<int32_t> RecordsOf(CartDb* db, const char* id, int32_t from = 0) {
  CartDbHeadsComplete(db);
  const std::vector<int32_t>& all = CartDbRecordsOf(db, id);
  return std::vector<int32_t>(std::lower_bound(all.begin(), all.end(), from), all.end());
}

// The record the index entry of the identifier gives, when it still is that cart's first record.
int32_t IndexedFirst(CartDb* db, const char* id, const IndexEntry* entry) {
  if (!entry || entry->record < 0) return -1;
  DbRecord r{};
  if (!ReadHead(db, entry->record, &r)) return -1;
  const bool first = (r.index & (DBI_IN_USE | DBI_FIRST)) == (DBI_IN_USE | DBI_FIRST);
  return first && SameId(r.user_id, id) ? entry->record : -1;
}

// The records of a cart from the start record on, in record order: the parts of the cart whose
// first part starts there. A single-part cart found through the index is read at once; anything
// else is looked up in the identifier table beside the head table, never by walking the file.
std::vector<int32_t> PartsFrom(CartDb* db, const char* id, int32_t start, int32_t indexed) {
  if (indexed >= 0 && start == indexed) {
    const DbHead* first = CartDbHead(db, indexed);
    if (first && (first->index & DBI_FOLLOWING) == 0) return {indexed};
  }
  return RecordsOf(db, id, start);
}

// Writes the number with at least `digits` digits (a minus sign before them), as "%N.Nd" would.
char* PutNumber(char* out, int32_t value, int digits) {
  if (value < 0) *out++ = '-';
  auto magnitude = static_cast<uint32_t>(value < 0 ? -static_cast<int64_t>(value) : value);
  char reversed[10];
  int n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  for (int i = n; i < digits; ++i) *out++ = '0';
  while (n) *out++ = reversed[--n];
  return out;
}

// The LastPlayed field of the cart's entry in the index (null: not indexed): its place in the
// rotation order and its last play, "%4.4d %2.2d-%2.2d-%4.4d %2.2d:%2.2d". Written digit by
// digit: a group opened for browsing fills it for every cart.
void LastPlayedFill(const CartIndex& index, CartEntry* entry, const IndexEntry* found) {
  char* value = entry->user_fields[kUserFieldLastPlayed].value;
  if (!found) {
    SetText(value, 80, "Not Indexed");
    return;
  }
  const int32_t minutes = found->history[0];
  TimeCalendar c{};
  TimeToCalendar(minutes / 1440, (minutes % 1440) * 60000, &c);
  char* out = PutNumber(value, IndexRotationPosition(index, found), 4);
  *out++ = ' ';
  out = PutNumber(out, c.mday, 2);
  *out++ = '-';
  out = PutNumber(out, c.month, 2);
  *out++ = '-';
  out = PutNumber(out, c.year, 4);
  *out++ = ' ';
  out = PutNumber(out, c.hour, 2);
  *out++ = ':';
  out = PutNumber(out, c.minute, 2);
  *out = '\0';
}

// Writes the entries into the cart's records (reused, free, or new at the end) and frees the
// surplus parts of an earlier, longer version: the number of parts written, or a FileDB error.
int WriteParts(CartDb* db, const CartEntry* first, int total, const char* id, const char* group_name, int32_t indexed,
               const std::vector<int32_t>& old_parts, int32_t* first_record) {
  if (indexed < 0) CartDbHeadsComplete(db);  // the search for room runs in the head table
  int32_t record = indexed >= 0 ? indexed : CartDbNextRoom(db, 0, id);
  int32_t count = CartDbCount(db);
  const YaroNode* node = &first->link;
  int written = 0;
  while (written < total) {
    if (record < count) {
      DbRecord head{};
      if (!ReadHead(db, record, &head)) return kFileErrRead;
      if ((head.index & DBI_IN_USE) && !SameId(head.user_id, id)) {
        record = CartDbNextRoom(db, record + 1, id);  // over the other carts' records at once
        continue;
      }
    }
    const auto* entry = reinterpret_cast<const CartEntry*>(node);
    DbRecord r{};
    RecordFromEntry(&r, entry);
    DayPartingNormalise(r.user[kUserFieldDayParting]);
    if ((entry->flags & (CART_F_ID | CART_MAST)) == (CART_F_ID | CART_MAST)) {
      SetText(r.user[kUserFieldId], kUserValueSize, id);
      SetText(r.resident_group, sizeof r.resident_group, group_name);
    }
    SetText(r.user_id, sizeof r.user_id, id);
    SetText(r.group, sizeof r.group, group_name);
    r.index = DBI_IN_USE | (written == 0 ? DBI_FIRST : 0) | static_cast<uint32_t>(total - written - 1);
    if (const int error = CartDbWriteAll(db, record, &r); error < 0) return error;
    count = std::max(count, record + 1);
    if (written == 0) *first_record = record;
    ++written;
    ++record;
    node = node->next;
  }
  // Surplus parts of the cart's earlier, longer version are freed: those the walk from the
  // indexed first record found, or, for a cart the index did not know, any in the file.
  DbRecord cleared{};
  if (indexed >= 0) {
    for (const int32_t part : old_parts) {
      if (part < record) continue;  // written over
      if (const int error = CartDbWrite(db, part, &cleared, kScanFields, 1); error < 0) return error;
    }
    return written;
  }
  for (const int32_t rest : RecordsOf(db, id)) {
    if (rest >= *first_record && rest < record) continue;
    if (const int error = CartDbWrite(db, rest, &cleared, kScanFields, 1); error < 0) return error;
  }
  return written;
}


// What reading a cart takes from the file: the identifier its records carry, the records that
// may hold its parts (in record order), and its index entry when the index was asked.
struct CartPlan {
  char wanted[32] = {};
  std::vector<int32_t> parts;
  const IndexEntry* index_entry = nullptr;
  bool looked_up = false;
};

// Finds the records of the cart to read: from the index's record when it still is the cart's
// first (without a hint), else from the hint (or record 0). An empty identifier reads the cart
// whose record lies at the start. The identifier's index entry is looked up unless given
// (null: not in the index). False when there is nothing to read.
bool PlanCart(Supervisor& sv, const char* id, int32_t hint, std::optional<const IndexEntry*> entry, CartPlan* plan) {
  CartDb* db = &sv.db;
  int32_t start = hint >= 0 ? hint : 0;
  int32_t indexed = -1;
  if (hint < 0 && id && *id) {
    plan->index_entry = entry ? *entry : IndexFind(&sv.index, id);
    plan->looked_up = true;
    indexed = IndexedFirst(db, id, plan->index_entry);
    if (indexed >= 0) start = indexed;
  }
  SetText(plan->wanted, sizeof plan->wanted, id);
  if (!plan->wanted[0]) {
    if (hint < 0) return false;  // no cart named and no record to read one from
    DbRecord r{};
    if (!ReadHead(db, start, &r) || !(r.index & DBI_IN_USE)) return false;
    SetText(plan->wanted, sizeof plan->wanted, r.user_id);
  }
  plan->parts = PartsFrom(db, plan->wanted, start, indexed);
  return true;
}

// The records that cart reads will take, in the order they take them, read ahead: each read of
// the file takes a record and the records that follow it closely, up to a bounded stretch.
class PartReader {
 public:
  explicit PartReader(CartDb* db) : db_(db) {}

  // Adds a cart's records to the order: the place of the first.
  size_t Expect(const std::vector<int32_t>& records) {
    const size_t first = order_.size();
    order_.insert(order_.end(), records.begin(), records.end());
    return first;
  }
  size_t Expected() const { return order_.size(); }

  // The record at a place of the order, or null when it cannot be read.
  DbRecord* At(size_t place) {
    const int32_t record = order_[place];
    if (record >= window_first_ && record - window_first_ < window_count_)
      return &window_[static_cast<size_t>(record - window_first_)];
    // The stretch to read: the records of the following places that lie close behind.
    int32_t last = record;
    for (size_t next = place + 1; next < order_.size(); ++next) {
      const int32_t ahead = order_[next];
      if (ahead <= last || ahead - last > kGapReadThrough || ahead - record >= kStretch) break;
      last = ahead;
    }
    const auto span = static_cast<size_t>(last - record + 1);
    if (window_.size() < span) window_.resize(span);
    window_first_ = record;
    window_count_ = CartDbReadRun(db_, record, static_cast<int32_t>(span), window_.data());
    if (window_count_ > 0) return &window_[0];
    // Not readable in a run: on its own, which reports a lost handle and reopens the file.
    single_ = DbRecord{};
    return CartDbRead(db_, record, &single_) < 0 ? nullptr : &single_;
  }

 private:
  // Records between two wanted ones are read through when so few lie between them that one
  // read costs less than two.
  static constexpr int32_t kGapReadThrough = 4;
  static constexpr int32_t kStretch = 32;  // records read at most at once

  CartDb* db_;
  std::vector<int32_t> order_;
  std::vector<DbRecord> window_;
  int32_t window_first_ = -1, window_count_ = 0;
  DbRecord single_{};
};

// Reads the planned cart's parts into new entries after *after (which moves behind them):
// the entries read. The first part's facts go to head when given.
int InsertCart(Supervisor& sv, const CartPlan& plan, PartReader* reader, size_t first_place, YaroNode** after,
               size_t entry_size, uint32_t options, DbCartHead* head) {
  int read = 0;
  for (size_t place = first_place; place < first_place + plan.parts.size(); ++place) {
    const int32_t record = plan.parts[place - first_place];
    DbRecord* found = reader->At(place);
    if (!found) break;
    DbRecord& r = *found;
    r.group[31] = '\0';
    r.user_id[31] = '\0';
    if (!(r.index & DBI_IN_USE) || !SameId(r.user_id, plan.wanted)) continue;
    if (!read && head) {
      head->record = record;
      head->index = r.index;
      std::memcpy(head->stamp, r.cart_id, sizeof head->stamp);
      SetText(head->group, sizeof head->group, r.group);
      SetText(head->id, sizeof head->id, r.user_id);
    }
    CartEntry* entry = CartEntryCreate(sv.station, kEntryEmpty, entry_size);
    if (!entry) break;
    EntryFromRecord(entry, &r);
    if (entry->play->points_used < 4) entry->play->points_used = 4;
    UserTemplateLabels(sv.station, entry);
    DayPartingNormalise(entry->user_fields[kUserFieldDayParting].value);
    if ((entry->flags & (CART_F_ID | CART_MAST)) == (CART_F_ID | CART_MAST)) {
      SetText(entry->user_fields[kUserFieldId].value, 80, plan.wanted);
      SetText(entry->resident_group, sizeof entry->resident_group, r.group);
    }
    if (!read) LastPlayedFill(sv.index, entry, plan.looked_up ? plan.index_entry : IndexFind(&sv.index, plan.wanted));
    entry->flags &= (options & CTO_ALL_FLAGS) ? kReadFlagMaskAll : kReadFlagMask;
    if (entry->flags & CART_PASSES_MASKS) entry->flags |= CART_BLNK | CART_MAST | CART_F_ID;
    NodeInsertAfter(*after, &entry->link);
    *after = &entry->link;
    ++read;
    if ((r.index & DBI_FOLLOWING) == 0) break;
  }
  return read;
}

}  // namespace

int DbReadCart(Supervisor& sv, const char* id, int32_t hint, YaroNode* after, size_t entry_size, uint32_t options,
               DbCartHead* head) {
  CartDb* db = &sv.db;
  if (!db->file) return 0;
  CartPlan plan;
  if (!PlanCart(sv, id, hint, std::nullopt, &plan)) return 0;
  PartReader reader(db);
  const size_t first_place = reader.Expect(plan.parts);
  return InsertCart(sv, plan, &reader, first_place, &after, entry_size, options, head);
}

intptr_t DbReadCarts(Supervisor& sv, std::span<const std::string> ids, YaroNode* after, size_t entry_size,
                     uint32_t options, std::span<int32_t> read) {
  CartDb* db = &sv.db;
  for (int32_t& entries : read) entries = 0;
  if (!db->file) return 0;
  std::vector<IndexEntry*> indexed(ids.size());
  IndexFindMany(&sv.index, ids, indexed);
  // The carts go in groups whose records are all known before any is read, so that the reads
  // of neighbouring records join. A group ends once it names many records: what a batch holds
  // stays bounded, however many records its carts claim.
  constexpr size_t kPlannedRecords = 16384;
  intptr_t total = 0;
  for (size_t next = 0; next < ids.size();) {
    PartReader reader(db);
    std::vector<CartPlan> plans;
    std::vector<size_t> first_places, of_id;
    for (; next < ids.size() && reader.Expected() < kPlannedRecords; ++next) {
      CartPlan plan;
      if (!PlanCart(sv, ids[next].c_str(), -1, indexed[next], &plan)) continue;
      first_places.push_back(reader.Expect(plan.parts));
      of_id.push_back(next);
      plans.push_back(std::move(plan));
    }
    for (size_t k = 0; k < plans.size(); ++k) {
      const int entries = InsertCart(sv, plans[k], &reader, first_places[k], &after, entry_size, options, nullptr);
      if (of_id[k] < read.size()) read[of_id[k]] = entries;
      total += entries;
    }
  }
  return total;
}

int DbWriteCart(Supervisor& sv, const CartEntry* first, int max, const char* id, const char* group_name) {
  CartDb* db = &sv.db;
  if (!db->file) return REQ_NOT_FOUND;
  const auto parts = std::ranges::distance(ListRange<const CartEntry>(&first->link));
  const int total = static_cast<int>(max > 0 ? std::min<std::ptrdiff_t>(parts, max) : parts);
  if (!total) return 0;
  const int32_t indexed = IndexedFirst(db, id, IndexFind(&sv.index, id));
  // The parts of the version on file, as a reader finds them from the indexed first record.
  std::vector<int32_t> old_parts;
  const int32_t count = CartDbCount(db);
  if (indexed >= 0) {
    for (int32_t part = indexed; part < count; ++part) {
      DbRecord head{};
      if (!ReadHead(db, part, &head)) break;
      if (!(head.index & DBI_IN_USE) || !SameId(head.user_id, id)) continue;
      old_parts.push_back(part);
      if ((head.index & DBI_FOLLOWING) == 0) break;
    }
  }
  // The whole cart goes to the file as one: its parts and the freeing of surplus old parts
  // reach the file together or not at all.
  if (const int error = CartDbBegin(db)) return error;
  int32_t first_record = -1;
  const int written = WriteParts(db, first, total, id, group_name, indexed, old_parts, &first_record);
  if (written < 0) {
    CartDbCancel(db);
    return written;
  }
  if (const int error = CartDbCommit(db); error < 0) return error;
  // The index learns of the cart only once the file holds it.
  IndexCartUpdate(sv, first, id, GroupLookup(sv, group_name), first_record);
  return written;
}

int DbDeleteCart(Supervisor& sv, const char* id) {
  CartDb* db = &sv.db;
  IndexCartRemove(sv, id);
  if (!db->file) return 0;
  int freed = 0;
  const std::vector<int32_t> records = RecordsOf(db, id);
  if (records.empty()) return 0;
  const bool together = CartDbBegin(db) == 0;  // all the cart's records at once
  for (const int32_t record : records) {
    DbRecord cleared{};
    if (CartDbWrite(db, record, &cleared, kScanFields, 1) >= 0) ++freed;
  }
  if (together && CartDbCommit(db) < 0) return 0;
  return freed ? 1 : 0;
}

int DbRenameCart(Supervisor& sv, const char* old_id, const char* new_id) {
  CartDb* db = &sv.db;
  IndexRename(&sv.index, old_id, new_id);
  if (!db->file) return 0;
  int changed = 0;
  static const int kRenameFields[] = {kDbFieldUserId, kDbFieldUser0};
  const std::vector<int32_t> records = RecordsOf(db, old_id);
  const bool together = CartDbBegin(db) == 0;  // all the cart's records at once
  for (const int32_t record : records) {
    DbRecord r{};
    if (!ReadHead(db, record, &r)) break;
    SetText(r.user_id, sizeof r.user_id, new_id);
    SetText(r.user[kUserFieldId], kUserValueSize, new_id);
    if (CartDbWrite(db, record, &r, kRenameFields, (r.index & DBI_FIRST) ? 2 : 1) >= 0) ++changed;
  }
  if (together && CartDbCommit(db) < 0) return 0;
  return changed;
}

int DbMoveCart(Supervisor& sv, const char* id, const char* group_name) {
  CartDb* db = &sv.db;
  if (!db->file) return 0;
  GroupRecord* to = GroupLookup(sv, group_name);
  int changed = 0;
  static const int kGroupField[] = {kDbFieldGroup};
  bool first_moved = false;
  const std::vector<int32_t> records = RecordsOf(db, id);
  const bool together = CartDbBegin(db) == 0;  // all the cart's records at once
  for (const int32_t record : records) {
    DbRecord r{};
    if (!ReadHead(db, record, &r)) break;
    SetText(r.group, sizeof r.group, group_name);
    if (CartDbWrite(db, record, &r, kGroupField, 1) < 0) continue;
    ++changed;
    first_moved = first_moved || (r.index & DBI_FIRST);
  }
  if (together && CartDbCommit(db) < 0) return 0;
  if (first_moved) {
    if (IndexEntry* entry = IndexFind(&sv.index, id)) {
      IndexGroupTotalsAdd(entry->group, entry->length, -1);
      IndexGroupTotalsAdd(to, entry->length, 1);
      IndexSetGroup(&sv.index, entry, to);
    }
  }
  return changed;
}

bool DbCartExists(Supervisor& sv, const char* id, const char* group_name, char* group_out, size_t group_size) {
  CartDb* db = &sv.db;
  if (!db->file) return false;
  static const int kFields[] = {kDbFieldIndex, kDbFieldUserId, kDbFieldGroup};
  for (const int32_t record : RecordsOf(db, id)) {
    DbRecord r{};
    if (CartDbRead(db, record, &r, kFields, 3) < 0) break;
    r.user_id[31] = r.group[31] = '\0';
    if (!(r.index & DBI_IN_USE) || !SameId(r.user_id, id)) continue;
    if (group_name && strncasecmp(r.group, group_name, 31) != 0) continue;
    if (group_out && group_size) SetText(group_out, group_size, r.group);
    return true;
  }
  return false;
}

std::string GeneratedIdentifier(Supervisor& sv) {
  // The process's own counter, as with creation stamps: no two identifiers it offers repeat.
  static int32_t day = 0, counter = 0;
  const TimeStamp now = TimeNow();
  if (now.day != day) {
    day = now.day;
    counter = 1;
  }
  CartDb* db = &sv.db;
  for (int round = 0; round < 2000; ++round) {
    std::string candidates[8];
    bool taken[8] = {};
    for (auto& candidate : candidates) {
      char text[32];
      std::snprintf(text, sizeof text, "CID_%d.%d.%d", sv.station.site, day - 730500, counter++);
      candidate = text;
    }
    for (int i = 0; i < 8; ++i)
      taken[i] = IndexFind(&sv.index, candidates[i].c_str()) || StoreFind(&sv.store, candidates[i].c_str()) >= 0;
    if (db->file) CartDbHeadsComplete(db);
    for (int i = 0; i < 8; ++i) taken[i] = taken[i] || !CartDbRecordsOf(db, candidates[i].c_str()).empty();
    for (int i = 0; i < 8; ++i)
      if (!taken[i]) return candidates[i];
  }
  return "";
}

bool SafeCartName(const char* identifier) {
  if (!identifier || !*identifier) return false;
  const std::string_view id(identifier);
  if (id == "." || id == ".." || id.find("..") != std::string_view::npos) return false;
  for (const char c : id)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < ' ') return false;
  return true;
}
