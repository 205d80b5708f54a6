// Public-pool MemAlloc/MemFree of mixed small sizes against malloc/free, same sizes, same order.
#include <cstdlib>
#include <algorithm>
#include <random>
#include <vector>

#include "result.h"
#include "yaro_nt.h"

namespace {

constexpr int kLive = 512;     // blocks held at once
constexpr int kRounds = 400;   // each round frees and refills every slot

// sizes has one request per allocation, 512 × 400 = 204,800 in all; order is the slot visit order,
// reused unchanged every round.
struct Pattern {
  std::vector<long> sizes;
  std::vector<int> order;
};

Pattern MakePattern() {
  // A fixed seed makes every run and both allocators see identical sizes and order.
  std::mt19937 random(20261215);
  std::uniform_int_distribution<long> size(8, 600);
  Pattern pattern;
  for (int i = 0; i < kLive * kRounds; ++i) pattern.sizes.push_back(size(random));
  pattern.order.resize(kLive);
  for (int i = 0; i < kLive; ++i) pattern.order[i] = i;
  std::shuffle(pattern.order.begin(), pattern.order.end(), random);
  return pattern;
}

template <class Alloc, class Free>
double NsPerPair(const Pattern& pattern, Alloc alloc, Free release) {
  std::vector<void*> live(kLive, nullptr);
  const double start = NowUs();
  size_t next = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int slot : pattern.order) {
      // From the second round on, every slot already holds a block, so each step is one free
      // followed by one allocation of a new size.
      if (live[slot]) release(live[slot]);
      live[slot] = alloc(pattern.sizes[next++]);
      if (!live[slot]) std::abort();
      // Writing the first byte makes every block be touched, not just reserved.
      static_cast<char*>(live[slot])[0] = 1;
    }
  }
  const double took = NowUs() - start;
  for (void* block : live) release(block);
  // Converts microseconds to nanoseconds per alloc/free pair; the final frees come after the clock
  // is read and are not counted.
  return took * 1000.0 / (kLive * kRounds);
}

}  // namespace

int main() {
  const Pattern pattern = MakePattern();
  double pool = 1e30, heap = 1e30;
  // Both allocators keep their best of five, with malloc run first in each repeat.
  for (int repeat = 0; repeat < 5; ++repeat) {
    heap = std::min(heap, NsPerPair(pattern, [](long n) { return std::malloc(n); }, [](void* p) { std::free(p); }));
    pool = std::min(pool, NsPerPair(pattern, [](long n) { return MemAlloc(OWNER_NONE, 0, n, MEMF_PUBLIC); },
                                    [](void* p) { MemFree(p); }));
  }
  std::printf("%d live blocks of 8-600 bytes, %d refills each, best of 5\n", kLive, kRounds);
  PrintResult("pool_alloc", pool, heap, "ns");
  return 0;
}
