#include "fitness.h"

#include <algorithm>
#include <limits>

#include "metrics.h"

namespace mox::sr {

case_table::case_table(const dataset& data) : y(data.y), w(data.w) {
  contexts.reserve(data.rows());
  for (std::size_t r = 0; r < data.rows(); ++r) contexts.push_back({data.row(r)});
  if (!y.empty()) {
    y_mean = mean(y, w);
    double sst = 0;
    for (std::size_t i = 0; i < y.size(); ++i) sst += (w.empty() ? 1.0 : w[i]) * ((y[i] - y_mean) * (y[i] - y_mean));
    y_variance = sst / total_weight(w, y.size());
  }
}

void case_table::evaluate(const gp::tree_t& tree, std::vector<float>& values) const {
  values.resize(contexts.size());
  tree.evaluate_batch<float, row>(contexts, values);
}

std::vector<double> case_table::predict(const gp::tree_t& tree, const scaling& scale) const {
  std::vector<float> values;
  evaluate(tree, values);
  return scale.apply(values);
}

scaling case_table::fitted_scaling(const gp::tree_t& tree, std::vector<float>& values) const {
  evaluate(tree, values);
  const auto fit = fit_scaling(values, y, y_mean, {}, w);
  return fit ? fit->scale : scaling{y_mean, 0};
}

void scaled_mse_fitness::operator()(gp::tree_t& tree, gp::fitness_t& fitness, std::size_t index) const {
  if (literals != nullptr) literals->optimise(tree, index, cases);
  thread_local std::vector<float> values;
  cases.evaluate(tree, values);
  const auto row_errors = errors != nullptr ? errors->case_errors(index) : std::span<float>{};
  const auto fit = fit_scaling(values, cases.target(), cases.target_mean(), row_errors, cases.weights());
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
