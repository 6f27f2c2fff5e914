// The cost of choosing a generation's parents: a generation's pre_process and
// 1,000 selections from a population of 1,000 evolved for ten generations
// with epsilon-lexicase on the quartic over 200 and 7,500 cases, for a
// tournament, for lexicase on every case and for down-sampled lexicase; and,
// as the measure to compare them with, one evaluation of that population.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <mox/gp/program.h>
#include <mox/gp/selection.h>

#include "example_ops.h"

namespace {

using namespace mox::gp;
using namespace mox::gp::examples;  // NOLINT: operator ids read best unqualified here

constexpr std::size_t POPULATION = 1000;

// A population of the ready-made operators evolved for ten generations with
// lexicase, every case's squared error after linear scaling stored.
struct evolved {
  explicit evolved(std::size_t cases)
      : fixture(7, &float_ops_operators,
                prog_config_t().set_thread_count(1).set_pop_size(POPULATION).set_case_count(cases)),
        rows(cases) {
    gp_program& program = *fixture.program;
    random_t random(11);
    for (auto& row : rows) {
      row.x = random.get_float(-1, 1);
      row.y = row.x * row.x * row.x * row.x + row.x * row.x * row.x + row.x * row.x + row.x;
    }
    fitness = [this](tree_t& tree, fitness_t& f, std::size_t index) {
      thread_local std::vector<float> values;
      values.resize(rows.size());
      tree.evaluate_batch<float, context>(rows, values);
      const auto errors = fixture.program->case_errors(index);
      double sum = 0;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const double e = static_cast<double>(values[i]) - rows[i].y;
        errors[i] = static_cast<float>(e * e);
        sum += e * e;
      }
      f.adjusted_fitness = 1 / (1 + sum / static_cast<double>(rows.size()));
    };
    program.generate_population(0, fitness);
    select_epsilon_lexicase_t lexicase;
    for (int generation = 0; generation < 10; ++generation) {
      program.create_next_generation(
          lexicase, lexicase, lexicase,
          default_next_pop_creator<select_epsilon_lexicase_t&, select_epsilon_lexicase_t&, select_epsilon_lexicase_t&>);
      program.next_generation();
      program.evaluate_fitness();
    }
  }

  program_fixture fixture;
  std::vector<context> rows;
  std::function<void(tree_t&, fitness_t&, std::size_t)> fitness;
};

evolved& population_of(std::size_t cases) {
  static std::unique_ptr<evolved> small, large;
  auto& slot = cases <= 200 ? small : large;
  if (!slot) slot = std::make_unique<evolved>(cases);
  return *slot;
}

// Arguments: cases; selection (0 a tournament of 5, otherwise lexicase on
// that many sampled cases, or on every case for a number as large as theirs).
void BM_parents(benchmark::State& state) {
  evolved& run = population_of(static_cast<std::size_t>(state.range(0)));
  gp_program& program = *run.fixture.program;
  auto& population = program.get_current_pop();
  population_stats& stats = program.get_population_stats();
  std::unique_ptr<selection_t> selection;
  if (state.range(1) == 0)
    selection = std::make_unique<select_tournament_t>(5);
  else
    selection = std::make_unique<select_epsilon_lexicase_t>(1.0, static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    selection->pre_process(program, population, stats);
    for (std::size_t pick = 0; pick < POPULATION; ++pick)
      benchmark::DoNotOptimize(&selection->select(program, population, stats));
  }
}
BENCHMARK(BM_parents)
    ->ArgsProduct({{200, 7500}, {0, 10, 20, 100, 7500}})
    ->ArgNames({"cases", "sampled"})
    ->Unit(benchmark::kMillisecond);

// One evaluation of the same population, on one thread.
void BM_evaluation(benchmark::State& state) {
  evolved& run = population_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) run.fixture.program->evaluate_fitness();
}
BENCHMARK(BM_evaluation)->Arg(200)->Arg(7500)->ArgName("cases")->Unit(benchmark::kMillisecond);

}  // namespace
