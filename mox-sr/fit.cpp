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
#include "islands.h"
#include "output.h"
#include "report.h"
#include "run_state.h"
#include "text.h"

namespace mox::sr {
namespace {

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point start) { return std::chrono::duration<double>(steady::now() - start).count(); }

struct fit_data {
  dataset train;
  std::optional<dataset> test;
};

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

gp::prog_config_t engine_config(const fit_config& config, gp::mutation_t& mutation, std::size_t rows) {
  mutation.config.replacement_min_depth = config.mutation_min_depth;
  mutation.config.replacement_max_depth = config.mutation_max_depth;
  gp::prog_config_t engine;
  engine.set_mutation(mutation);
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

// The non-dominated trees by training error and size, with their measures.
// `test_table` holds the rows of `test` where there is one.
std::vector<pareto_row> pareto_rows(const gp::pareto_archive_t& archive, sr_program& sr, const case_table& train,
                                    const dataset& train_data, const std::optional<dataset>& test,
                                    const std::optional<case_table>& test_table, const gp::export_language& infix) {
  std::vector<pareto_row> rows;
  std::vector<float> values;
  for (const auto& entry : archive.entries()) {
    const scaling scale = train.fitted_scaling(entry.ind.tree, values);
    pareto_row row{entry.size, std::sqrt(entry.error), {}, {}};
    if (test_table) row.test_r2 = measure(test_table->predict(entry.ind.tree, scale), test->y).r2;
    const model formula{train_data.target, train_data.features, {}, sr.write(entry.ind.tree), scale};
    row.infix = export_model(sr, entry.ind.tree, formula, infix);
    while (!row.infix.empty() && (row.infix.back() == '\n' || row.infix.back() == '\r')) row.infix.pop_back();
    rows.push_back(std::move(row));
  }
  return rows;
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

generation_record record(std::uint64_t generation, const population_figures& figures, double generation_seconds,
                         double elapsed) {
  const gp::fitness_t& fitness = figures.best.fitness;
  generation_record r;
  r.generation = generation;
  r.best_rmse = std::sqrt(fitness.raw_fitness);
  r.best_r2 = 1.0 - fitness.standardized_fitness;
  r.best_fitness = fitness.selection_fitness();
  r.mean_fitness = figures.mean_fitness;
  r.best_size = figures.best.tree.get_operations().size();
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
  std::fprintf(stderr, "generation %zu: best RMSE %.6g, R2 %.6f, size %zu (mean %.1f), %.0f evaluations/s, %.2f s\n",
               r.generation, r.best_rmse, r.best_r2, r.best_size, r.mean_size, r.evaluations_per_second,
               r.elapsed_seconds);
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
  const case_table train(data.train);

  gp::mutation_t mutation;
  const function_accuracy accuracy = *accuracy_of(config.functions);
  sr_program sr(data.train.features, config.ops, accuracy,
                islands != nullptr ? islands->program_seed(config.seed) : config.seed,
                engine_config(config, mutation, data.train.rows()), config.literal_min, config.literal_max);
  gp::gp_program& program = sr.program();
  if (islands != nullptr) islands->attach(program);
  std::vector<gp::tree_t> seeds;
  for (const auto& formula : config.seed_formulas)
    seeds.push_back(sr.read(formula, "--seed-formula " + in_quotes(formula)));
  if (seeds.size() > config.population)
    throw input_error("more seed formulas (" + std::to_string(seeds.size()) + ") than the population (" +
                      std::to_string(config.population) + ")");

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
  // Records the generation just evaluated and its champion (on rank 0 alone,
  // for every island, in a fit over islands), and saves a checkpoint when one
  // is due.
  const auto finish_generation = [&] {
    state.evaluations += config.population;
    const std::optional<population_figures> figures = islands != nullptr ? islands->gather() : figures_of(program);
    if (!figures) return;
    if (figures->best.fitness.selection_fitness() > state.champion.fitness.selection_fitness())
      state.champion = figures->best;
    state.generations.push_back(
        record(program.get_current_generation(), *figures, seconds_since(generation_start), seconds()));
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
    archive.update(program.get_current_pop(), 0);
    state.champion = program.get_current_pop().get_individuals()[best_index(program.get_current_pop())];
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
    archive.update(program.get_current_pop(), program.get_current_generation());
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
  const gp::individual& champion = state.champion;
  std::optional<case_table> test_table;
  if (data.test) test_table.emplace(*data.test);
  std::vector<std::pair<std::string, gp::export_language>> languages;
  for (const auto& [name, text] : builtin_languages()) languages.emplace_back(name, parse_language(text, name, {}));
  result.pareto = pareto_rows(archive, sr, train, data.train, data.test, test_table, languages.front().second);

  // The champion's scaling, its measures and its forms.
  std::vector<float> values;
  result.best = {data.train.target,
                 data.train.features,
                 config.ops,
                 sr.write(champion.tree),
                 train.fitted_scaling(champion.tree, values),
                 accuracy};
  result.size = champion.tree.get_operations().size();
  result.depth = champion.tree.get_depth(program);
  std::vector<double> train_predicted = result.best.scale.apply(values);
  result.train = measure(train_predicted, data.train.y);
  if (test_table) {
    result.plot_predicted = test_table->predict(champion.tree, result.best.scale);
    result.plot_actual = data.test->y;
    result.test = measure(result.plot_predicted, result.plot_actual);
  } else {
    result.plot_predicted = std::move(train_predicted);
    result.plot_actual = data.train.y;
  }
  result.forms.emplace_back("prefix", result.best.tree);
  for (const auto& [name, language] : languages)
    result.forms.emplace_back(name, export_model(sr, champion.tree, result.best, language));
  if (custom) {
    result.forms.emplace_back(custom->name().empty() ? "custom" : custom->name(),
                              export_model(sr, champion.tree, result.best, *custom));
    result.export_extension = custom->extension().empty() ? "txt" : custom->extension();
  }
  result.seconds = seconds();

  print_report(std::cout, result, data.train, data.test ? &*data.test : nullptr);
  if (config.out_dir) write_fit_output(config, result, data.train, data.test ? &*data.test : nullptr);
  return 0;
}

}  // namespace mox::sr
