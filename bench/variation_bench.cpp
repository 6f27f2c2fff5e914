#include <benchmark/benchmark.h>

#include <mox/gp/generators.h>
#include <mox/gp/transformers.h>

#include "example_ops.h"

namespace {

using namespace mox::gp;

constexpr std::size_t TREES = 500;

// Parents of the example's initial sizes (ramped half and half, depths 2 to 6).
population_t parents(gp_program& program) {
  ramped_half_initializer_t ramped;
  return ramped.generate({program, 0, TREES, 2, 6});
}

void BM_crossover(benchmark::State& state) {
  examples::program_fixture f(41912);
  const population_t trees = parents(*f.program);
  const auto& individuals = trees.get_individuals();
  const crossover_t crossover;
  std::size_t i = 0;
  for (auto _ : state) {
    auto result = crossover.apply(*f.program, individuals[i % TREES].tree, individuals[(i * 7 + 3) % TREES].tree);
    benchmark::DoNotOptimize(result);
    ++i;
  }
  state.counters["crossovers/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_crossover);

void BM_mutation(benchmark::State& state) {
  examples::program_fixture f(41912);
  const population_t trees = parents(*f.program);
  const auto& individuals = trees.get_individuals();
  const mutation_t mutation;
  std::size_t i = 0;
  for (auto _ : state) {
    tree_t mutant = mutation.apply(*f.program, individuals[i++ % TREES].tree);
    benchmark::DoNotOptimize(mutant);
  }
  state.counters["mutations/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_mutation);

}  // namespace
