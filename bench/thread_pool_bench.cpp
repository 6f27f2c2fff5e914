// What a job on the evaluation pool costs beyond its work: the start of all
// threads and the wait for the last one.

#include <benchmark/benchmark.h>

#include <atomic>

#include <mox/gp/config.h>
#include <mox/gp/thread_pool.h>

namespace {

using mox::gp::detail::thread_pool;

std::size_t threads_of(const benchmark::State& state) {
  return state.range(0) == 0 ? mox::gp::hardware_threads() : static_cast<std::size_t>(state.range(0));
}

// A job of one empty slice per thread. Argument: threads (0 for all cores).
void BM_empty_job(benchmark::State& state) {
  thread_pool pool(threads_of(state));
  std::atomic<std::size_t> slices = 0;
  for (auto _ : state)
    pool.for_each_slice(pool.size(), 1, [&](std::size_t, std::size_t, std::size_t) {
      slices.fetch_add(1, std::memory_order_relaxed);
    });
  state.counters["threads"] = static_cast<double>(pool.size());
  state.counters["jobs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_empty_job)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
