/*
 * Builds one play-log line for each entry that leaves the on-air list and one for each automation
 * event, then posts it to the logging port. An entry's line takes its start time of day from its
 * start stamp plus its first cue point, adds the played time, the fields separated by tabs and the
 * flag bits. An event's line puts its words into the same columns. LogSend copies a line into a
 * request message and does not wait for the reply.
 */
#include "log_lines.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "rules.h"
#include "tasklib/request.h"
#include "tasklib/time_values.h"
#include "yaro/port.h"

namespace announcer {

namespace {

// closes_shift adds the separator option to the event's line.
struct EventText {
  const char* text;
  uint32_t flags;
  bool closes_shift;
};
EventText TextOf(Event event) {
  switch (event) {
    case Event::FailSafeOn: return {"-- Failsafe Operation (Failsafe On)--", LOG_EVENT_FAILSAFE_ON, false};
    case Event::FailSafeOff: return {"-- Manual Operation (Failsafe Off) --", LOG_EVENT_FAILSAFE_OFF, false};
    case Event::ShiftLoaded: return {"-- Auto Load of Shift --", LOG_EVENT_SHIFT_LOADED, false};
    case Event::SoftExit: return {"-- Soft Exit of Shift --", LOG_EVENT_SOFT_EXIT, true};
    case Event::FailSafeCart: return {"-- Fail Safe Load of Cart --", LOG_EVENT_FAILSAFE_CART, false};
    case Event::SystemError: return {"-- System Error --", LOG_EVENT_SYSTEM_ERROR, true};
  }
  // An event with no case here gives empty text and no flags.
  return {"", 0, false};
}

bool IsNote(const CartEntry& entry) { return (entry.flags & CART_KIND_MASK) == CART_KIND_NOTE; }

// Uses the error bits from bit 16 up: bits 16 and 17 both give ERROR_0_1, so a state with only bit
// 18 set gives ERROR_2.
uint32_t ErrorFlags(uint32_t state) {
  const uint32_t errors = (state & CART_STATE_ERRORS) >> 16;
  uint32_t flags = 0;
  if (errors & 0x03) flags |= LOG_FLAG_ERROR_0_1;
  if (errors & 0x04) flags |= LOG_FLAG_ERROR_2;
  if (errors & 0x08) flags |= LOG_FLAG_ERROR_3;
  if (errors & 0x10) flags |= LOG_FLAG_ERROR_4;
  return flags;
}

}  // namespace

std::string UserField(const CartEntry& entry, int field) {
  // The index must be below both the entry's count and kCartUserFields. The value is read with
  // strnlen, because it need not end in a zero byte.
  if (!entry.user_fields || field < 0 || static_cast<uint32_t>(field) >= std::min<uint32_t>(entry.user_field_count, kCartUserFields))
    return {};
  const CartUserField& f = entry.user_fields[field];
  return std::string(f.value, strnlen(f.value, sizeof f.value));
}

int32_t StartPoint(const CartEntry& entry) {
  return entry.play && entry.play->points_used > 0 ? entry.play->points[0].position_ms : 0;
}

int32_t EntryLength(const CartEntry& entry) {
  if (!entry.play) return 0;
  // Uses the last of at most eight points, so points at 1000 and 61000 ms give 60000; a single
  // point gives 0.
  const int used = std::min<int>(entry.play->points_used, 8);
  if (used < 1) return 0;
  const int64_t length = int64_t{entry.play->points[used - 1].position_ms} - entry.play->points[0].position_ms;
  return static_cast<int32_t>(std::clamp<int64_t>(length, INT32_MIN, INT32_MAX));
}

LogLine EntryLogLine(const CartEntry& entry, int32_t today) {
  const bool started = entry.flags & CART_STARTED;
  const bool timed = entry.flags & CART_TEON;
  // Stamps and points come from other tasks: sums are taken wide and brought back into a day.
  const int32_t start_ms = static_cast<int32_t>((int64_t{entry.start.ms} + StartPoint(entry)) % kMsPerDay);
  const int32_t played = started ? FoldDifference(static_cast<int32_t>((int64_t{entry.stop.ms} - start_ms) % kMsPerDay)) : 0;
  LogLine line;
  // The columns are length, group, id, title, artist and the first custom field; the group is read
  // with strnlen, so at most 32 bytes are taken.
  line.text = LengthText(played) + "\t" + std::string(entry.resident_group, strnlen(entry.resident_group, 32)) + "\t" +
              UserField(entry, kUserFieldId) + "\t" + UserField(entry, kUserFieldTitle) + "\t" +
              UserField(entry, kUserFieldArtist) + "\t" + UserField(entry, kUserFieldCustomFirst);
  line.options = LOG_OPT_GIVEN_DAY | LOG_OPT_GIVEN_TIME;
  line.type = IsNote(entry) ? LOG_TYPE_NOTE : LOG_TYPE_ENTRY;
  uint32_t flags = IsNote(entry) ? LOG_FLAG_NOTE : LOG_FLAG_ENTRY;
  if (entry.flags & CART_LINK) flags |= LOG_FLAG_LINK;
  if (timed) flags |= LOG_FLAG_TIMED;
  if (started) flags |= LOG_FLAG_STARTED;
  if (entry.saved_params) flags |= LOG_FLAG_FADED;
  flags |= ErrorFlags(entry.audio_state);
  // The start cause is merged into the same flag word.
  line.flags = flags | entry.start_cause;
  // A started entry logs its real start, a timed one its estimated start, and any other entry the
  // given day at 0 ms.
  line.day = started ? entry.start.day : timed ? entry.estimated_start.day : today;
  line.ms = started ? start_ms : timed ? entry.estimated_start.ms : 0;
  return line;
}

LogLine EventLogLine(Event event, const std::string& subject, const std::string& data, int32_t clock_ms) {
  const EventText e = TextOf(event);
  LogLine line;
  // The event fills the same columns as an entry: the subject sits in the id column, the event
  // words in the title column and the data in the artist column.
  line.text = LengthText(0) + "\t\t" + subject + "\t" + e.text + "\t" + data;
  line.options = LOG_OPT_GIVEN_TIME | (e.closes_shift ? LOG_OPT_SEPARATOR : 0);
  line.type = LOG_TYPE_EVENT;
  line.flags = e.flags;
  line.day = 0;
  line.ms = clock_ms;
  return line;
}

void LogSend(const LogLine& line) {
  _PORT* port = PortFind(kLoggingPortName);
  if (!port) return;
  _MESSAGE* m = MsgCreate(MSG_REQUEST, kLogTextSize, 0, 0, 0);
  if (!m) return;
  m->command = LOG_ENTRY;
  // The text is cut to kLogTextSize - 1 bytes, and the recorded length counts one more byte.
  const size_t length = std::min<size_t>(line.text.size(), kLogTextSize - 1);
  std::memcpy(m->buffer[0].pointer, line.text.data(), length);
  m->buffer[0].length = static_cast<uint32_t>(length + 1);
  m->argument[0] = line.options;
  m->argument[1] = line.type;
  m->argument[2] = line.flags;
  m->argument[3] = line.day;
  m->extra[0] = line.ms;
  m->reply_port = PortFind(nullptr);
  // The message is deleted here only when the send fails; the reply goes to the port that
  // PortFind(nullptr) returns.
  if (!MsgSend(port, m)) MsgDelete(m);
}

}  // namespace announcer
