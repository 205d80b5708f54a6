// A copy of the on-air list taken by the announcer inside its own loop, where no link changes
// under it: the reply to ANN_SNAPSHOT. Tools read this instead of walking the list in public
// memory, which the announcer may be changing at the same moment.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tasklib/cart_entry.h"

struct OnAirSnapshotEntry {
  uint32_t serial;
  uint32_t flags;        // CART_*
  uint32_t state;        // CART_STATE_*
  uint32_t start_cause;  // CART_CAUSE_*
  TimeStamp estimated_start;
  TimeStamp start;
  int32_t position_ms;   // the play position, on the scale of the points
  int32_t start_point_ms;
  int32_t end_point_ms;
  uint32_t reserved;
  char id[32];
  char group[32];
  char title[80];
  char artist[80];
};

constexpr uint32_t ONAIR_SNAPSHOT_CURRENT = 0x1;   // the entry is the current entry
constexpr uint32_t ONAIR_SNAPSHOT_SELECTED = 0x2;  // the entry is the selected entry

struct OnAirSnapshot {
  TimeStamp clock;        // the list clock
  TimeStamp now;          // the station's local time when the copy was taken
  int32_t failsafe;       // 0 or -1 off, 1-3 on
  int32_t total;          // entries on the list
  int32_t count;          // entries copied (as many as fit in the buffer)
  int32_t current;        // index of the current entry, -1 none
  int32_t selected;       // index of the selected entry, -1 none
  uint32_t display_flags;
  int32_t clipboard;      // entries waiting on the clipboard
  uint32_t reserved;
  OnAirSnapshotEntry entries[1];  // count of them
};

// Bytes a reply buffer needs for n entries.
constexpr size_t OnAirSnapshotSize(size_t entries) {
  return offsetof(OnAirSnapshot, entries) + entries * sizeof(OnAirSnapshotEntry);
}
