// The example's code. Its report shows the source line of every record that
// run() logs, and the recorded report of seed 41912 holds those lines: code
// added to this file goes below run(), so that they stay where they are.

#include "symreg.h"

#include <iostream>

#include <mox/gp/selection.h>
#include <mox/profiling/profiler_v2.h>
#include <mox/std/logging.h>

namespace symreg {
namespace {

using namespace mox::gp;
namespace profiler = mox::_internal;

constexpr const char* PROFILE = "Symbolic Regression";

}  // namespace

std::array<context, FITNESS_CASE_COUNT> fitness_cases;

float example_function(float x) {
  const float square = x * x;
  const float cube = square * x;
  const float fourth = cube * x;
  return ((fourth + cube) + square) + x;
}

// The engine of the tree being generated, which is the program's get_random()
// on the thread that generates it (a pair's stream under parallel creation):
// the literal needs no program of its own.
float draw_literal() { return generation_random().get_float(-320, 320); }

// The calling thread's engine starts at the seed of the first program that
// asks on the thread, and every program there shares it: the cases of seed
// 41912 are drawn on a fresh thread, or after get_random().set_seed(SEED).
void fill_fitness_cases(gp_program& program) {
  for (auto& c : fitness_cases) {
    c.x = program.get_random().get_float(-5, 5);
    c.y = example_function(c.x);
  }
}

void fitness_function_t::operator()(tree_t& tree, fitness_t& fitness, std::size_t) const {
  score(fitness_cases, tree, fitness, case_by_case);
}

operator_storage example_operators(type_provider& type_system) {
  operator_builder<context> builder(type_system);
  builder.add_operator(add).add_operator(sub).add_operator(mul).add_operator(pro_div);
  builder.add_operator(op_sin).add_operator(op_cos).add_operator(op_exp).add_operator(op_log);
  builder.add_operator(lit, true).add_operator(op_x);
  return builder.build();
}

prog_config_t example_config() {
  prog_config_t config;
  config.set_initial_min_tree_size(2)
      .set_initial_max_tree_size(6)
      .set_elite_count(0)
      .set_max_generations(50)
      .set_pop_size(500)
      .set_thread_count(0);
  return config;
}

void register_operators(gp_program& program, type_provider& type_system) {
  type_system.register_type<float>();
  program.set_operations(example_operators(type_system));
}

int run(gp_program& program, type_provider& type_system, const fitness_function_t& fitness) {
  MOX_INFO("Starting MOX-GP Symbolic Regression Example");
  profiler::startInterval(PROFILE, "Main");

  MOX_DEBUG("Setup Fitness cases");
  fill_fitness_cases(program);

  MOX_DEBUG("Setup Types and Operators");
  register_operators(program, type_system);

  MOX_DEBUG("Generate Initial Population");
  program.generate_population(type_system.get_type<float>().id(), fitness);

  MOX_DEBUG("Begin Generation Loop");
  while (!program.should_terminate()) {
    MOX_TRACE("------------{Begin Generation %ld}------------", static_cast<long>(program.get_current_generation()));
    profiler::startInterval(PROFILE, "Gen");
    select_tournament_t reproduction_selection(3);
    select_tournament_t mutation_selection(3);
    select_tournament_t crossover_selection(3);
    program.create_next_generation(
        crossover_selection, mutation_selection, reproduction_selection,
        default_next_pop_creator<select_tournament_t, select_tournament_t, select_tournament_t>);
    profiler::endInterval(PROFILE, "Gen");

    MOX_TRACE("Move to next generation");
    profiler::startInterval(PROFILE, "Fitness");
    program.next_generation();
    MOX_TRACE("Evaluate Fitness");
    program.evaluate_fitness();
    profiler::endInterval(PROFILE, "Fitness");
    MOX_TRACE("----------------------------------------------");
    std::cout << std::endl;
  }
  profiler::endInterval(PROFILE, "Main");

  const auto best = program.get_best_individuals<3>();
  MOX_INFO("Best approximations:");
  for (const auto& entry : best) {
    const individual& ind = entry.get();
    MOX_DEBUG("Fitness: %lf, stand: %lf, raw: %lf", ind.fitness.adjusted_fitness, ind.fitness.standardized_fitness,
              ind.fitness.raw_fitness);
    ind.tree.print(program, std::cout, true, false, false);
    std::cout << "\n";
  }

  auto& stats = program.get_population_stats();
  MOX_INFO("Stats:");
  MOX_INFO("Average fitness: %lf", stats.average_fitness.load());
  MOX_INFO("Best fitness: %lf", stats.best_fitness.load());
  MOX_INFO("Worst fitness: %lf", stats.worst_fitness.load());
  MOX_INFO("Overall fitness: %lf", stats.overall_fitness.load());

  profiler::printProfile(PROFILE, mox::PRINT_CYCLES | mox::PRINT_WALL | mox::PRINT_THREAD, mox::sort_by::CYCLES,
                         mox::logging::log_level::NONE);
  return 0;
}

void score(std::span<context> cases, tree_t& tree, fitness_t& fitness, bool case_by_case, std::span<float> errors) {
  // The tree's values for every case at once, folded in case order as one
  // case at a time would: the same sums, bit for bit.
  thread_local std::vector<float> values;
  values.resize(cases.size());
  if (case_by_case)
    for (std::size_t i = 0; i < cases.size(); ++i) values[i] = tree.get_evaluation_value<float>(&cases[i]);
  else
    tree.evaluate_batch<float, context>(cases, values);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const context& c = cases[i];
    const float diff = std::abs(c.y - values[i]);
    const bool counted = static_cast<double>(diff) < 1e15;
    if (counted) {
      fitness.raw_fitness += diff;
      if (diff < 0.01f) ++fitness.hits;
    } else {
      fitness.raw_fitness += 1e15;
    }
    if (!errors.empty()) errors[i] = counted ? diff : 1e15f;
  }
  fitness.standardized_fitness = fitness.raw_fitness;
  fitness.adjusted_fitness = 1.0 / (1.0 + fitness.standardized_fitness);
}

}  // namespace symreg
