// The benchmarks' shared reporting: every figure is printed beside its reference, measured in
// the same run, as one RESULT line.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

inline double NowUs() {
  using namespace std::chrono;
  return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

inline double Median(std::vector<double> samples) {
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

inline void PrintResult(const char* name, double value, double reference, const char* unit) {
  std::printf("RESULT %s value=%.4g ref=%.4g ratio=%.3f unit=%s\n", name, value, reference, value / reference, unit);
  std::fflush(stdout);
}
