// Names the manager's operations use in the supervisor's requests: the group of shift lists
// and the database field of a cart's audio block.
#pragma once

namespace manager::code {

constexpr const char* kShiftGroup = "SHIFTS";
constexpr const char* kAudioField = "AUDIO_DATA";

}  // namespace manager::code
