// The words of the supervisor's requests and the database bits the manager's operations use
// (the request codes themselves are named in tasklib/request.h).
#pragma once
#include <cstdint>

namespace manager::code {

constexpr int kEntryNewCart = 3;
constexpr intptr_t kEntrySize = 1096;
constexpr uint32_t kWriteShift = 0x100;

// DB_INDEX word of a record summary.
constexpr uint32_t kRecordInUse = 0x80000000u;
constexpr uint32_t kRecordFirst = 0x40000000u;
constexpr uint32_t kRecordsFollowing = 0xFFFF;

constexpr const char* kShiftGroup = "SHIFTS";
constexpr const char* kAudioField = "AUDIO_DATA";

// The record summary of 0x13200.
struct RecordSummary {
  int32_t kind;
  int32_t record;
  uint32_t index;
  int32_t stamp[3];
  char id[32];
  char group[32];
};
static_assert(sizeof(RecordSummary) == 88);

}  // namespace manager::code
