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

// Argument 0: ramped half and half over maximum depths 2 to 6, as a first
// population is made; 1: full trees of depth 2 to 6, a fifth each.
void BM_evaluate_trees(benchmark::State& state) {
  examples::program_fixture f(41912);
  auto cases = fitness_cases(*f.program);
  ramped_half_initializer_t ramped;
  full_generator_t full;
  population_t trees;
  if (state.range(0) == 0) {
    trees = ramped.generate({*f.program, 0, TREES, 2, 7});
  } else {
    for (std::size_t i = 0; i < TREES; ++i)
      trees.get_individuals().emplace_back(full.generate({*f.program, 0, 2, 2 + i % 5}));
  }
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
BENCHMARK(BM_evaluate_trees)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
