#ifndef MOX_TESTS_GP_CHECKPOINT_RUNS_H
#define MOX_TESTS_GP_CHECKPOINT_RUNS_H

// The runs that the checkpoint tests save and resume, shared by the tests
// and checkpoint_helper, which makes them in processes of their own (and by
// the island tests, which make one on every rank): the example's operators
// and error, with tournament or epsilon-lexicase selection, and a text
// record of everything a resumed run must reproduce.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <mox/gp/program.h>
#include <mox/gp/selection.h>

#include "symreg.h"
#include "tree_checks.h"

namespace mox::gp::checkpoint_runs {

enum class selection_kind { TOURNAMENT, LEXICASE };

struct run_options {
  selection_kind selection = selection_kind::TOURNAMENT;
  std::size_t threads = 1;
  bool parallel = false;
  std::size_t population = 100;
};

inline constexpr std::uint64_t SEED = 2024;
inline constexpr std::size_t CASES = 30;

// Settings away from the defaults, so that a value the file lost would show.
inline prog_config_t config_for(const run_options& options) {
  prog_config_t config;
  config.set_pop_size(options.population)
      .set_max_generations(1'000'000)
      .set_initial_min_tree_size(2)
      .set_initial_max_tree_size(5)
      .set_crossover_chance(0.7)
      .set_mutation_chance(0.2)
      .set_elite_count(2)
      .set_max_tree_depth(12)
      .set_max_tree_size(60)
      .set_evaluation_size(3)
      .set_thread_count(options.threads)
      .set_parallel_creation(options.parallel);
  if (options.selection == selection_kind::LEXICASE) config.set_case_count(CASES);
  return config;
}

// The example's target at points drawn from an engine of their own: the
// thread's engine is left to the run.
inline std::vector<symreg::context> fitness_cases() {
  random_t draws(77);
  std::vector<symreg::context> cases(CASES);
  for (auto& c : cases) {
    c.x = draws.get_float(-2, 2);
    c.y = symreg::example_function(c.x);
  }
  return cases;
}

// The example's error, also stored per case (empty without case_count).
struct example_fitness {
  gp_program* program;
  std::vector<symreg::context> cases = fitness_cases();

  void operator()(tree_t& tree, fitness_t& fitness, std::size_t index) {
    symreg::score(cases, tree, fitness, false, program->case_errors(index));
  }
};

// The example's operators with mul registered a second time in place of div:
// the same count and types, another set.
inline operator_storage mul_for_div(type_provider& types) {
  operator_builder<symreg::context> builder(types);
  builder.add_operator(symreg::add).add_operator(symreg::sub).add_operator(symreg::mul).add_operator(symreg::mul);
  builder.add_operator(symreg::op_sin).add_operator(symreg::op_cos).add_operator(symreg::op_exp);
  builder.add_operator(symreg::op_log).add_operator(symreg::lit, true).add_operator(symreg::op_x);
  return builder.build();
}

// A double's bit pattern, in decimal.
inline std::string bits(double value) { return std::to_string(std::bit_cast<std::uint64_t>(value)); }

// An individual's operator ids, literal bytes, fitness record and `errors`,
// numbers as their bit patterns, on one line without its newline.
inline std::string individual_text(const individual& ind, std::span<const float> errors) {
  std::string text = "ids";
  for (const auto id : examples::operation_ids(ind.tree)) text += " " + std::to_string(id);
  text += " literals";
  for (const auto slot : examples::literal_slots(ind.tree)) text += " " + std::to_string(slot);
  text += " fitness " + bits(ind.fitness.raw_fitness) + " " + bits(ind.fitness.standardized_fitness) + " " +
          bits(ind.fitness.adjusted_fitness) + " " + std::to_string(ind.fitness.hits) + " errors";
  for (const float error : errors) text += " " + std::to_string(std::bit_cast<std::uint32_t>(error));
  return text;
}

// A program over the example's operators (and float alone) with the run's
// configuration; or, for runs that must not resume one another, over other
// operators, types, seed or configuration.
struct example_run {
  using operator_set = operator_storage (*)(type_provider&);

  explicit example_run(const run_options& options) : example_run(options, config_for(options)) {}

  example_run(const run_options& options, const prog_config_t& config,
              operator_set operators = &symreg::example_operators, bool with_bool = false, std::uint64_t seed = SEED)
      : options(options) {
    types.register_type<float>();
    if (with_bool) types.register_type<bool>();
    program = std::make_unique<gp_program>(types, seed, config);
    program->set_operations(operators(types));
    fitness.program = program.get();
  }

  // The first population.
  void start() { program->generate_population(types.get_type<float>().id(), fitness); }

  void resume(const std::filesystem::path& path) { program->resume(path, types.get_type<float>().id(), fitness); }

  void advance(std::size_t generations) {
    for (std::size_t g = 0; g < generations; ++g) {
      if (options.selection == selection_kind::LEXICASE)
        next<select_epsilon_lexicase_t>();
      else
        next<select_tournament_t>(3);
    }
  }

  // dump()
  //
  // The generation, the thread's engine, the statistics, and every
  // individual's operator ids, literal bytes, fitness record and case errors,
  // numbers as their bit patterns: equal dumps are equal runs, bit for bit.
  [[nodiscard]] std::string dump() const {
    std::string text = "generation " + std::to_string(program->get_current_generation()) + "\nengine " +
                       std::to_string(program->get_random().get_seed()) + "\n";
    const auto& stats = program->get_population_stats();
    text += "stats " + bits(stats.overall_fitness.load()) + " " + bits(stats.average_fitness.load()) + " " +
            bits(stats.best_fitness.load()) + " " + bits(stats.worst_fitness.load());
    for (const double share : stats.normalized_fitness) text += " " + bits(share);
    text += "\n";
    const auto& individuals = program->get_current_pop().get_individuals();
    for (std::size_t i = 0; i < individuals.size(); ++i)
      text += std::to_string(i) + " " + individual_text(individuals[i], program->case_errors(i)) + "\n";
    return text;
  }

  run_options options;
  type_provider types;
  std::unique_ptr<gp_program> program;
  example_fitness fitness;

 private:
  template <typename Selection, typename... Args>
  void next(Args... args) {
    Selection selection(args...);
    program->create_next_generation(selection, selection, selection,
                                    default_next_pop_creator<Selection, Selection, Selection>);
    program->next_generation();
    program->evaluate_fitness();
  }
};

}  // namespace mox::gp::checkpoint_runs

#endif
