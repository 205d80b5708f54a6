// Scheduling an hour and the fail-safe items: walking the hour's slots, expanding clocks,
// placing fixed carts and notes, choosing carts from groups, timing the entries, and keeping
// the play histories, rotation and day-parting counters up to date as carts are placed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "supervisor/library/cart_text.h"
#include "supervisor/scheduler/scheduler.h"
#include "supervisor/library/stores.h"
#include "supervisor/config/config.h"
#include "supervisor/core/supervisor.h"
#include "supervisor/library/cart_entries.h"
#include "tasklib/time_values.h"
#include "yaro/console.h"

namespace {

constexpr int32_t kMinutesPerDay = 1440;  // the play histories count station minutes
// remaining counts down only while it is above 0, so -1 lets a run take every slot of its hour.
constexpr int kUnlimited = -1;
// The number of candidates tried when a slot has no dig percentage.
constexpr int kTriesWholeGroup = 10000;
constexpr const char* kWeekdayShort[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The state of one scheduling pass. A clock expansion works on a copy and then copies back the
// cursor, running time, previous artist and first entry placed.
struct Run {
  Supervisor* sv = nullptr;
  bool failsafe = false;
  bool in_clock = false;
  int weekday = 0, hour = 0;        // select the slots
  int dp_weekday = 0, dp_hour = 0;  // the real ones: day-parting, timing, dates
  // The day number. Minutes for play histories are day*1440 plus running_ms/60000.
  int32_t day = 0;
  int remaining = kUnlimited;
  int32_t running_ms = 0;
  int32_t previous_artist = kNoArtist;
  YaroNode* cursor = nullptr;  // new entries go after it
  ScheduleCounters* counters = nullptr;
  CartEntry* first_placed = nullptr;
};

// A user-field value: at most 79 characters.
void SetValue(char* to, const char* text) {
  // `to` needs 80 bytes. memmove lets the text overlap the target.
  const size_t n = strnlen(text, 79);
  std::memmove(to, text, n);
  to[n] = '\0';
}

// Moves the cursor over the entries just inserted after it: the first of them.
CartEntry* Advance(Run& run, int count) {
  // With count 3 the cursor ends on the third new entry and the first is returned. first_placed is
  // set only once per run.
  YaroNode* first = run.cursor->next;
  for (int i = 0; i < count; ++i) run.cursor = run.cursor->next;
  auto* entry = reinterpret_cast<CartEntry*>(first);
  if (!run.first_placed) run.first_placed = entry;
  return entry;
}

void Timing(const Run& run, const ShiftSlot& slot, CartEntry* entry) {
  const uint32_t timing = slot.flags & SHIFT_TIMING_MASK;
  if (!timing) return;
  // Start timing gives kind 0, end timing gives 2, and any other timing gives 4, placed at bit 12
  // in place of the old event kind.
  const uint32_t kind = timing == SHIFT_TIMING_START ? 0 : timing == SHIFT_TIMING_END ? 2 : 4;
  entry->flags = (entry->flags & ~CART_EVENT_KIND_MASK) | CART_TEON | kind << 12;
  // The event falls on run.day at dp_hour hours plus the slot's offset in ms.
  const TimeStamp at{run.day, run.dp_hour * kMsPerHour + slot.offset};
  entry->play->event = at;
  entry->event = at;
}

// A note or an error line in the programme.
void InfoLine(Run& run, const ShiftSlot& slot, const char* text, bool error) {
  CartEntry* entry = CartEntryCreate(run.sv->station, kEntryNote, 0);
  // If creation fails nothing is inserted or counted.
  if (!entry) return;
  SetValue(entry->user_fields[kUserFieldTitle].value, text);
  NodeInsertAfter(run.cursor, &entry->link);
  Advance(run, 1);
  Timing(run, slot, entry);
  ++run.counters->entries;
  if (error) ++run.counters->errors;
}

void ErrorLine(Run& run, const ShiftSlot& slot, const char* format, const char* what) {
  char text[160];
  // The text is cut at 159 characters.
  std::snprintf(text, sizeof text, format, what);
  InfoLine(run, slot, text, true);
}

bool TextStoreCart(const Supervisor& sv, const GroupRecord* group) {
  // A station with db_kind 2 keeps every cart in the text store. Otherwise only groups whose
  // storage bits say text store do.
  return sv.station.db_kind == 2 || (group && (group->flags & GI_STORAGE_MASK) == GI_TEXT_STORE);
}

// Reads a cart into the list after the cursor: the number of entries read. Without a group the
// configured store is used.
int ReadCart(Run& run, const char* id, const GroupRecord* group) {
  Supervisor& sv = *run.sv;
  // Text-store groups read from the store, groups with a path read from a cart file, and all
  // others read from the database. Negative read results count as 0 entries.
  if (TextStoreCart(sv, group)) return StoreReadCart(sv, id, run.cursor, 0, 0);
  if (group && group->path[0]) {
    // A file cart is read only when its identifier passes SafeCartName.
    if (!SafeCartName(id)) return 0;
    CartTextInfo info;
    return std::max(CartFileRead(group->path, id, run.cursor, 0, 0, 0, &info, StationEntryMaker(sv.station)), 0);
  }
  return std::max(DbReadCart(sv, id, -1, run.cursor, 0, 0, nullptr), 0);
}

// The cart's length plus the entry's next_link[1].
int32_t ScheduledLength(const CartEntry* entry) { return CartLength(entry) + entry->play->next_link[1]; }

// The rotations of a run are recorded and carried out in the packed index later, together with
// those of the runs that follow at once: scheduling a day or a week hour by hour then shifts the
// packed index once instead of once per hour. The supervisor carries them out on its next
// one-second tick, and before anything else changes the index or reads it in slot order.
void Rotate(CartIndex& index, const char* id) {
  // An identifier the index does not know is ignored.
  if (IndexEntry* entry = IndexFind(&index, id)) IndexRotateLater(&index, entry, true);
}

// The three fields the rules read, from the cart's store.
struct RuleFields {
  char type[80];
  char energy[80];
  char day_parting[80];
};

// Gives false when the cart is not in the store or has no entries, has no database record, or
// belongs to a group with a path. In that case the candidate is scored without type, energy or
// day-parting.
bool RuleFieldsRead(Supervisor& sv, const IndexEntry& cart, RuleFields* out) {
  const CartUserField* user = nullptr;
  DbRecord record;
  if (TextStoreCart(sv, cart.group)) {
    const int32_t position = StoreFind(&sv.store, cart.id);
    if (position < 0) return false;
    const YaroList* entries = sv.store.nodes[position]->entries;
    if (!entries || NodeIsEnd(entries->first)) return false;
    user = reinterpret_cast<const CartEntry*>(entries->first)->user_fields;
    SetValue(out->type, user[kUserFieldType].value);
    SetValue(out->energy, user[kUserFieldEnergy].value);
    SetValue(out->day_parting, user[kUserFieldDayParting].value);
  } else {
    if (cart.record < 0 || (cart.group && cart.group->path[0])) return false;
    static const int kFields[] = {kDbFieldUser0 + kUserFieldType, kDbFieldUser0 + kUserFieldEnergy,
                                  kDbFieldUser0 + kUserFieldDayParting};
    // Only the user fields are cleared, since only three of them are read.
    std::memset(record.user, 0, sizeof record.user);
    if (CartDbRead(&sv.db, cart.record, &record, kFields, 3) < 0) return false;
    SetValue(out->type, record.user[kUserFieldType]);
    SetValue(out->energy, record.user[kUserFieldEnergy]);
    SetValue(out->day_parting, record.user[kUserFieldDayParting]);
  }
  DayPartingNormalise(out->day_parting);
  return true;
}

// Counts one more scheduling in the entry's day-parting and stores the field in the cart.
void DayPartingCount(Supervisor& sv, const char* id, const GroupRecord* group, CartEntry* entry) {
  // Adds one to the counter at the start of the day-parting value. The counter 5 characters in is
  // lowered but never below 1, so 3 becomes 2 and 1 stays 1. The new value is then stored back: in
  // the text store, marking its node changed, or in the database record. Carts from a group with a
  // path are not written.
  char* value = entry->user_fields[kUserFieldDayParting].value;
  DayPartingNormalise(value);
  CounterWrite(value, CounterRead(value) + 1);
  const int32_t remaining = CounterRead(value + 5);
  if (remaining > 1) CounterWrite(value + 5, remaining - 1);
  if (TextStoreCart(sv, group)) {
    const int32_t position = StoreFind(&sv.store, id);
    if (position < 0) return;
    StoreNode* node = sv.store.nodes[position].get();
    if (!node->entries || NodeIsEnd(node->entries->first)) return;
    SetValue(reinterpret_cast<CartEntry*>(node->entries->first)->user_fields[kUserFieldDayParting].value, value);
    node->changed = true;
    return;
  }
  const IndexEntry* cart = IndexFind(&sv.index, id);
  if (!cart || cart->record < 0 || (group && group->path[0])) return;
  DbRecord record{};
  SetValue(record.user[kUserFieldDayParting], value);
  static const int kFields[] = {kDbFieldUser0 + kUserFieldDayParting};
  CartDbWrite(&sv.db, cart->record, &record, kFields, 1);
}

void ChooseFromGroup(Run& run, const ShiftSlot& slot, GroupRecord* group, int32_t minutes) {
  CartIndex& index = run.sv->index;
  // A dig percentage tries that share of the group plus one: 250 carts at a dig of 10 give
  // 250*10/100+1 = 26 candidates.
  int tries = slot.dig ? static_cast<int>(group->cart_count * slot.dig / 100 + 1) : kTriesWholeGroup;
  const RuleContext context{minutes, run.day, run.dp_weekday, run.dp_hour, run.previous_artist};
  uint32_t item_reasons = 0;
  const IndexEntry* best = nullptr;
  Verdict best_verdict{};
  int best_before = 0;
  int examined = 0;
  int32_t position = -1;
  // Walks the group in rotation order from its start. A score of 0 is taken at once. Otherwise the
  // lowest score under kScoreExcluded wins, and ties go to the earlier cart because the comparison
  // is strict. best_before is how many candidates were examined before the winner.
  for (;;) {
    IndexEntry* cart = IndexNextInGroup(&index, group, &position);
    if (!cart || tries == 0) {
      // kReasonDig is added whenever the tries ran out, even if the group ended at the same step.
      if (tries == 0) item_reasons |= kReasonDig;
      break;
    }
    --tries;
    CandidateFacts facts{};
    facts.history = cart->history;
    for (int a = 0; a < kCartArtists; ++a) {
      const int32_t artist = cart->artists[a];
      const bool known = artist >= 0 && artist < static_cast<int32_t>(index.artists.size());
      facts.artists[a] = known ? artist : kNoArtist;
      facts.artist_history[a] = known ? index.artists[artist].history : nullptr;
    }
    RuleFields fields;
    if (RuleFieldsRead(*run.sv, *cart, &fields)) {
      facts.type = fields.type;
      facts.energy = fields.energy;
      facts.day_parting = fields.day_parting;
    }
    const Verdict verdict = CandidateScore(slot, context, facts);
    item_reasons |= verdict.reasons;
    if (verdict.score < kScoreExcluded) {
      if (verdict.score == 0) {
        best = cart;
        best_verdict = verdict;
        best_before = examined;
        break;
      }
      if (!best || verdict.score < best_verdict.score) {
        best = cart;
        best_verdict = verdict;
        best_before = examined;
      }
    }
    ++examined;
  }
  if (!best) {
    // With no usable cart, the error line lists the reasons the rules gave. When the rules gave
    // none, the group had no carts.
    if (item_reasons) {
      char words[80], text[160];
      ReasonWords(item_reasons, words, sizeof words);
      std::snprintf(text, sizeof text, "ERROR[%X] %s <%s>", item_reasons, words, slot.text);
      InfoLine(run, slot, text, true);
    } else {
      ErrorLine(run, slot, "ERROR <%s> Empty group", slot.text);
    }
    return;
  }
  char id[32];
  // The identifier is copied out of the index entry and terminated, so a full 32-byte identifier
  // still ends.
  std::memcpy(id, best->id, sizeof id);
  id[31] = '\0';
  GroupRecord* cart_group = best->group;
  const int read = ReadCart(run, id, cart_group);
  if (read <= 0) {
    ErrorLine(run, slot, "ERROR <%s> Cart Not Found", id);
    // A cart that cannot be read is still rotated, so the next pass moves on past it.
    Rotate(index, id);
    return;
  }
  CartEntry* entry = Advance(run, read);
  char* errors = entry->user_fields[kUserFieldErrors].value;
  // The errors field records how the choice was made: an exact match, or the best score with its
  // reasons, both with the dig count.
  if (best_verdict.score == 0)
    std::snprintf(errors, 80, "Match @ Dig %d", best_before);
  else
    std::snprintf(errors, 80, "%d%% Dig %d ERROR[%X]", best_verdict.score, best_before, best_verdict.reasons);
  Timing(run, slot, entry);
  IndexRecordPlay(&index, id, minutes);
  const IndexEntry* placed = IndexFind(&index, id);
  // The next choice compares against the first artist of the cart just placed; a cart without one
  // resets it to none.
  run.previous_artist = placed && placed->artists[0] >= 0 ? placed->artists[0] : kNoArtist;
  DayPartingCount(*run.sv, id, cart_group, entry);
  run.running_ms += ScheduledLength(entry);
  ++run.counters->entries;
  // The placed cart is rotated, so later choices from the group start past it.
  Rotate(index, id);
}

// The identifier of a fixed cart: date and hour fields inside square brackets filled in.
std::string ExpandCartName(const Run& run, const char* text) {
  // Text outside square brackets is copied and the brackets are dropped. Inside them, YY, MM, DD,
  // HH and DAY are replaced and any other character is copied. For example, "NEWS[HH]" at hour 9
  // gives "NEWS09", and YY in 2025 gives "25" from year % 1000. After an unclosed bracket the rest
  // of the text is treated as inside.
  TimeCalendar c{};
  TimeToCalendar(run.day, 0, &c);
  std::string out;
  bool inside = false;
  char number[16];
  for (const char* p = text; *p; ++p) {
    if (!inside) {
      if (*p == '[') inside = true;
      else out += *p;
      continue;
    }
    if (*p == ']') {
      inside = false;
    } else if (!std::strncmp(p, "YY", 2)) {
      std::snprintf(number, sizeof number, "%02d", c.year % 1000);
      out += number;
      ++p;
    } else if (!std::strncmp(p, "MM", 2)) {
      std::snprintf(number, sizeof number, "%02d", c.month);
      out += number;
      ++p;
    } else if (!std::strncmp(p, "DD", 2)) {
      std::snprintf(number, sizeof number, "%02d", c.mday);
      out += number;
      ++p;
    } else if (!std::strncmp(p, "HH", 2)) {
      std::snprintf(number, sizeof number, "%02d", run.dp_hour);
      out += number;
      ++p;
    } else if (!std::strncmp(p, "DAY", 3)) {
      // The double modulo keeps a negative weekday inside 0..6.
      out += kWeekdayShort[((run.dp_weekday % 7) + 7) % 7];
      p += 2;
    } else {
      out += *p;
    }
  }
  return out;
}

void FixedCart(Run& run, const ShiftSlot& slot, int32_t minutes) {
  const std::string id = ExpandCartName(run, slot.text);
  // A fixed cart has no group, so it is read from the configured store.
  const int read = id.empty() ? 0 : ReadCart(run, id.c_str(), nullptr);
  if (read <= 0) return ErrorLine(run, slot, "ERROR <%s> Cart Not Found", id.c_str());
  CartEntry* entry = Advance(run, read);
  Timing(run, slot, entry);
  CartIndex& index = run.sv->index;
  // The play is recorded under the slot's text, and the cart is rotated only when IndexRecordPlay
  // reports that name known.
  if (IndexRecordPlay(&index, slot.text, minutes)) Rotate(index, slot.text);
  run.running_ms += ScheduledLength(entry);
  ++run.counters->entries;
}

int FindHeader(const Supervisor& sv, int weekday, int hour) {
  const ShiftSlot* slots = sv.shift.slots;
  // The scan stops at the first unused slot, so only the run of in-use slots at the start of the
  // table is searched. Fail-safe headers never match.
  for (int i = 0; i < kShiftSlots && (slots[i].flags & SHIFT_IN_USE); ++i) {
    const ShiftSlot& s = slots[i];
    if ((s.flags & SHIFT_HEADER) && !(s.flags & SHIFT_FAILSAFE) && s.weekday == weekday && s.hour == hour) return i;
  }
  return -1;
}

int Items(Run& run, int from);

void ExpandClock(Run& run, const ShiftSlot& slot) {
  const int number = std::atoi(slot.text);
  // The slot text names a clock number from 0 to 255. Its header is the one with
  // kShiftClockWeekday and that number as the hour.
  const int header = number >= 0 && number <= 255 ? FindHeader(*run.sv, kShiftClockWeekday, number) : -1;
  if (header < 0) return ErrorLine(run, slot, "ERROR <%s> Clock Not Found", slot.text);
  // The clock runs on a copy with no item limit. The outer run's remaining count is not touched,
  // so the whole clock counts as one item of the outer run.
  Run clock = run;
  clock.failsafe = false;
  clock.in_clock = true;
  clock.weekday = kShiftClockWeekday;
  clock.hour = number;
  clock.remaining = kUnlimited;
  Items(clock, header);
  run.running_ms = clock.running_ms;
  run.previous_artist = clock.previous_artist;
  run.cursor = clock.cursor;
  run.first_placed = clock.first_placed;
}

void Item(Run& run, const ShiftSlot& slot) {
  // For example, day 3 with running_ms 5,400,000 gives 90 + 4320 = 4410 minutes.
  const int32_t minutes = run.running_ms / 60000 + run.day * kMinutesPerDay;
  uint32_t kind = slot.flags & SHIFT_KIND_MASK;
  // A non-header slot with no kind bits is treated as a group slot.
  if (!kind && !(slot.flags & SHIFT_HEADER)) kind = SHIFT_KIND_GROUP;
  switch (kind) {
    case SHIFT_KIND_NOTE: return InfoLine(run, slot, slot.text, false);
    case SHIFT_KIND_CLOCK:
      // A clock met inside a clock is skipped, so expansion never nests.
      if (!run.in_clock) ExpandClock(run, slot);
      return;
    case SHIFT_KIND_CART: return FixedCart(run, slot, minutes);
    case SHIFT_KIND_GROUP: {
      GroupRecord* group = GroupLookup(*run.sv, slot.text);
      if (!group) return ErrorLine(run, slot, "ERROR <%s> unknown group", slot.text);
      return ChooseFromGroup(run, slot, group, minutes);
    }
    default: return;
  }
}

// Processes the slots from `from` while they belong to the run: the slot after the last one
// processed.
int Items(Run& run, int from) {
  const ShiftSlot* slots = run.sv->shift.slots;
  int i = from;
  for (; i < kShiftSlots && run.remaining != 0; ++i) {
    const ShiftSlot& s = slots[i];
    // Processing stops at the first unused slot. A normal run also stops at a slot of another
    // weekday or hour or one flagged fail-safe, and a fail-safe run stops at the first slot
    // without that flag.
    if (!(s.flags & SHIFT_IN_USE)) break;
    if (run.failsafe ? !(s.flags & SHIFT_FAILSAFE)
                     : (s.weekday != run.weekday || s.hour != run.hour || (s.flags & SHIFT_FAILSAFE)))
      break;
    // Headers are skipped, except that note headers are placed in normal runs.
    if ((s.flags & SHIFT_HEADER) && (run.failsafe || (s.flags & SHIFT_KIND_MASK) != SHIFT_KIND_NOTE)) continue;
    Item(run, s);
    if (run.remaining > 0) --run.remaining;
  }
  return i;
}

}  // namespace

bool ScheduleHour(Supervisor& sv, CartList* list, intptr_t day_word, intptr_t hour, ScheduleCounters* counters) {
  // Keeps day*1440 inside int32_t.
  constexpr intptr_t kLastDay = INT32_MAX / kMinutesPerDay - 1;
  // Words 0 to 7 give days 7 to 14. Larger words carry the day above the low three bits, which
  // hold the weekday. For example, word 3 gives day 10 and weekday 3, and word 80 gives day 10 and
  // weekday 0.
  const intptr_t day = day_word >= 0 && day_word <= 7 ? day_word + 7 : day_word >> 3;
  if (hour < 0 || hour > 23 || day < 0 || day > kLastDay) return false;
  Run run;
  run.sv = &sv;
  run.weekday = static_cast<int>(day_word & 7);
  run.day = static_cast<int32_t>(day);
  run.hour = static_cast<int>(hour);
  run.dp_weekday = run.weekday;
  run.dp_hour = run.hour;
  // Running time starts at the beginning of the hour, so play-history minutes follow the hour
  // being scheduled.
  run.running_ms = run.hour * kMsPerHour;
  // Entries are added after the list's current last entry.
  run.cursor = list->entries.last;
  run.counters = counters;
  const int header = FindHeader(sv, run.weekday, run.hour);
  if (header >= 0) Items(run, header);
  // Marked dirty whether or not a header was found.
  sv.index.dirty = true;
  return true;
}

CartEntry* ScheduleFailSafe(Supervisor& sv, CartList* list, YaroNode* after, ScheduleCounters* counters) {
  const ShiftSlot* slots = sv.shift.slots;
  int32_t& position = sv.failsafe_position;
  // The saved position is kept only if every slot before it is an in-use fail-safe slot. Otherwise
  // it restarts at 0.
  for (int i = 0; i < position; ++i) {
    if (i >= kShiftSlots || (slots[i].flags & (SHIFT_IN_USE | SHIFT_FAILSAFE)) != (SHIFT_IN_USE | SHIFT_FAILSAFE)) {
      position = 0;
      break;
    }
  }
  Printf("FailSafe index = %d\n", static_cast<int>(position));
  TimeCalendar now{};
  TimeNowCalendar(&now);
  Run run;
  run.sv = &sv;
  run.failsafe = true;
  run.dp_weekday = run.weekday = now.weekday;
  run.dp_hour = run.hour = now.hour;
  run.day = now.day;
  run.running_ms = now.ms;
  run.remaining = 1;
  // The previous artist is carried from one fail-safe call to the next, so consecutive items are
  // compared as one run.
  run.previous_artist = sv.failsafe_artist;
  run.cursor = after ? after : list->entries.last;
  run.counters = counters;
  // At kShiftSlots nothing is processed from the saved position.
  int next = position < kShiftSlots ? Items(run, position) : position;
  // Past the end of the section the next item comes from its start again.
  if (!run.first_placed && run.remaining != 0 && position > 0) next = Items(run, 0);
  // The slot after the last one processed becomes the starting point of the next call.
  position = next;
  sv.failsafe_artist = run.previous_artist;
  sv.index.dirty = true;
  return run.first_placed;
}
