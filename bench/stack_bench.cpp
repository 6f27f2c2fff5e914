#include <benchmark/benchmark.h>

#include <mox/gp/stack.h>

#include "alloc_counter.h"

namespace {

using mox::gp::stack_allocator;

constexpr int COUNTED_ROUNDS = 100;

// Heap allocations per value over COUNTED_ROUNDS rounds of `round`, made
// after the warm-up round; counted outside the timed loop, so that the
// benchmark framework's own allocations do not show.
template <typename Round>
double allocations_per_value(Round&& round, std::int64_t values_per_round) {
  const auto before = mox::bench::allocations();
  for (int i = 0; i < COUNTED_ROUNDS; ++i) round();
  return static_cast<double>(mox::bench::allocations() - before) /
         static_cast<double>(values_per_round * COUNTED_ROUNDS);
}

float push_pop(stack_allocator& stack, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) stack.push(static_cast<float>(i));
  float sum = 0;
  for (std::int64_t i = 0; i < count; ++i) sum += stack.pop<float>();
  return sum;
}

// Pushes and pops `range(0)` floats per iteration on one long-lived stack:
// the warm-up round allocates the blocks, later rounds reuse them.
void BM_push_pop_float(benchmark::State& state) {
  const auto count = state.range(0);
  stack_allocator stack;
  const auto round = [&] { benchmark::DoNotOptimize(push_pop(stack, count)); };
  round();
  for (auto _ : state) round();
  state.SetItemsProcessed(count * static_cast<std::int64_t>(state.iterations()));
  state.counters["allocs_per_value"] = allocations_per_value(round, count);
}
BENCHMARK(BM_push_pop_float)->Arg(64)->Arg(508)->Arg(4096);

// Moves `range(0)` floats from one stack to another and back.
void BM_transfer_float(benchmark::State& state) {
  const auto count = state.range(0);
  stack_allocator a;
  stack_allocator b;
  for (std::int64_t i = 0; i < count; ++i) a.push(static_cast<float>(i));
  const auto round = [&] {
    for (std::int64_t i = 0; i < count; ++i) a.transfer_bytes(b, sizeof(float));
    for (std::int64_t i = 0; i < count; ++i) b.transfer_bytes(a, sizeof(float));
    benchmark::ClobberMemory();
  };
  round();
  for (auto _ : state) round();
  state.SetItemsProcessed(2 * count * static_cast<std::int64_t>(state.iterations()));
  state.counters["allocs_per_value"] = allocations_per_value(round, 2 * count);
}
BENCHMARK(BM_transfer_float)->Arg(64)->Arg(508)->Arg(4096);

}  // namespace
