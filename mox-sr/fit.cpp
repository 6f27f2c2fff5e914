#include "fit.h"

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>

#include <mox/gp/pareto.h>
#include <mox/gp/pareto_selection.h>
#include <mox/gp/selection.h>
#include <mox/gp/variation.h>

#if MOX_SR_HAVE_LITERALS
#include <mox/gp/literal_optimiser.h>
#endif

#include "csv.h"
#include "errors.h"
#include "fitness.h"
#include "front.h"
#include "input_file.h"
#include "islands.h"
#include "report.h"
#include "run_state.h"
#include "stop_signals.h"
#include "text.h"
#include "tree_limits.h"

namespace mox::sr {
namespace {

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point start) { return std::chrono::duration<double>(steady::now() - start).count(); }

// Mixed into the seed for the validation rows' and the sample's shuffles,
// so that they are not the rows a test split of the same seed would take.
constexpr std::uint64_t VALIDATION_SHUFFLE = 0x9e3779b97f4a7c15ull;
constexpr std::uint64_t SAMPLE_SHUFFLE = 0xbf58476d1ce4e5b9ull;

// Says which delimiter was detected, if not a comma, and how many rows of
// `data` were dropped, if any.
void report_dropped(const dataset& data, const fit_config& config) {
  if (!config.format.delimiter && data.delimiter != ',' && !config.quiet)
    std::cerr << "mox-sr: read " << data.file << " as " << delimiter_name(data.delimiter) << "-separated\n";
  if (data.dropped > 0 && !config.quiet)
    std::cerr << "mox-sr: dropped " << data.dropped << " of the " << data.file_rows << " rows of " << data.file
              << " for invalid cells\n";
}

// Lexicase keeps an error for each of its rows of every individual.
constexpr std::size_t MAX_LEXICASE_ERRORS = std::size_t{1} << 26;
// Mixed into the seed for lexicase's rows of each generation.
constexpr std::uint64_t LEXICASE_ROWS = 0x94d049bb133111ebull;

// The rows whose errors lexicase keeps, of the `rows` search rows.
std::size_t lexicase_rows(const fit_config& config, std::size_t rows) {
  return config.lexicase_cases == 0 ? rows : std::min(config.lexicase_cases, rows);
}

// The variation of a fit: its crossover and its mutation.
struct search_variation {
  gp::crossover_t subtree;
  gp::fitting_crossover_t fitting;
  gp::mixed_mutation_t mutation;

  explicit search_variation(const fit_config& config) : mutation(mutation_config(config), config.mutations) {}

  [[nodiscard]] gp::crossover_t& crossover(const fit_config& config) {
    return config.crossover == "fitting" ? fitting : subtree;
  }

 private:
  static gp::mutation_t::config_t mutation_config(const fit_config& config) {
    gp::mutation_t::config_t c;
    c.replacement_min_depth = config.mutation_min_depth;
    c.replacement_max_depth = config.mutation_max_depth;
    return c;
  }
};

gp::prog_config_t engine_config(const fit_config& config, search_variation& variation, bounded_initializer& initializer,
                                std::size_t rows) {
  gp::prog_config_t engine;
  engine.set_mutation(variation.mutation);
  engine.set_crossover(variation.crossover(config));
  engine.set_initializer(initializer);
  engine.set_pop_size(config.population)
      .set_max_generations(config.generations > 0 ? config.generations : std::numeric_limits<std::size_t>::max())
      .set_thread_count(config.threads)
      .set_elite_count(config.elites)
      .set_initial_min_tree_size(config.initial_min_depth)
      .set_initial_max_tree_size(config.initial_max_depth)
      .set_max_tree_depth(config.max_depth)
      .set_max_tree_size(config.max_size)
      .set_parallel_creation(config.parallel_creation);
  if (config.selection == "lexicase") {
    const std::size_t kept = lexicase_rows(config, rows);
    if (kept * config.population > MAX_LEXICASE_ERRORS)
      throw input_error("--selection lexicase keeps an error for every " +
                        std::string(kept == rows ? "training" : "sampled") +
                        " row of every individual: " + std::to_string(kept) + " rows and " +
                        std::to_string(config.population) + " individuals are too many (at most " +
                        std::to_string(MAX_LEXICASE_ERRORS) + " errors); use fewer rows or another selection");
    engine.set_case_count(kept);
  }
  return engine;
}

std::unique_ptr<gp::selection_t> selection_for(const fit_config& config) {
  if (config.selection == "double")
    return std::make_unique<gp::select_double_tournament_t>(config.tournament_size, config.size_pressure);
  if (config.selection == "lexicase") return std::make_unique<gp::select_epsilon_lexicase_t>(1.0, 0, true);
  if (config.selection == "pareto") return std::make_unique<gp::select_pareto_tournament_t>(config.tournament_size);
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

// When a stalled search starts again: it counts the generations in a row
// whose best training error fell by less than a thousandth, and keeps the
// generations that began a new population.
class restart_clock {
 public:
  // The least share by which the best error must fall for the search to
  // count as going on.
  static constexpr double GAIN = 1e-3;

  explicit restart_clock(std::size_t after) : after(after) {}

  // Takes the record of every generation in turn, from the first.
  void observe(const generation_record& r) {
    if (due) started.push_back(r.generation);
    due = stalled(r.best_rmse);
  }

  // Whether the next generation is to be a new population.
  [[nodiscard]] bool due_next() const noexcept { return due; }

  [[nodiscard]] const std::vector<std::size_t>& restarts() const noexcept { return started; }

 private:
  // A new population's best is measured from afresh.
  bool stalled(double best_rmse) {
    if (after == 0) return false;
    if (best_rmse < best * (1 - GAIN)) {
      best = best_rmse;
      still = 0;
      return false;
    }
    if (++still < after) return false;
    best = std::numeric_limits<double>::infinity();
    still = 0;
    return true;
  }

  std::size_t after;
  double best = std::numeric_limits<double>::infinity();
  std::size_t still = 0;
  bool due = false;
  std::vector<std::size_t> started;
};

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

// The rows a fit measures on, as tables.
struct fit_tables {
  case_table train;
  std::optional<case_table> validation;
  std::optional<case_table> test;
  std::optional<case_table> sample;

  explicit fit_tables(const fit_inputs& data) : train(data.train) {
    if (data.validation) validation.emplace(*data.validation);
    if (data.test) test.emplace(*data.test);
    if (data.sample) sample.emplace(*data.sample);
  }

  // The rows the search fits.
  [[nodiscard]] const case_table& search() const { return sample ? *sample : train; }

  // The RMSE of `tree`, with its scaling on the training rows, on the
  // validation and the test rows.
  void held_out(const gp::tree_t& tree, const fit_inputs& data, generation_record& r) const {
    if (!validation && !test) return;
    thread_local std::vector<float> values;
    const scaling scale = train.fitted_scaling(tree, values);
    if (validation)
      r.best_validation_rmse = measure(validation->predict(tree, scale), data.validation->y, data.validation->w).rmse;
    if (test) r.best_test_rmse = measure(test->predict(tree, scale), data.test->y, data.test->w).rmse;
  }
};

// The selected model's prediction for every row, each with its split.
std::vector<predicted_row> predictions_of(const gp::tree_t& tree, const scaling& scale, const fit_inputs& data,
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
    (void)export_model(sr.program().operators(), sr.codecs(), tree,
                       {train.target, train.features, config.ops, sr.write(tree), {0, 1}, sr.accuracy()}, language);
  }
}

// The language of --export-template, read and checked against --ops.
std::optional<gp::export_language> custom_language(const fit_config& config) {
  if (!config.export_template) return std::nullopt;
  return parse_language(read_input(*config.export_template), *config.export_template, config.ops);
}

void print_progress(const generation_record& r) { std::fprintf(stderr, "%s\n", progress_line(r).c_str()); }

}  // namespace

fit_inputs load_inputs(const fit_config& config) {
  dataset data = read_dataset(config.data_file, {config.target, config.features, config.drop_invalid, "feature",
                                                 config.format, true, config.weights});
  report_dropped(data, config);
  if (config.test_file) {
    dataset test = read_dataset(*config.test_file, {config.target, data.features, config.drop_invalid, "feature",
                                                    config.format, true, config.weights});
    report_dropped(test, config);
    if (data.rows() < 2) throw input_error(data.file + ": one row is too few to train on (2 needed)");
    return hold_out_validation(std::move(data), std::move(test), config);
  }
  const row_split split = split_rows(data.rows(), config.test_fraction, config.seed, data.file);
  std::optional<dataset> test;
  if (!split.test.empty()) test = select_rows(data, split.test);
  return hold_out_validation(select_rows(data, split.train), std::move(test), config);
}

fit_inputs hold_out_validation(dataset train, std::optional<dataset> test, const fit_config& config) {
  fit_inputs inputs;
  inputs.test = std::move(test);
  if (config.validation_fraction > 0) {
    const row_split split = split_rows(train.rows(), config.validation_fraction, config.seed ^ VALIDATION_SHUFFLE,
                                       train.file, "validation", "to validate");
    inputs.train = select_rows(train, split.train);
    inputs.validation = select_rows(train, split.test);
  } else {
    inputs.train = std::move(train);
  }
  check_target_varies(inputs.train, "training");
  if (!(total_weight(inputs.train.w, inputs.train.rows()) > 0))
    throw input_error(inputs.train.file + ": the training rows all weigh 0: there is nothing to fit");
  const std::size_t rows = inputs.train.rows();
  if (config.sample_rows > 0 && rows > config.sample_rows) {
    const double share = static_cast<double>(config.sample_rows) / static_cast<double>(rows);
    const row_split split = split_rows(rows, share, config.seed ^ SAMPLE_SHUFFLE, inputs.train.file, "sample");
    dataset sample = select_rows(inputs.train, split.test);
    // A sample whose target happens to be constant, or whose rows all weigh
    // 0, gives the search nothing to fit: it then fits every row.
    if (std::any_of(sample.y.begin(), sample.y.end(), [&](double v) { return v != sample.y.front(); }) &&
        total_weight(sample.w, sample.rows()) > 0)
      inputs.sample = std::move(sample);
  }
  return inputs;
}

std::string progress_line(const generation_record& r) {
  char validation[64] = "";
  if (r.best_validation_rmse)
    std::snprintf(validation, sizeof(validation), ", validation RMSE %.6g", *r.best_validation_rmse);
  char line[256];
  std::snprintf(line, sizeof(line),
                "generation %zu: best RMSE %.6g, R2 %.6f%s, size %zu (mean %.1f), %.0f evaluations/s, %.2f s",
                r.generation, r.best_rmse, r.best_r2, validation, r.best_size, r.mean_size, r.evaluations_per_second,
                r.elapsed_seconds);
  return line;
}

// The parts of a fit, in the order they are built: each may refer to those
// before it.
struct fit_run::parts {
  parts(const fit_config& settings, fit_inputs inputs, island_fit* islands)
      : config(settings),
        islands(islands),
        custom(custom_language(config)),
        data(std::move(inputs)),
        tables(data),
        limits{config.max_depth, config.max_size},
        variation(config),
        initializer(limits),
        sr(data.train.features, config.ops, *accuracy_of(config.functions),
           islands != nullptr ? islands->program_seed(config.seed) : config.seed,
           engine_config(config, variation, initializer, data.search().rows()), config.literal_min, config.literal_max),
        program(sr.program()),
        literals(literals_for(config)),
        sample(data.search().rows(), config.selection == "lexicase" ? config.lexicase_cases : 0,
               config.seed ^ LEXICASE_ROWS),
        fitness{tables.search(), literals.get(), config.selection == "lexicase" ? &program : nullptr,
                config.selection == "lexicase" ? &sample : nullptr},
        selection(selection_for(config)),
        archive([](const gp::individual& ind) { return ind.fitness.raw_fitness; }) {
    if (islands != nullptr) islands->attach(program);
    for (const auto& formula : config.seed_formulas) {
      const std::string what = "--seed-formula " + in_quotes(formula);
      seeds.push_back(sr.read(formula, what));
      limits.check_seed(program, seeds.back(), what);
    }
    if (seeds.size() > config.population)
      throw input_error("more seed formulas (" + std::to_string(seeds.size()) + ") than the population (" +
                        std::to_string(config.population) + ")");
    if (custom) check_export(sr, *custom, config, data.train);
    state.data = identify(data.train, data.validation, data.test);
  }

  // The seconds and the literal evaluations of the run, with those before a
  // checkpoint it resumes.
  [[nodiscard]] double seconds() const { return seconds_before + seconds_since(start); }
  [[nodiscard]] std::uint64_t literal_evaluations() const {
    return literal_evaluations_before + (literals ? literals->evaluations() : 0);
  }

  void save() {
    state.seconds = seconds();
    state.literal_evaluations = literal_evaluations();
    program.save_checkpoint(*config.checkpoint, encode_state(config, sr, state, archive));
  }

  // Records the generation just evaluated (on rank 0 alone, for every
  // island, in a fit over islands), and saves a checkpoint when one is due.
  void finish_generation(const fit_hooks& hooks) {
    evaluated = true;
    state.evaluations += config.population;
    archive_population(archive, program.get_current_pop(), program.get_current_generation(), sr, simplified);
    const std::optional<population_figures> figures = islands != nullptr ? islands->gather() : figures_of(program);
    if (figures) {
      // The best individual's size as the front counts it.
      const std::size_t best_size = simplified(figures->best.tree, sr);
      generation_record r =
          record(program.get_current_generation(), *figures, best_size, seconds_since(generation_start), seconds());
      tables.held_out(figures->best.tree, data, r);
      state.generations.push_back(r);
      stalls.observe(r);
      if (hooks.progress) hooks.progress(r);
    }
    if (config.checkpoint && program.get_current_generation() % config.checkpoint_every == 0) save();
  }

  // Before an evaluation of generation `generation`: the individuals whose
  // literals are optimised, and lexicase's rows.
  void before_evaluation(std::uint64_t generation) {
    if (literals) literals->choose(program);
    sample.draw(generation);
  }

  // The first population, or the one of the checkpoint to resume.
  void start_population(const fit_hooks& hooks) {
    if (config.resume) {
      check_checkpoint_data(*config.resume, state.data);
      std::vector<std::byte> saved;
      try {
        program.resume(*config.resume, sr.value_type(), fitness, &saved);
      } catch (const gp::checkpoint_error& e) {
        throw input_error(std::string("--resume: ") + e.what());
      }
      state = decode_state(saved, config, sr, archive, *config.resume);
      seconds_before = state.seconds;
      literal_evaluations_before = state.literal_evaluations;
      for (const generation_record& r : state.generations) stalls.observe(r);
      evaluated = true;
      return;
    }
    before_evaluation(0);
    program.generate_population(sr.value_type(), fitness);
    if (!seeds.empty()) {
      for (std::size_t i = 0; i < seeds.size(); ++i) program.get_current_pop().get_individuals()[i].tree = seeds[i];
      before_evaluation(0);
      program.evaluate_fitness();
    }
    finish_generation(hooks);
  }

  void next_generation(const fit_hooks& hooks) {
    generation_start = steady::now();
    if (stalls.due_next())
      program.create_next_generation(
          *selection, *selection, *selection, [this](gp::selector_args&& args, auto&, auto&, auto&) {
            args.next_pop = initializer.generate(
                {args.program, sr.value_type(), config.population, config.initial_min_depth, config.initial_max_depth});
          });
    else
      program.create_next_generation(
          *selection, *selection, *selection,
          gp::default_next_pop_creator<gp::selection_t&, gp::selection_t&, gp::selection_t&>);
    program.next_generation();
    before_evaluation(program.get_current_generation());
    program.evaluate_fitness();
    if (islands != nullptr) islands->evaluated();
    finish_generation(hooks);
  }

  const fit_config config;
  island_fit* const islands;
  const std::optional<gp::export_language> custom;
  const fit_inputs data;
  const fit_tables tables;
  const tree_limits limits;
  search_variation variation;
  bounded_initializer initializer;
  sr_program sr;
  gp::gp_program& program;
  const std::unique_ptr<literal_step> literals;
  // Lexicase's rows of the generation being evaluated.
  row_sample sample;
  const scaled_mse_fitness fitness;
  const std::unique_ptr<gp::selection_t> selection;
  gp::pareto_archive_t archive;
  simplified_sizes simplified;
  std::vector<gp::tree_t> seeds;
  restart_clock stalls{config.restart_after};

  // The records and evaluations of the run so far, and what it had spent
  // before it was saved, when it is resumed.
  run_state state;
  double seconds_before = 0;
  std::uint64_t literal_evaluations_before = 0;
  steady::time_point start = steady::now();
  steady::time_point generation_start = steady::now();
  bool evaluated = false;
  int stop_signal = 0;
  std::string stopped_by = "generations";
  std::size_t evaluations = 0;
};

fit_run::fit_run(const fit_config& config, fit_inputs inputs, island_fit* islands)
    : run(std::make_unique<parts>(config, std::move(inputs), islands)) {}

fit_run::~fit_run() = default;

void fit_run::evolve(const fit_hooks& hooks) {
  parts& p = *run;
  const auto asked_to_stop = [&] {
    p.stop_signal = agreed(p.islands, hooks.stop ? hooks.stop() : 0);
    return p.stop_signal != 0;
  };
  if (!asked_to_stop()) {
    p.start_population(hooks);
    while (!p.program.should_terminate()) {
      if (asked_to_stop()) break;
      if (agreed(p.islands, p.config.evaluations > 0 &&
                                p.state.evaluations + p.literal_evaluations() >= p.config.evaluations) != 0) {
        p.stopped_by = "evaluations";
        break;
      }
      if (agreed(p.islands, p.config.time_limit > 0 && p.seconds() >= p.config.time_limit) != 0) {
        p.stopped_by = "time limit";
        break;
      }
      p.next_generation(hooks);
    }
  }
  if (p.stop_signal != 0) p.stopped_by = signal_name(p.stop_signal);
  if (p.evaluated && p.config.checkpoint &&
      (p.stop_signal != 0 || p.program.get_current_generation() % p.config.checkpoint_every != 0))
    p.save();
  p.evaluations = p.state.evaluations + p.literal_evaluations();
  if (p.islands != nullptr) {
    p.islands->merge(p.archive);
    p.evaluations = p.islands->sum(p.evaluations);
  }
}

int fit_run::stopped() const noexcept { return run->stop_signal; }

bool fit_run::evaluated() const noexcept { return run->evaluated; }

std::uint64_t fit_run::generation() const { return run->program.get_current_generation(); }

std::uint64_t fit_run::evaluations() const noexcept { return run->evaluations; }

const fit_inputs& fit_run::inputs() const noexcept { return run->data; }

fit_result fit_run::assemble_result() {
  parts& p = *run;
  fit_result result;
  result.threads = p.program.get_config().threads;
  result.generations = p.state.generations;
  result.stopped_by = p.stopped_by;
  result.restarts = p.stalls.restarts();
  result.evaluations = p.evaluations;
  std::vector<std::pair<std::string, gp::export_language>> languages;
  for (const auto& [name, text] : builtin_languages()) languages.emplace_back(name, parse_language(text, name, {}));
  if (p.custom) {
    languages.emplace_back(p.custom->name().empty() ? "custom" : p.custom->name(), *p.custom);
    result.export_extension = p.custom->extension().empty() ? "txt" : p.custom->extension();
  }
  const auto rows_of = [](const std::optional<case_table>& cases,
                          const std::optional<dataset>& rows) -> std::optional<row_set> {
    if (!cases) return std::nullopt;
    return row_set{*cases, *rows};
  };
  archive_variables(p.archive, p.tables.search(), p.data.train.features.size(), p.program.get_current_generation(),
                    p.sr);
  result.front =
      measure_front(p.archive, p.sr, p.config, {p.tables.train, p.data.train},
                    rows_of(p.tables.validation, p.data.validation), rows_of(p.tables.test, p.data.test), languages);
  if (result.front.empty())
    throw std::runtime_error(
        "no tree of the run gives finite values on every training row, so there is no model to "
        "report (other --ops or more --generations may find one)");
  select_models(result, p.config, p.data.train, p.data.validation);
  const gp::tree_t chosen = p.sr.read(result.chosen().formula.tree, "the selected model");
  result.predictions = predictions_of(chosen, result.chosen().formula.scale, p.data, p.tables);
  result.seconds = p.seconds();
  return result;
}

int run_fit(const fit_config& config, island_fit* islands) {
  stop_signals signals;
  fit_run fit(config, load_inputs(config), islands);
  // Only computing lies ahead (a checkpoint is read only from a regular
  // file): a signal from now on stops the run after its generation.
  signals.arm();
  fit.evolve({config.quiet ? std::function<void(const generation_record&)>() : print_progress,
              [&signals] { return signals.caught(); }});
  const int stopped = fit.stopped();
  if (stopped != 0) std::cerr << stopped_line(stopped, fit.generation(), config.checkpoint) << '\n';
  const int status = stopped != 0 ? 128 + stopped : 0;
  if (!fit.evaluated() || (islands != nullptr && !islands->reports())) return status;
  const fit_result result = fit.assemble_result();
  const fit_inputs& data = fit.inputs();
  const report_rows rows{data.train, data.validation ? &*data.validation : nullptr, data.test ? &*data.test : nullptr,
                         data.search().rows()};
  print_report(std::cout, result, config, rows);
  if (config.out_dir) write_fit_output(config, result, rows);
  return status;
}

}  // namespace mox::sr
