#include "fit.h"

#include <signal.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include <mox/gp/pareto.h>
#include <mox/gp/selection.h>
#include <mox/std/format.h>

#if MOX_SR_HAVE_LITERALS
#include <mox/gp/literal_optimiser.h>
#endif

#include "errors.h"
#include "fitness.h"
#include "front.h"
#include "islands.h"
#include "output.h"
#include "report.h"
#include "run_state.h"
#include "text.h"
#include "tree_limits.h"

namespace mox::sr {
namespace {

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point start) { return std::chrono::duration<double>(steady::now() - start).count(); }

struct fit_data {
  // The rows the search fits, those it never fits but model selection
  // measures, and the test rows.
  dataset train;
  std::optional<dataset> validation;
  std::optional<dataset> test;
};

// Mixed into the seed for the validation rows' shuffle, so that they are
// not the rows a test split of the same seed would take.
constexpr std::uint64_t VALIDATION_SHUFFLE = 0x9e3779b97f4a7c15ull;

// Says how many rows of `data` were dropped, if any.
void report_dropped(const dataset& data, const fit_config& config) {
  if (data.dropped > 0 && !config.quiet)
    std::cerr << "mox-sr: dropped " << data.dropped << " of the " << data.file_rows << " rows of " << data.file
              << " for invalid cells\n";
}

fit_data prepare(const fit_config& config) {
  dataset data = read_dataset(config.data_file, {config.target, config.features, config.drop_invalid});
  report_dropped(data, config);
  fit_data prepared;
  if (config.test_file) {
    dataset test = read_dataset(*config.test_file, {config.target, data.features, config.drop_invalid});
    report_dropped(test, config);
    if (data.rows() < 2) throw input_error(data.file + ": one row is too few to train on (2 needed)");
    prepared.train = std::move(data);
    prepared.test = std::move(test);
  } else {
    const row_split split = split_rows(data.rows(), config.test_fraction, config.seed, data.file);
    prepared.train = select_rows(data, split.train);
    if (!split.test.empty()) prepared.test = select_rows(data, split.test);
  }
  if (config.validation_fraction > 0) {
    const dataset all = std::move(prepared.train);
    const row_split split = split_rows(all.rows(), config.validation_fraction, config.seed ^ VALIDATION_SHUFFLE,
                                       all.file, "validation", "to validate");
    prepared.train = select_rows(all, split.train);
    prepared.validation = select_rows(all, split.test);
  }
  check_target_varies(prepared.train, "training");
  return prepared;
}

// The signal that asked the run to stop; a second one stops it at once.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int signal) {
  if (stop_signal != 0) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  stop_signal = signal;
}

// SIGINT and SIGTERM ask the run to stop after the generation in progress
// while it lives. Each handler runs with both signals blocked, so that a
// second signal is always seen as the second.
class stop_signals {
 public:
  stop_signals() {
    stop_signal = 0;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, &previous_interrupt);
    sigaction(SIGTERM, &action, &previous_terminate);
  }
  ~stop_signals() {
    sigaction(SIGINT, &previous_interrupt, nullptr);
    sigaction(SIGTERM, &previous_terminate, nullptr);
  }
  stop_signals(const stop_signals&) = delete;
  stop_signals& operator=(const stop_signals&) = delete;

  // The signal caught, or 0.
  [[nodiscard]] int caught() const noexcept { return stop_signal; }

 private:
  struct sigaction previous_interrupt {};
  struct sigaction previous_terminate {};
};

// Lexicase keeps an error for every training row of every individual.
constexpr std::size_t MAX_LEXICASE_ERRORS = std::size_t{1} << 26;

gp::prog_config_t engine_config(const fit_config& config, gp::mutation_t& mutation, bounded_initializer& initializer,
                                std::size_t rows) {
  mutation.config.replacement_min_depth = config.mutation_min_depth;
  mutation.config.replacement_max_depth = config.mutation_max_depth;
  gp::prog_config_t engine;
  engine.set_mutation(mutation);
  engine.set_initializer(initializer);
  engine.set_pop_size(config.population)
      .set_max_generations(config.generations)
      .set_thread_count(config.threads)
      .set_elite_count(config.elites)
      .set_initial_min_tree_size(config.initial_min_depth)
      .set_initial_max_tree_size(config.initial_max_depth)
      .set_max_tree_depth(config.max_depth)
      .set_max_tree_size(config.max_size)
      .set_parallel_creation(config.parallel_creation);
  if (config.selection == "lexicase") {
    if (rows * config.population > MAX_LEXICASE_ERRORS)
      throw input_error(
          "--selection lexicase keeps an error for every training row of every individual: " + std::to_string(rows) +
          " rows and " + std::to_string(config.population) + " individuals are too many (at most " +
          std::to_string(MAX_LEXICASE_ERRORS) + " errors); use fewer rows or another selection");
    engine.set_case_count(rows);
  }
  return engine;
}

std::unique_ptr<gp::selection_t> selection_for(const fit_config& config) {
  if (config.selection == "double")
    return std::make_unique<gp::select_double_tournament_t>(config.tournament_size, config.size_pressure);
  if (config.selection == "lexicase")
    return std::make_unique<gp::select_epsilon_lexicase_t>(1.0, config.lexicase_cases);
  return std::make_unique<gp::select_tournament_t>(config.tournament_size);
}

#if MOX_SR_HAVE_LITERALS
// Levenberg-Marquardt on the literals, with the fitness's linear scaling.
class optimised_literals final : public literal_step {
 public:
  explicit optimised_literals(const fit_config& config)
      : optimiser({.iterations = config.optimise_steps, .share = config.optimise_share, .linear_scaling = true}) {}

  void choose(gp::gp_program& program) override { optimiser.choose(program); }

  void optimise(gp::tree_t& tree, std::size_t index, const case_table& cases) override {
    const auto target = cases.target();
    optimiser.optimise<row>(tree, index, cases.table(), [target](auto p, std::size_t i) { return p - target[i]; });
  }

  [[nodiscard]] std::uint64_t evaluations() const override { return optimiser.evaluations(); }

 private:
  gp::literal_optimiser optimiser;
};
#endif

std::unique_ptr<literal_step> literals_for(const fit_config& config) {
  if (config.optimise_steps == 0 || config.optimise_share <= 0) return nullptr;
#if MOX_SR_HAVE_LITERALS
  return std::make_unique<optimised_literals>(config);
#else
  throw input_error("--optimise-literals needs a mox-sr built with Eigen (libeigen3-dev); give 0 to turn it off");
#endif
}

// The index of the fittest individual, the first of equally fit ones.
std::size_t best_index(gp::population_t& population) {
  const auto& individuals = population.get_individuals();
  std::size_t best = 0;
  for (std::size_t i = 1; i < individuals.size(); ++i)
    if (individuals[i].fitness.selection_fitness() > individuals[best].fitness.selection_fitness()) best = i;
  return best;
}

population_figures figures_of(gp::gp_program& program) {
  const auto& individuals = program.get_current_pop().get_individuals();
  double nodes = 0;
  for (const auto& ind : individuals) nodes += static_cast<double>(ind.tree.get_operations().size());
  return {individuals[best_index(program.get_current_pop())], program.get_population_stats().average_fitness.load(),
          nodes / static_cast<double>(individuals.size()), individuals.size()};
}

generation_record record(std::uint64_t generation, const population_figures& figures, std::size_t best_size,
                         double generation_seconds, double elapsed) {
  const gp::fitness_t& fitness = figures.best.fitness;
  generation_record r;
  r.generation = generation;
  r.best_rmse = std::sqrt(fitness.raw_fitness);
  r.best_r2 = 1.0 - fitness.standardized_fitness;
  r.best_fitness = fitness.selection_fitness();
  r.mean_fitness = figures.mean_fitness;
  r.best_size = best_size;
  r.mean_size = figures.mean_size;
  r.evaluations_per_second = static_cast<double>(figures.individuals) / generation_seconds;
  r.elapsed_seconds = elapsed;
  return r;
}

// `value` in a fit alone; in a fit over islands, the largest of every
// rank's, so that a stop that one rank asks for stops them all together.
int agreed(island_fit* islands, int value) {
  return islands != nullptr ? static_cast<int>(islands->largest(static_cast<std::uint64_t>(value))) : value;
}

void print_progress(const generation_record& r) {
  char validation[64] = "";
  if (r.best_validation_rmse)
    std::snprintf(validation, sizeof(validation), ", validation RMSE %.6g", *r.best_validation_rmse);
  std::fprintf(stderr, "generation %zu: best RMSE %.6g, R2 %.6f%s, size %zu (mean %.1f), %.0f evaluations/s, %.2f s\n",
               r.generation, r.best_rmse, r.best_r2, validation, r.best_size, r.mean_size, r.evaluations_per_second,
               r.elapsed_seconds);
}

// The rows a fit measures on, as tables.
struct fit_tables {
  case_table train;
  std::optional<case_table> validation;
  std::optional<case_table> test;

  explicit fit_tables(const fit_data& data) : train(data.train) {
    if (data.validation) validation.emplace(*data.validation);
    if (data.test) test.emplace(*data.test);
  }

  // The RMSE of `tree`, with its scaling on the training rows, on the
  // validation and the test rows.
  void held_out(const gp::tree_t& tree, const fit_data& data, generation_record& r) const {
    if (!validation && !test) return;
    thread_local std::vector<float> values;
    const scaling scale = train.fitted_scaling(tree, values);
    if (validation) r.best_validation_rmse = measure(validation->predict(tree, scale), data.validation->y).rmse;
    if (test) r.best_test_rmse = measure(test->predict(tree, scale), data.test->y).rmse;
  }
};

// The selected model's prediction for every row, each with its split.
std::vector<predicted_row> predictions_of(const gp::tree_t& tree, const scaling& scale, const fit_data& data,
                                          const fit_tables& tables) {
  std::vector<predicted_row> rows;
  const auto add = [&](const case_table& cases, const dataset& rows_of, const char* split) {
    const std::vector<double> predicted = cases.predict(tree, scale);
    for (std::size_t r = 0; r < rows_of.rows(); ++r)
      rows.push_back({rows_of.indexes[r], split, rows_of.y[r], predicted[r]});
  };
  add(tables.train, data.train, "train");
  if (tables.validation) add(*tables.validation, *data.validation, "validation");
  if (tables.test) add(*tables.test, *data.test, "test");
  return rows;
}

// check_export()
//
// Throws the input_error that writing a model in `language` would throw at
// the end of the run, for a tree of each of `ops` over the first feature,
// before the search starts.
void check_export(sr_program& sr, const gp::export_language& language, const fit_config& config, const dataset& train) {
  for (std::size_t i = 0; i < config.ops.size(); ++i) {
    const std::size_t arguments = sr.program().get_operator_info(i).argc.argc;
    const std::vector<gp::argument_node> nodes{{i, std::vector<std::size_t>(arguments, 1), {}},
                                               {sr.first_variable(), {}, {}}};
    const gp::tree_t tree = gp::tree_from_arguments(sr.program(), nodes, 0);
    (void)export_model(sr, tree, {train.target, train.features, config.ops, sr.write(tree), {0, 1}, sr.accuracy()},
                       language);
  }
}

}  // namespace

int run_fit(const fit_config& config, island_fit* islands) {
  const steady::time_point start = steady::now();
  std::optional<gp::export_language> custom;
  if (config.export_template) {
    std::ifstream in(*config.export_template, std::ios::binary);
    if (!in) throw input_error(*config.export_template + ": cannot open the export template");
    std::stringstream text;
    text << in.rdbuf();
    custom = parse_language(text.str(), *config.export_template, config.ops);
  }
  const fit_data data = prepare(config);
  const fit_tables tables(data);
  const case_table& train = tables.train;

  gp::mutation_t mutation;
  const tree_limits limits{config.max_depth, config.max_size};
  bounded_initializer initializer(limits);
  sr_program sr(data.train.features, config.ops, *accuracy_of(config.functions),
                islands != nullptr ? islands->program_seed(config.seed) : config.seed,
                engine_config(config, mutation, initializer, data.train.rows()), config.literal_min,
                config.literal_max);
  gp::gp_program& program = sr.program();
  if (islands != nullptr) islands->attach(program);
  std::vector<gp::tree_t> seeds;
  for (const auto& formula : config.seed_formulas) {
    const std::string what = "--seed-formula " + in_quotes(formula);
    seeds.push_back(sr.read(formula, what));
    limits.check_seed(program, seeds.back(), what);
  }
  if (seeds.size() > config.population)
    throw input_error("more seed formulas (" + std::to_string(seeds.size()) + ") than the population (" +
                      std::to_string(config.population) + ")");
  if (custom) check_export(sr, *custom, config, data.train);

  fit_result result;
  result.threads = program.get_config().threads;
  const std::unique_ptr<literal_step> literals = literals_for(config);
  const scaled_mse_fitness fitness{train, literals.get(), config.selection == "lexicase" ? &program : nullptr};
  const std::unique_ptr<gp::selection_t> selection = selection_for(config);
  gp::pareto_archive_t archive([](const gp::individual& ind) { return ind.fitness.raw_fitness; });
  run_state state;
  // What the run had spent before it was saved, when it is resumed.
  double seconds_before = 0;
  std::uint64_t literal_evaluations_before = 0;
  const auto seconds = [&] { return seconds_before + seconds_since(start); };
  const auto literal_evaluations = [&] {
    return literal_evaluations_before + (literals ? literals->evaluations() : 0);
  };
  const auto save = [&] {
    state.seconds = seconds();
    state.literal_evaluations = literal_evaluations();
    program.save_checkpoint(*config.checkpoint, encode_state(config, sr, state, archive));
  };
  steady::time_point generation_start = steady::now();
  // Records the generation just evaluated (on rank 0 alone, for every
  // island, in a fit over islands), and saves a checkpoint when one is due.
  const auto finish_generation = [&] {
    state.evaluations += config.population;
    archive_population(archive, program.get_current_pop(), program.get_current_generation(), sr);
    const std::optional<population_figures> figures = islands != nullptr ? islands->gather() : figures_of(program);
    if (!figures) return;
    // The best individual's size as the front counts it.
    const std::size_t best_size = sr.simplify(figures->best.tree).get_operations().size();
    generation_record r =
        record(program.get_current_generation(), *figures, best_size, seconds_since(generation_start), seconds());
    tables.held_out(figures->best.tree, data, r);
    state.generations.push_back(r);
    if (!config.quiet) print_progress(state.generations.back());
    if (config.checkpoint && program.get_current_generation() % config.checkpoint_every == 0) save();
  };
  const stop_signals signals;

  if (config.resume) {
    std::vector<std::byte> saved;
    try {
      program.resume(*config.resume, sr.value_type(), fitness, &saved);
    } catch (const gp::checkpoint_error& e) {
      throw input_error(std::string("--resume: ") + e.what());
    }
    state = decode_state(saved, config, sr, archive, *config.resume);
    seconds_before = state.seconds;
    literal_evaluations_before = state.literal_evaluations;
  } else {
    if (literals) literals->choose(program);
    program.generate_population(sr.value_type(), fitness);
    if (!seeds.empty()) {
      for (std::size_t i = 0; i < seeds.size(); ++i) program.get_current_pop().get_individuals()[i].tree = seeds[i];
      if (literals) literals->choose(program);
      program.evaluate_fitness();
    }
    finish_generation();
  }
  result.stopped_by = "generations";
  while (!program.should_terminate()) {
    if (const int signal = agreed(islands, signals.caught()); signal != 0) {
      if (config.checkpoint) save();
      std::fprintf(stderr, "mox-sr: stopped by %s after generation %llu; %s\n", signal == SIGINT ? "SIGINT" : "SIGTERM",
                   static_cast<unsigned long long>(program.get_current_generation()),
                   config.checkpoint ? ("the checkpoint is " + *config.checkpoint).c_str()
                                     : "no checkpoint was asked for (--checkpoint)");
      return 128 + signal;
    }
    if (agreed(islands, config.time_limit > 0 && seconds() >= config.time_limit) != 0) {
      result.stopped_by = "time limit";
      break;
    }
    generation_start = steady::now();
    program.create_next_generation(*selection, *selection, *selection,
                                   gp::default_next_pop_creator<gp::selection_t&, gp::selection_t&, gp::selection_t&>);
    program.next_generation();
    if (literals) literals->choose(program);
    program.evaluate_fitness();
    if (islands != nullptr) islands->evaluated();
    finish_generation();
  }
  if (config.checkpoint && program.get_current_generation() % config.checkpoint_every != 0) save();
  result.generations = state.generations;
  result.evaluations = state.evaluations + literal_evaluations();
  if (islands != nullptr) {
    islands->merge(archive);
    result.evaluations = islands->sum(result.evaluations);
    if (!islands->reports()) return 0;
  }

  std::vector<std::pair<std::string, gp::export_language>> languages;
  for (const auto& [name, text] : builtin_languages()) languages.emplace_back(name, parse_language(text, name, {}));
  if (custom) {
    languages.emplace_back(custom->name().empty() ? "custom" : custom->name(), *custom);
    result.export_extension = custom->extension().empty() ? "txt" : custom->extension();
  }
  const auto rows_of = [](const std::optional<case_table>& cases,
                          const std::optional<dataset>& rows) -> std::optional<row_set> {
    if (!cases) return std::nullopt;
    return row_set{*cases, *rows};
  };
  result.front = measure_front(archive, sr, config, {train, data.train}, rows_of(tables.validation, data.validation),
                               rows_of(tables.test, data.test), languages);
  select_models(result, config, data.train, data.validation);
  const gp::tree_t chosen = sr.read(result.chosen().formula.tree, "the selected model");
  result.predictions = predictions_of(chosen, result.chosen().formula.scale, data, tables);
  result.seconds = seconds();

  const report_rows rows{data.train, data.validation ? &*data.validation : nullptr, data.test ? &*data.test : nullptr};
  print_report(std::cout, result, config, rows);
  if (config.out_dir) write_fit_output(config, result, rows);
  return 0;
}

}  // namespace mox::sr
