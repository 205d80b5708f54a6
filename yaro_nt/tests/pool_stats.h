// The pools' statistics, as the tests compare them before and after.
#pragma once
#include "yaro/memory.h"

inline MemStatsRecord PoolStats(uint32_t kind) {
  MemStatsRecord stats{};
  MemStats(&stats, kind);
  return stats;
}
inline MemStatsRecord PublicStats() { return PoolStats(MEMF_PUBLIC); }
