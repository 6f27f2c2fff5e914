#include "metrics.h"

#include <cmath>
#include <cstddef>

namespace mox::sr {
namespace {

// The weight of row i: 1 without weights. Every sum below multiplies by it,
// which changes no bit where it is 1, so that a fit without weights is the
// same as one whose weights are all 1.
double weight_of(std::span<const double> weights, std::size_t i) { return weights.empty() ? 1.0 : weights[i]; }

}  // namespace

double total_weight(std::span<const double> weights, std::size_t rows) {
  if (weights.empty()) return static_cast<double>(rows);
  double sum = 0;
  for (const double w : weights) sum += w;
  return sum;
}

std::optional<scaled_fit> fit_scaling(std::span<const float> f, std::span<const double> y, double y_mean,
                                      std::span<float> squared_errors, std::span<const double> weights) {
  const std::size_t n = f.size();
  double f_sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(f[i])) return std::nullopt;
    f_sum += weight_of(weights, i) * f[i];
  }
  const double total = total_weight(weights, n);
  const double f_mean = f_sum / total;
  double sxx = 0;
  double sxy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = weight_of(weights, i);
    const double df = static_cast<double>(f[i]) - f_mean;
    sxx += w * (df * df);
    sxy += w * (df * (y[i] - y_mean));
  }
  scaled_fit fit;
  fit.scale.slope = sxx > 0 ? sxy / sxx : 0.0;
  fit.scale.intercept = y_mean - fit.scale.slope * f_mean;
  double sse = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double error = y[i] - fit.scale.apply(f[i]);
    const double weighed = weight_of(weights, i) * (error * error);
    sse += weighed;
    if (!squared_errors.empty()) squared_errors[i] = static_cast<float>(weighed);
  }
  fit.mse = sse / total;
  if (!std::isfinite(fit.mse) || !std::isfinite(fit.scale.slope) || !std::isfinite(fit.scale.intercept))
    return std::nullopt;
  return fit;
}

double mean(std::span<const double> values, std::span<const double> weights) {
  double sum = 0;
  for (std::size_t i = 0; i < values.size(); ++i) sum += weight_of(weights, i) * values[i];
  return sum / total_weight(weights, values.size());
}

error_measures measure(std::span<const double> predicted, std::span<const double> actual,
                       std::span<const double> weights) {
  const double n = total_weight(weights, actual.size());
  const double actual_mean = mean(actual, weights);
  double sse = 0;
  double sst = 0;
  double absolute = 0;
  std::size_t non_finite = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const double w = weight_of(weights, i);
    non_finite += std::isfinite(predicted[i]) ? 0 : 1;
    const double error = actual[i] - predicted[i];
    sse += w * (error * error);
    absolute += w * std::abs(error);
    const double spread = actual[i] - actual_mean;
    sst += w * (spread * spread);
  }
  if (non_finite > 0) {
    const double nan = std::nan("");
    return {nan, nan, nan, non_finite};
  }
  return {sst > 0 ? 1.0 - sse / sst : (sse == 0 ? 1.0 : 0.0), std::sqrt(sse / n), absolute / n, 0};
}

}  // namespace mox::sr
