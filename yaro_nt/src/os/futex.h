// Futex waits and wakes on words in shared memory.
#pragma once
#include <atomic>
#include <cstdint>

namespace yaro::os {

// Sleeps while *word == expected, at most milliseconds (-1 for ever). False on time-out.
bool FutexWait(std::atomic<uint32_t>* word, uint32_t expected, int milliseconds);
void FutexWakeAll(std::atomic<uint32_t>* word);

}  // namespace yaro::os
