/*
 * Scores candidate trees against a table of rows, each after a linear scaling fitted to the
 * target. A scoring call first lets the literal optimiser, if there is one, work on the tree, then
 * evaluates it in chunks that feed running sums, and turns the resulting error into fitness
 * figures. Per-row errors are written on request, for every row or for a sorted sample; the sample
 * must be drawn before the scoring that reads it.
 */
#include "fitness.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "metrics.h"

namespace mox::sr {

namespace {

std::vector<gp::table_column> columns_of(const dataset& data) {
  std::vector<gp::table_column> columns;
  for (const auto& column : data.x) columns.push_back(gp::table_column::of<float>(column));
  return columns;
}

}  // namespace

// Members initialise in declaration order, so columns has to be declared ahead of cases, which is
// built from it.
case_table::case_table(const dataset& data)
    : columns(columns_of(data)), cases(columns, data.rows()), y(data.y), centred(data.y, data.w) {
  // The weighted variance; an empty target skips the division.
  if (!y.empty()) y_variance = centred.squares / centred.weight_sum;
}

void case_table::evaluate(const gp::tree_t& tree, std::vector<float>& values) const {
  values.resize(cases.rows());
  tree.evaluate_batch<float>(cases, std::span<float>(values));
}

std::vector<double> case_table::predict(const gp::tree_t& tree, const scaling& scale) const {
  std::vector<float> values;
  evaluate(tree, values);
  return scale.apply(values);
}

std::optional<scaled_fit> case_table::score(const gp::tree_t& tree, std::vector<float>& values,
                                            std::span<float> squared_errors) const {
  // With errors to write, the values are kept for the pass that writes them.
  const bool keep = !squared_errors.empty();
  if (keep) values.resize(cases.rows());
  scaling_sums sums(centred);
  tree.evaluate_chunks<float>(cases, [&](std::size_t first, std::span<const float> chunk) {
    sums.add(first, chunk);
    if (keep) std::copy(chunk.begin(), chunk.end(), values.begin() + static_cast<std::ptrdiff_t>(first));
  });
  scaling_sums::outcome quick = sums.result();
  // The sums alone are too imprecise here, so the fit is redone from the full values, which are
  // evaluated again unless the chunks were already copied.
  if (!quick.exact_enough) {
    if (!keep) evaluate(tree, values);
    return scaled(values, squared_errors);
  }
  // The error is taken again from the residuals, so that it agrees with the row errors just
  // written; an overflow there counts as no fit.
  if (keep && quick.fit) {
    const double sse = squared_residuals(values, centred, quick.f_mean, quick.fit->scale.slope, squared_errors);
    quick.fit->mse = sse / centred.weight_sum;
    if (!std::isfinite(quick.fit->mse)) return std::nullopt;
  }
  return quick.fit;
}

// The scaling and the error still cover all rows; only squared_errors is limited to the sample,
// entry k belonging to rows[k].
std::optional<scaled_fit> case_table::score(const gp::tree_t& tree, std::vector<float>& values,
                                            std::span<const std::size_t> rows, std::span<float> squared_errors) const {
  thread_local std::vector<float> picked;
  picked.resize(rows.size());
  scaling_sums sums(centred);
  std::size_t next = 0;
  tree.evaluate_chunks<float>(cases, [&](std::size_t first, std::span<const float> chunk) {
    sums.add(first, chunk);
    // One forward pass suffices because rows ascends: with a chunk of 100 values starting at 200,
    // row 230 is read from chunk[30].
    for (; next < rows.size() && rows[next] < first + chunk.size(); ++next) picked[next] = chunk[rows[next] - first];
  });
  const scaling_sums::outcome quick = sums.result();
  if (!quick.exact_enough) {
    // The rare fit that needs the values themselves: every row's error, of
    // which those of the rows are kept, beside the fit without errors.
    thread_local std::vector<float> every;
    every.resize(cases.rows());
    evaluate(tree, values);
    if (!scaled(values, every)) return std::nullopt;
    for (std::size_t k = 0; k < rows.size(); ++k) squared_errors[k] = every[rows[k]];
    return scaled(values);
  }
  if (quick.fit)
    for (std::size_t k = 0; k < rows.size(); ++k)
      squared_errors[k] = squared_residual(picked[k], centred, rows[k], quick.f_mean, quick.fit->scale.slope);
  return quick.fit;
}

scaling case_table::fitted_scaling(const gp::tree_t& tree, std::vector<float>& values) const {
  evaluate(tree, values);
  const auto fit = scaled(values);
  // Without a fit, the target mean and a zero stand in.
  return fit ? fit->scale : scaling{target_mean(), 0};
}

row_sample::row_sample(std::size_t rows, std::size_t count, std::uint64_t seed)
    : total(rows), seed(seed), drawn(count < rows ? count : 0) {}

void row_sample::draw(std::uint64_t generation) {
  if (every_row()) return;
  gp::random_t random = gp::derive_stream(seed, generation, 0);
  std::vector<std::size_t> order(total);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // A partial shuffle, so no row is drawn twice: of 5 rows, picks 3 and 3 give 3, 0, sorted to 0,
  // 3.
  for (std::size_t k = 0; k < drawn.size(); ++k) std::swap(order[k], order[random.get_index(k, total)]);
  std::copy_n(order.begin(), drawn.size(), drawn.begin());
  std::sort(drawn.begin(), drawn.end());
}

void scaled_mse_fitness::operator()(gp::tree_t& tree, gp::fitness_t& fitness, std::size_t index) const {
  // Comes first, so that the score is that of the tree with its tuned literals.
  if (literals != nullptr) literals->optimise(tree, index, cases);
  thread_local std::vector<float> values;
  const auto row_errors = errors != nullptr ? errors->case_errors(index) : std::span<float>{};
  const bool sampled = errors != nullptr && sample != nullptr && !sample->every_row();
  const auto fit =
      sampled ? cases.score(tree, values, sample->rows(), row_errors) : cases.score(tree, values, row_errors);
  if (!fit) {
    fitness.raw_fitness = std::numeric_limits<double>::infinity();
    fitness.standardized_fitness = std::numeric_limits<double>::infinity();
    fitness.adjusted_fitness = INVALID_FITNESS;
    std::fill(row_errors.begin(), row_errors.end(), std::numeric_limits<float>::infinity());
    return;
  }
  fitness.raw_fitness = fit->mse;
  fitness.standardized_fitness = fit->mse / cases.target_variance();
  // Maps error into 0 to 1, higher being better: error 2 with variance 4 gives 0.5, then about
  // 0.67.
  fitness.adjusted_fitness = 1.0 / (1.0 + fitness.standardized_fitness);
}

}  // namespace mox::sr
