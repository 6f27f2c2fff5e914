#include <benchmark/benchmark.h>

#include <vector>

#include <mox/gp/generators.h>

#include "alloc_counter.h"
#include "example_ops.h"

namespace {

using namespace mox::gp;
using examples::context;

constexpr std::size_t CASES = 200;
constexpr std::size_t TREES = 500;

std::vector<context> fitness_cases(gp_program& program) {
  std::vector<context> cases(CASES);
  for (auto& c : cases) c.x = program.get_random().get_float(-5, 5);
  return cases;
}

// Evaluates every tree once per fitness case, one case at a time, as a
// fitness function does.
float evaluate_all(const population_t& trees, std::vector<context>& cases) {
  float sum = 0;
  for (const auto& ind : trees)
    for (auto& c : cases) sum += ind.tree.get_evaluation_value<float>(&c);
  return sum;
}

void BM_evaluate_trees(benchmark::State& state) {
  examples::program_fixture f(41912);
  auto cases = fitness_cases(*f.program);
  ramped_half_initializer_t ramped;
  const population_t trees = ramped.generate({*f.program, 0, TREES, 2, 7});
  std::size_t nodes = 0;
  for (const auto& ind : trees) nodes += ind.tree.get_operations().size();

  benchmark::DoNotOptimize(evaluate_all(trees, cases));
  for (auto _ : state) benchmark::DoNotOptimize(evaluate_all(trees, cases));

  const auto before = mox::bench::allocations();
  benchmark::DoNotOptimize(evaluate_all(trees, cases));
  state.counters["allocs_per_eval"] =
      static_cast<double>(mox::bench::allocations() - before) / static_cast<double>(TREES * CASES);
  state.counters["nodes_per_tree"] = static_cast<double>(nodes) / TREES;
  state.counters["node_evals/s"] =
      benchmark::Counter(static_cast<double>(nodes * CASES * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_evaluate_trees)->Unit(benchmark::kMillisecond);

}  // namespace
