#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include <mox/gp/program.h>
#include <mox/gp/selection.h>

#include "symreg.h"

namespace {

using namespace mox::gp;

// Sends standard output to /dev/null while it lives.
class discarded_output {
 public:
  discarded_output() : saved(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~discarded_output() {
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
  discarded_output(const discarded_output&) = delete;
  discarded_output& operator=(const discarded_output&) = delete;

 private:
  int saved;
};

std::size_t threads_of(const benchmark::State& state) {
  return state.range(0) == 0 ? hardware_threads() : static_cast<std::size_t>(state.range(0));
}

// The example's fitness, in batches (argument 0) or case by case (1).
symreg::fitness_function_t fitness_of(std::int64_t case_by_case) { return {case_by_case != 0}; }

// A program over the example's operators and fitness cases, its first
// population generated and evaluated.
struct example_run {
  explicit example_run(prog_config_t config, std::int64_t case_by_case = 0)
      : fitness(fitness_of(case_by_case)), program(types, symreg::SEED, config) {
    program.get_random().set_seed(symreg::SEED);
    symreg::fill_fitness_cases(program);
    symreg::register_operators(program, types);
    discarded_output quiet;
    program.generate_population(types.get_type<float>().id(), fitness);
  }

  [[nodiscard]] double node_evaluations() {
    std::size_t nodes = 0;
    for (const auto& ind : program.get_current_pop()) nodes += ind.tree.get_operations().size();
    return static_cast<double>(nodes * symreg::FITNESS_CASE_COUNT);
  }

  symreg::fitness_function_t fitness;
  type_provider types;
  gp_program program;
};

// Creation alone of the example's next generation from its first one, on
// the calling thread or in parallel. Arguments: threads (0 for all cores),
// parallel creation.
void BM_creation(benchmark::State& state) {
  example_run run(
      symreg::example_config().set_thread_count(threads_of(state)).set_parallel_creation(state.range(1) != 0));
  select_tournament_t tournament(3);
  for (auto _ : state)
    run.program.create_next_generation(
        tournament, tournament, tournament,
        default_next_pop_creator<select_tournament_t, select_tournament_t, select_tournament_t>);
  state.counters["threads"] = static_cast<double>(threads_of(state));
  state.counters["creations/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * run.program.get_config().population_size), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_creation)
    ->ArgNames({"threads", "parallel"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The example's 50 generations: each creates the next population and
// evaluates it. Arguments: threads (0 for all cores), and 1 to limit trees
// to 12 levels and 60 nodes (0 for the example's unlimited trees).
void BM_generations(benchmark::State& state) {
  prog_config_t config = symreg::example_config().set_thread_count(threads_of(state));
  if (state.range(1) != 0) config.set_max_tree_depth(12).set_max_tree_size(60);
  example_run run(config);
  double evaluations = 0;
  for (auto _ : state) {
    select_tournament_t tournament(3);
    run.program.create_next_generation(
        tournament, tournament, tournament,
        default_next_pop_creator<select_tournament_t, select_tournament_t, select_tournament_t>);
    run.program.next_generation();
    run.program.evaluate_fitness();
    evaluations += run.node_evaluations();
  }
  state.counters["threads"] = static_cast<double>(threads_of(state));
  state.counters["generations/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["node_evals/s"] = benchmark::Counter(evaluations, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_generations)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"threads", "limits"})
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Evaluation alone of a population of 5000. Arguments: threads, 0 for
// batches or 1 for case by case, and the individuals a thread claims at a
// time (the example's 4, or more).
void BM_evaluation(benchmark::State& state) {
  example_run run(symreg::example_config()
                      .set_pop_size(5000)
                      .set_thread_count(threads_of(state))
                      .set_evaluation_size(static_cast<std::size_t>(state.range(2))),
                  state.range(1));
  const double evaluations = run.node_evaluations();
  for (auto _ : state) run.program.evaluate_fitness();
  state.counters["threads"] = static_cast<double>(threads_of(state));
  state.counters["node_evals/s"] =
      benchmark::Counter(evaluations * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_evaluation)
    ->ArgsProduct({{1, 8, 0}, {0, 1}, {4, 32}})
    ->ArgNames({"threads", "case_by_case", "claim"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole example from seed 41912 on all cores, output discarded.
// Argument: 0 for batches, 1 for case by case.
void BM_symreg_run(benchmark::State& state) {
  const symreg::fitness_function_t fitness = fitness_of(state.range(0));
  for (auto _ : state) {
    type_provider types;
    gp_program program(types, symreg::SEED, symreg::example_config());
    program.get_random().set_seed(symreg::SEED);
    discarded_output quiet;
    benchmark::DoNotOptimize(symreg::run(program, types, fitness));
  }
  state.counters["threads"] = static_cast<double>(hardware_threads());
}
BENCHMARK(BM_symreg_run)->ArgName("case_by_case")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
