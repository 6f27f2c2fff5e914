#include <benchmark/benchmark.h>

#include <mox/profiling/profiler_v2.h>

#include "alloc_counter.h"

namespace {

constexpr int COUNTED_RUNS = 1000;

// Heap allocations per run over COUNTED_RUNS runs of `run`, counted outside
// the timed loop so that the framework's own allocations do not show.
template <typename Run>
double allocations_per_run(Run&& run) {
  const auto before = mox::bench::allocations();
  for (int i = 0; i < COUNTED_RUNS; ++i) run();
  return static_cast<double>(mox::bench::allocations() - before) / COUNTED_RUNS;
}

template <typename Run>
void measure(benchmark::State& state, Run&& run) {
  run();
  for (auto _ : state) run();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["allocs_per_run"] = allocations_per_run(run);
}

// One start and end of an interval record: three clocks each way.
void BM_interval_start_end(benchmark::State& state) {
  mox::interval_t interval;
  measure(state, [&] {
    mox::startInterval(&interval);
    mox::endInterval(&interval);
    benchmark::DoNotOptimize(interval.count);
  });
}
BENCHMARK(BM_interval_start_end);

// The named form: two look-ups by string on each side; only the first start
// allocates.
void BM_named_start_end(benchmark::State& state) {
  const std::string profile = "Bench";
  const std::string interval = "Step";
  measure(state, [&] {
    mox::_internal::startInterval(profile, interval);
    mox::_internal::endInterval(profile, interval);
  });
}
BENCHMARK(BM_named_start_end);

}  // namespace
