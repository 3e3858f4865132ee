#pragma once
// The machine's load beside every benchmark figure: the one-minute load
// average at the start goes into the run's context, and record_load() puts
// it beside one benchmark's result (counter load1). Timings on a shared
// machine mean little without it.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace slatewing::testing {

// The one-minute load average, as the system reports it (-1 when unknown).
inline double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = -1;
  in >> one;
  return one;
}

inline const int kLoadContext = [] {
  benchmark::AddCustomContext("load_average_at_start", std::to_string(load_average()));
  return 0;
}();

inline void record_load(benchmark::State& state) { state.counters["load1"] = load_average(); }

}  // namespace slatewing::testing
