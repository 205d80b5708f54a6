// The work area of a cart list that goes to air. The announcer keeps its fields for the lists
// it opens (the on-air, clipboard, hot and preview lists) and production for the lists it
// edits; the audio handler control task reads the options, conducts the list and writes the
// clock, the flags, the duck fields and the anchor on each pass. Every task that changes the
// list or its entries ORs all ones into the change masks; each task clears only its own
// registration bit once it has acted on a mask.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tasklib/cart_entry.h"

// The list flag (CartList::flags) the announcer sets on its on-air list once opened: tasks that
// follow the air find the list by it.
constexpr uint32_t ONAIR_LIST_FLAG = 0x20000000;

// Option bytes.
constexpr int ONAIR_OPT_AUTOMATION = 0;  // cue and run the whole chain, not only the current
constexpr int ONAIR_OPT_CUE_AHEAD = 1;   // the cue-ahead pass runs at all
constexpr int ONAIR_OPT_TIMED = 2;       // timed events run
constexpr int ONAIR_OPT_SERVE = 3;       // the control task serves the list

// List flags, written by the control task on every pass.
constexpr uint32_t ONAIR_FLAG_ANCHOR_CURRENT = 0x01;  // the schedule hangs on the current entry
constexpr uint32_t ONAIR_FLAG_TIMED = 0x02;           // timed events are computed
constexpr uint32_t ONAIR_FLAG_ANCHOR_START = 0x04;    // while it plays, from its start point
constexpr uint32_t ONAIR_FLAG_ANCHOR_KEEP = 0x08;     // keep the anchor as it is
constexpr uint32_t ONAIR_FLAG_MARK_FAILED = 0x10;     // a failed load marks the entry failed
constexpr uint32_t ONAIR_FLAG_HOLD = 0x20;            // set by others: start nothing by itself
// The flags a pass with timed events sets (it clears them all first).
constexpr uint32_t ONAIR_FLAGS_TIMED_PASS =
    ONAIR_FLAG_ANCHOR_CURRENT | ONAIR_FLAG_TIMED | ONAIR_FLAG_ANCHOR_START | ONAIR_FLAG_MARK_FAILED;

// Duck word bits.
constexpr uint16_t ONAIR_DUCK_OPTION = 0x1;  // the list ducks under entries that ask for it
constexpr uint16_t ONAIR_DUCK_ACTIVE = 0x2;  // an entry ducked in this pass

struct OnAirListWork {
  int32_t date;  // the list clock: day number and time of day
  int32_t time;
  CartEntry* selected;
  CartEntry* current;
  uint8_t options[4];         // ONAIR_OPT_*
  uint32_t default_play_bus;  // bits 16–23 go into entries without a stream
  uint32_t current_changed;
  uint32_t selection_changed;
  uint32_t redraw_mask;
  uint32_t tick_mask;
  uint32_t selection_redraw_mask;
  uint32_t level_changed_mask;
  uint32_t flags;       // ONAIR_FLAG_*
  int16_t duck_level;   // dB × 256
  uint16_t duck_word;   // ONAIR_DUCK_*
  TimeStamp anchor;
};
static_assert(sizeof(OnAirListWork) <= kCartListWorkArea);

// The work area of a list (never null for a list).
inline OnAirListWork* OnAirWork(CartList* list) {
  return reinterpret_cast<OnAirListWork*>(list->work);
}
