// The shift scheduler: turns one hour of the slot table into cart entries on a cart list,
// choosing carts from groups by rotation under the item's rules, and hands the announcer one
// fail-safe item at a time. Every problem becomes an information entry in the programme.
#pragma once
#include <cstdint>

#include "supervisor/shift/shift.h"
#include "tasklib/cart_entry.h"

struct Supervisor;

// Reason bits of a candidate and of an item, in the order their words are written.
constexpr uint32_t kReasonDig = 0x002;
constexpr uint32_t kReasonType = 0x010;
constexpr uint32_t kReasonEnergy = 0x020;
constexpr uint32_t kReasonSong = 0x100;
constexpr uint32_t kReasonArtist = 0x200;
constexpr uint32_t kReasonYesterday = 0x400;
constexpr uint32_t kReasonDayPart = 0x800;
constexpr int32_t kScoreExcluded = 0x10000000;
constexpr int32_t kNoArtist = -1;

// What the rules see of one candidate.
struct CandidateFacts {
  const int32_t* history;                 // kHistorySize minutes, newest first, 0 = empty
  const int32_t* artist_history[4];       // per artist, null when the slot holds none
  int32_t artists[4];                     // artist numbers, kNoArtist when none
  const char* type;                       // USER_TYPE, null when unreadable
  const char* energy;                     // USER_ENERGY, null when unreadable
  const char* day_parting;                // USER_DAYPARTING (normalised), null when unreadable
};

// Where and when the item is being scheduled.
struct RuleContext {
  int32_t schedule_minutes;  // minutes since day 0
  int32_t day;               // the programme's day number
  int32_t weekday;           // for day-parting: 0-6, anything else skips the cells
  int32_t hour;
  int32_t previous_artist;   // kNoArtist when none is known
};

struct Verdict {
  int32_t score;     // kScoreExcluded or more: the candidate cannot be chosen
  uint32_t reasons;  // every violation found, also in an excluded candidate
};

// Tests one candidate against the slot's rules (scheduler_rules.cpp).
Verdict CandidateScore(const ShiftSlot& slot, const RuleContext& context, const CandidateFacts& facts);
// "Dig Type ..." for the reason bits, in table order.
void ReasonWords(uint32_t reasons, char* out, size_t size);

struct ScheduleCounters {
  intptr_t entries = 0;
  intptr_t errors = 0;
};

// Request SV_SCHEDULE_HOUR: appends the hour's programme to the list. The day word carries
// day number × 8 + weekday, or a bare weekday (0-7) for which the day number is weekday + 7.
// False, with nothing appended, for an hour outside 0-23 or a day whose minutes (the play
// histories' unit) do not fit a 32-bit count.
bool ScheduleHour(Supervisor& sv, CartList* list, intptr_t day_word, intptr_t hour, ScheduleCounters* counters);
// Request SV_FAILSAFE_NEXT: one item from the fail-safe section, after the given entry (or at the end).
// Returns the first entry placed, or null when the section gave nothing.
CartEntry* ScheduleFailSafe(Supervisor& sv, CartList* list, YaroNode* after, ScheduleCounters* counters);
