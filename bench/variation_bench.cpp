/*
 * Times crossover and mutation, one application per iteration, and reports each as a rate. Each
 * benchmark first builds its own parents outside the timed loop: a generated population's trees,
 * filtered by size and then read by an index that wraps round.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include <mox/gp/generators.h>
#include <mox/gp/transformers.h>

#include "example_ops.h"

namespace {

using namespace mox::gp;

// Parents of the example's first population (ramped half and half with
// depths 2 to 6) that crossover accepts, at least 5 operations each.
struct parents {
  parents() {
    ramped_half_initializer_t ramped;
    for (auto& ind : ramped.generate({*f.program, 0, 2000, 2, 6}))
      if (ind.tree.get_operations().size() >= 5) trees.push_back(std::move(ind.tree));
  }

  // Any index will do, however large, but the modulus needs at least one tree to have passed the
  // filter.
  [[nodiscard]] const tree_t& operator[](std::size_t i) const { return trees[i % trees.size()]; }

  examples::program_fixture f{41912};
  std::vector<tree_t> trees;
};

void report_rate(benchmark::State& state, const char* name) {
  state.counters[name] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_crossover(benchmark::State& state) {
  const parents p;
  const crossover_t crossover;
  std::size_t i = 0;
  for (auto _ : state) {
    // Strides of 1 and 7 vary the pairs: (0, 3), (1, 10), (2, 17), each modulo the tree count.
    auto result = crossover.apply(*p.f.program, p[i], p[i * 7 + 3]);
    benchmark::DoNotOptimize(result);
    ++i;
  }
  report_rate(state, "crossovers/s");
}
BENCHMARK(BM_crossover);

void BM_mutation(benchmark::State& state) {
  const parents p;
  const mutation_t mutation;
  std::size_t i = 0;
  for (auto _ : state) {
    tree_t mutant = mutation.apply(*p.f.program, p[i++]);
    benchmark::DoNotOptimize(mutant);
  }
  report_rate(state, "mutations/s");
}
BENCHMARK(BM_mutation);

}  // namespace
