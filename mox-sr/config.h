#ifndef MOX_SR_CONFIG_H
#define MOX_SR_CONFIG_H

// fit_config: every setting of a fit, from the data to the search and the
// output, in one place. A setting is a field here, a flag in main.cpp
// (add_fit_options), an entry of run.json (config_json in report.cpp) and,
// for the search, a line of engine_config in fit.cpp: a new search option is
// a few lines in each.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <mox/gp/variation.h>

#include "dataset.h"

namespace mox::sr {

struct fit_config {
  // The data.
  std::string data_file;
  std::string target;
  // Empty: every column but the target.
  std::vector<std::string> features;
  std::optional<std::string> test_file;
  // How the data file and the test file are laid out.
  table_format format{};
  double test_fraction = 0.25;
  // The share of the training rows that the search never fits, on which
  // model selection measures the Pareto front's entries; 0 for none (the
  // rule then measures them on the training rows).
  double validation_fraction = 0.1;
  bool drop_invalid = false;
  // The column of the rows' weights, by which every squared error of the
  // fit and its measures is weighed; none to weigh every row 1.
  std::optional<std::string> weights;

  // The search.
  std::uint64_t seed = 1;
  // 0: every core.
  std::size_t threads = 0;
  std::size_t population = 1000;
  // The run stops after the generation that reaches either: `evaluations`
  // trees evaluated on the search rows (literal optimisation's included),
  // or `generations` generations after the first; 0 for no such limit.
  std::uint64_t evaluations = 1'000'000;
  std::size_t generations = 0;
  // The most training rows the search fits, drawn by the seed, so that a
  // budget buys as much search on a large table as on a small one; the
  // front is measured on every training row. 0 for every row.
  std::size_t sample_rows = 2000;
  // Seconds; 0 for none. A run stopped by time depends on the machine's speed.
  double time_limit = 0;
  std::vector<std::string> ops;
  // "fast" (SLEEF's 3.5-ULP sin, cos, log and tanh) or "precise" (1.0 ULP).
  std::string functions = "fast";
  std::vector<std::string> seed_formulas;
  float literal_min = -2;
  float literal_max = 2;
  std::size_t tournament_size = 5;
  std::size_t elites = 1;
  std::size_t initial_min_depth = 2;
  std::size_t initial_max_depth = 6;
  // The depths of the subtrees that mutation grows.
  std::size_t mutation_min_depth = 2;
  std::size_t mutation_max_depth = 4;
  // Limits on every tree the run keeps, in levels and in nodes; 0 for
  // none.
  std::size_t max_depth = 12;
  std::size_t max_size = 50;
  // "tournament", "double" (a double tournament against bloat), "lexicase"
  // (epsilon-lexicase on the search rows' errors, the smallest of the trees
  // they leave) or "pareto" (NSGA-II's crowded tournament on error and size).
  std::string selection = "double";
  // The search rows that each generation's lexicase selections go through,
  // drawn anew every generation before it is evaluated, whose errors alone
  // are kept; 0 for every row.
  std::size_t lexicase_cases = 10;
  // "subtree" (a child over a limit is made again) or "fitting" (the second
  // point is drawn among those whose children keep the limits).
  std::string crossover = "subtree";
  // The shares of the kinds of mutant: subtree, point, insertion, hoist and
  // literal perturbation.
  gp::mutation_shares mutations{};
  // The double tournament's size pressure, from 1 (none) to 2.
  double size_pressure = 1.4;
  // Levenberg-Marquardt steps on the literals of a share of every
  // generation's individuals; 0 steps for none, the default of a mox-sr
  // built without Eigen.
  std::size_t optimise_steps = MOX_SR_HAVE_LITERALS ? 5 : 0;
  double optimise_share = 0.1;
  // Create each generation on every thread, each pair of individuals from a
  // random stream of its own: other runs than without, as reproducible.
  bool parallel_creation = false;
  // A new random population in place of the next generation after this
  // many generations in a row whose best training error fell by less than
  // a thousandth; the Pareto archive keeps what earlier populations found.
  // 0 for never. Not with islands, whose migrants already bring diversity.
  std::size_t restart_after = 12;

  // Checkpoints: written every checkpoint_every generations, at the end
  // and when a signal stops the run; resume goes on from one.
  std::optional<std::string> checkpoint;
  std::size_t checkpoint_every = 10;
  std::optional<std::string> resume;

  // Islands: one population per rank of an MPI job, which send each other
  // `migrants` individuals every `migrate_every` generations. `islands` is
  // their number, 0 for a fit alone: --islands asks for them (main sets 1)
  // and run_island_fit counts the ranks. A rank waits `island_timeout`
  // seconds for another before it ends the job.
  std::size_t islands = 0;
  std::size_t migrate_every = 10;
  std::size_t migrants = 5;
  double island_timeout = 60;

  // Model selection: "mdl" (the front entry with the least description
  // length over the training and validation rows), "bic" (the least
  // Bayesian information criterion over the same rows), "best"
  // (the best trade of error against size, among those within
  // `select_tolerance` times the least error) or "accuracy" (the most
  // accurate on the training rows).
  std::string select = "mdl";
  double select_tolerance = 1.5;

  // The output.
  std::optional<std::string> out_dir;
  bool plot = false;
  bool quiet = false;
  std::optional<std::string> export_template;
};

}  // namespace mox::sr

#endif
