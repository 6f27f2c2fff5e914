#include "fitness.h"

#include <algorithm>
#include <limits>

#include "metrics.h"

namespace mox::sr {

namespace {

std::vector<gp::table_column> columns_of(const dataset& data) {
  std::vector<gp::table_column> columns;
  for (const auto& column : data.x) columns.push_back(gp::table_column::of<float>(column));
  return columns;
}

}  // namespace

case_table::case_table(const dataset& data)
    : columns(columns_of(data)), cases(columns, data.rows()), y(data.y), centred(data.y, data.w) {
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
  if (!quick.exact_enough) {
    if (!keep) evaluate(tree, values);
    return scaled(values, squared_errors);
  }
  if (keep && quick.fit) {
    const double sse = squared_residuals(values, centred, quick.f_mean, quick.fit->scale.slope, squared_errors);
    quick.fit->mse = sse / centred.weight_sum;
    if (!std::isfinite(quick.fit->mse)) return std::nullopt;
  }
  return quick.fit;
}

scaling case_table::fitted_scaling(const gp::tree_t& tree, std::vector<float>& values) const {
  evaluate(tree, values);
  const auto fit = scaled(values);
  return fit ? fit->scale : scaling{target_mean(), 0};
}

void scaled_mse_fitness::operator()(gp::tree_t& tree, gp::fitness_t& fitness, std::size_t index) const {
  if (literals != nullptr) literals->optimise(tree, index, cases);
  thread_local std::vector<float> values;
  const auto row_errors = errors != nullptr ? errors->case_errors(index) : std::span<float>{};
  const auto fit = cases.score(tree, values, row_errors);
  if (!fit) {
    fitness.raw_fitness = std::numeric_limits<double>::infinity();
    fitness.standardized_fitness = std::numeric_limits<double>::infinity();
    fitness.adjusted_fitness = INVALID_FITNESS;
    std::fill(row_errors.begin(), row_errors.end(), std::numeric_limits<float>::infinity());
    return;
  }
  fitness.raw_fitness = fit->mse;
  fitness.standardized_fitness = fit->mse / cases.target_variance();
  fitness.adjusted_fitness = 1.0 / (1.0 + fitness.standardized_fitness);
}

}  // namespace mox::sr
