#ifndef MOX_SR_FITNESS_H
#define MOX_SR_FITNESS_H

// The rows a tree is scored on, and the fitness of a tree: the mean squared
// error of its values after linear scaling to the target, so that the
// search looks for the target's shape and not its scale.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include <mox/gp/column_table.h>
#include <mox/gp/program.h>
#include <mox/gp/tree.h>

#include "dataset.h"
#include "metrics.h"
#include "ops.h"

namespace mox::sr {

class case_table {
 public:
  // The rows of `data`, which must outlive the table, as a column table of
  // its features; with a target, the target centred on its mean, weighed by
  // the rows' weights where `data` has them.
  explicit case_table(const dataset& data);
  case_table(const case_table&) = delete;
  case_table& operator=(const case_table&) = delete;

  // evaluate()
  //
  // The tree's value for every row, in `values` (resized to the rows),
  // through the batch path from the feature columns: after the first calls
  // on a thread it allocates nothing.
  void evaluate(const gp::tree_t& tree, std::vector<float>& values) const;

  // The predictions a + b f of the tree scaled by `scale`, for every row.
  [[nodiscard]] std::vector<double> predict(const gp::tree_t& tree, const scaling& scale) const;

  // fitted_scaling()
  //
  // The least-squares scaling of the tree's values against the target (its
  // mean, with slope 0, where none fits), with the values in `values`.
  [[nodiscard]] scaling fitted_scaling(const gp::tree_t& tree, std::vector<float>& values) const;

  // fit_scaling() of `values` against the target.
  [[nodiscard]] std::optional<scaled_fit> scaled(std::span<const float> values,
                                                 std::span<float> squared_errors = {}) const {
    return fit_scaling(values, centred, squared_errors);
  }

  // score()
  //
  // The least-squares scaling of the tree's values against the target and
  // its error (none when a value is not finite): in one pass over the
  // values as the evaluation hands them over (scaling_sums), unless that
  // falls short, or `squared_errors` asks for every row's, when fit_scaling
  // takes them from `values`.
  [[nodiscard]] std::optional<scaled_fit> score(const gp::tree_t& tree, std::vector<float>& values,
                                                std::span<float> squared_errors = {}) const;
  // score() with the errors of `rows` (in ascending order) alone, one each in
  // `squared_errors`: the bits that score() writes for those rows, and the
  // fit that score() gives without errors to write, so that no pass writes
  // every row's.
  [[nodiscard]] std::optional<scaled_fit> score(const gp::tree_t& tree, std::vector<float>& values,
                                                std::span<const std::size_t> rows,
                                                std::span<float> squared_errors) const;

  [[nodiscard]] std::span<const double> target() const noexcept { return y; }
  // The rows' weights; empty where every row weighs 1.
  [[nodiscard]] std::span<const double> weights() const noexcept { return centred.weights; }
  // The rows as a column table (without contexts).
  [[nodiscard]] const gp::column_table<row>& table() const noexcept { return cases; }
  [[nodiscard]] double target_mean() const noexcept { return centred.mean; }
  // The population variance of the target: the mean squared error of
  // predicting its mean.
  [[nodiscard]] double target_variance() const noexcept { return y_variance; }

 private:
  std::vector<gp::table_column> columns;
  gp::column_table<row> cases;
  std::span<const double> y;
  centred_target centred;
  double y_variance = 0;
};

// The adjusted fitness of a tree whose values are not all finite: the
// least positive one, below that of every tree with finite values.
inline constexpr double INVALID_FITNESS = std::numeric_limits<double>::min();

// Optimises the literals of the individuals chosen for it, from within the
// fitness function (literal optimisation, where it is built).
class literal_step {
 public:
  // Before an evaluation of `program`'s population: picks its individuals.
  virtual void choose(gp::gp_program& program) = 0;
  // Optimises the literals of individual `index` when it was picked.
  virtual void optimise(gp::tree_t& tree, std::size_t index, const case_table& cases) = 0;
  // Tree evaluations spent so far.
  [[nodiscard]] virtual std::uint64_t evaluations() const = 0;

  virtual ~literal_step() = default;
};

// row_sample
//
// The search rows whose errors lexicase compares in a generation: `count` of
// the `rows`, drawn anew for each generation from `seed` and the generation
// alone, so that every island of a fit and a resumed run draw the same; or
// every row, for a count of 0 or of at least the rows.
class row_sample {
 public:
  row_sample(std::size_t rows, std::size_t count, std::uint64_t seed);

  // Draws the rows of `generation`.
  void draw(std::uint64_t generation);

  // The rows drawn last, in ascending order; none for every row.
  [[nodiscard]] std::span<const std::size_t> rows() const noexcept { return drawn; }
  [[nodiscard]] bool every_row() const noexcept { return drawn.empty(); }

 private:
  std::size_t total;
  std::uint64_t seed;
  std::vector<std::size_t> drawn;
};

// scaled_mse_fitness
//
// The engine's fitness function: raw fitness the (weighed) mean squared
// error after linear scaling, standardized fitness that error over the target's
// variance (NMSE, 1 - R^2, in [0, 1]), adjusted fitness 1 / (1 + NMSE) in
// [0.5, 1]. A tree with a value that is not finite has infinite errors and
// INVALID_FITNESS. With `literals`, a chosen tree's literals are optimised
// first; with `errors`, the weighed squared error after scaling of each row of
// `sample` (set with `errors`) goes to program.case_errors(index), one per
// row in the sample's order, or of every row where the sample is every row
// (infinite for a tree without finite values).
struct scaled_mse_fitness {
  const case_table& cases;
  literal_step* literals = nullptr;
  gp::gp_program* errors = nullptr;
  const row_sample* sample = nullptr;

  void operator()(gp::tree_t& tree, gp::fitness_t& fitness, std::size_t index) const;
};

}  // namespace mox::sr

#endif
