// The announcer's lines for the play log: one per entry that leaves the on-air list and one per
// automation event, with the words the logging task reads beside the text.
#pragma once
#include <cstdint>
#include <string>

#include "tasklib/cart_entry.h"

namespace announcer {

struct LogLine {
  std::string text;  // at most 255 characters go out
  uint32_t options;  // argument word 0
  int32_t type;      // argument word 1
  uint32_t flags;    // argument word 2
  int32_t day;       // argument word 3
  int32_t ms;        // extra word 4
};

enum class Event { FailSafeOn, FailSafeOff, ShiftLoaded, SoftExit, FailSafeCart, SystemError };

// The line of an entry leaving the list; `today` is the day number used when it neither
// started nor has a timed start.
LogLine EntryLogLine(const CartEntry& entry, int32_t today);
// The line of an event at the list clock's time of day.
LogLine EventLogLine(Event event, const std::string& subject, const std::string& data, int32_t clock_ms);

// Sends the line to "Marvane Logging" without waiting; nothing when that port is missing.
void LogSend(const LogLine& line);

// A text field of the entry (empty when the entry has no such field).
std::string UserField(const CartEntry& entry, int field);
// The entry's length: its end point minus point 0 (0 without points).
int32_t EntryLength(const CartEntry& entry);
int32_t StartPoint(const CartEntry& entry);

}  // namespace announcer
