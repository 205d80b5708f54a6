// Requests the stand-in station answers for the tests, beside the real ones.
#pragma once
#include <cstdint>

constexpr uint32_t kQueryRegistry = 0x7000;     // secondary: registered mask; a0 lists closed;
                                                // a1 the bit last unregistered
constexpr uint32_t kQueryLastText = 0x7001;     // buffer 2: the last text command
constexpr uint32_t kQueryToday = 0x7002;        // secondary: day number; a0: milliseconds
constexpr uint32_t kQueryLastRequest = 0x7003;  // secondary: command; object and a0-a3 of the
                                                // last audio-handler request
constexpr uint32_t kQueryTicks = 0x7100;        // the small task: timer ticks so far
constexpr intptr_t kEchoLength = 4321;
