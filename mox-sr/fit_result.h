#ifndef MOX_SR_FIT_RESULT_H
#define MOX_SR_FIT_RESULT_H

// What a fit makes: the figures of every generation, the Pareto front with
// each entry measured and written in every language, the models the rules
// pick from it and the selected model's predictions. The report, the run
// state of a checkpoint, the islands and the faces of the fit (the command
// line, the Python package) read these, not the fit.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <mox/gp/tree.h>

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
  // The generation's best individual's RMSE on the validation and on the
  // test rows, with its training scaling; none without such rows.
  std::optional<double> best_validation_rmse;
  std::optional<double> best_test_rmse;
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

// One entry of the Pareto front, simplified: no tree found is both smaller
// and more accurate on the training rows. Measured on the training rows, the
// validation and the test rows (where there are any), and written in every
// language.
struct front_model {
  model formula;
  std::size_t size = 0;
  // Of the nodes, how many are literals.
  std::size_t literals = 0;
  std::size_t depth = 0;
  error_measures train;
  std::optional<error_measures> validation;
  std::optional<error_measures> test;
  // (language, text): prefix, then the built-in languages, then the one of
  // --export-template.
  std::vector<std::pair<std::string, std::string>> forms;
  // The tree alone in infix, without the scaling.
  std::string bare_infix;
};

// A row of the data with the selected model's prediction for it.
struct predicted_row {
  // Its place among the data rows of its file, from 0.
  std::size_t index = 0;
  // "train", "validation" or "test".
  const char* split = "";
  double actual = 0;
  double predicted = 0;
};

struct fit_result {
  std::vector<generation_record> generations;
  // "generations" or "time limit".
  std::string stopped_by;
  std::size_t evaluations = 0;
  // The generations that began a new population (--restart-after).
  std::vector<std::size_t> restarts;
  // By increasing size.
  std::vector<front_model> front;
  // Indexes into the front: the model --select chose, and the ones the
  // "mdl", "bic", "best" and "accuracy" rules pick.
  std::size_t selected = 0;
  std::size_t mdl = 0;
  std::size_t bic = 0;
  std::size_t best = 0;
  std::size_t accuracy = 0;
  // Every row of the data, training rows first, with the selected model's
  // predictions.
  std::vector<predicted_row> predictions;
  std::string export_extension;
  double seconds = 0;
  std::size_t threads = 0;

  [[nodiscard]] const front_model& chosen() const { return front[selected]; }
};

}  // namespace mox::sr

#endif
