#ifndef MOX_SR_FIT_H
#define MOX_SR_FIT_H

// The fit subcommand: reads the data, evolves a formula for the target and
// reports it, on standard output and in --out.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <mox/gp/tree.h>

#include "config.h"
#include "dataset.h"
#include "metrics.h"
#include "model.h"

namespace mox::sr {

// The figures of one generation, as the progress line and generations.csv
// show them.
struct generation_record {
  std::size_t generation = 0;
  double best_rmse = 0;
  double best_r2 = 0;
  double best_fitness = 0;
  double mean_fitness = 0;
  std::size_t best_size = 0;
  double mean_size = 0;
  double evaluations_per_second = 0;
  double elapsed_seconds = 0;
};

// A generation's population as its record shows it: the fittest individual,
// the mean fitness and size, and the individuals (of every island, in a fit
// over islands).
struct population_figures {
  gp::individual best;
  double mean_fitness = 0;
  double mean_size = 0;
  std::size_t individuals = 0;
};

// One entry of the Pareto archive: no tree found is both smaller and more
// accurate on the training rows.
struct pareto_row {
  std::size_t size = 0;
  double train_rmse = 0;
  std::optional<double> test_r2;
  std::string infix;
};

struct fit_result {
  std::vector<generation_record> generations;
  // "generations" or "time limit".
  std::string stopped_by;
  std::size_t evaluations = 0;
  model best;
  std::size_t size = 0;
  std::size_t depth = 0;
  error_measures train;
  std::optional<error_measures> test;
  // The rows the predicted-against-actual plot shows: the test rows, or the
  // training rows without a test set.
  std::vector<double> plot_actual;
  std::vector<double> plot_predicted;
  // (language, text): prefix, then the built-in languages, then the one of
  // --export-template.
  std::vector<std::pair<std::string, std::string>> forms;
  std::string export_extension;
  double seconds = 0;
  std::size_t threads = 0;
  // By increasing size.
  std::vector<pareto_row> pareto;
};

class island_fit;

// run_fit()
//
// The whole fit of `config`: returns the exit status, 0, or 128 + the signal
// when SIGINT or SIGTERM stopped it (stop_signals.h), which still reports
// the best so far and writes --out. Bad input throws input_error before
// anything is written. With `islands`, the fit is one
// island of an MPI job's (islands.h), and only rank 0 reports and writes.
int run_fit(const fit_config& config, island_fit* islands = nullptr);

}  // namespace mox::sr

#endif
