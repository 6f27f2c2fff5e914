#include "metrics.h"

#include <cmath>
#include <cstddef>

namespace mox::sr {

std::optional<scaled_fit> fit_scaling(std::span<const float> f, std::span<const double> y, double y_mean,
                                      std::span<float> squared_errors) {
  const std::size_t n = f.size();
  double f_sum = 0;
  for (const float value : f) {
    if (!std::isfinite(value)) return std::nullopt;
    f_sum += value;
  }
  const double f_mean = f_sum / static_cast<double>(n);
  double sxx = 0;
  double sxy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double df = static_cast<double>(f[i]) - f_mean;
    sxx += df * df;
    sxy += df * (y[i] - y_mean);
  }
  scaled_fit fit;
  fit.scale.slope = sxx > 0 ? sxy / sxx : 0.0;
  fit.scale.intercept = y_mean - fit.scale.slope * f_mean;
  double sse = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double error = y[i] - fit.scale.apply(f[i]);
    sse += error * error;
    if (!squared_errors.empty()) squared_errors[i] = static_cast<float>(error * error);
  }
  fit.mse = sse / static_cast<double>(n);
  if (!std::isfinite(fit.mse) || !std::isfinite(fit.scale.slope) || !std::isfinite(fit.scale.intercept))
    return std::nullopt;
  return fit;
}

double mean(std::span<const double> values) {
  double sum = 0;
  for (const double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

error_measures measure(std::span<const double> predicted, std::span<const double> actual) {
  const double n = static_cast<double>(actual.size());
  const double actual_mean = mean(actual);
  double sse = 0;
  double sst = 0;
  double absolute = 0;
  std::size_t non_finite = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    non_finite += std::isfinite(predicted[i]) ? 0 : 1;
    const double error = actual[i] - predicted[i];
    sse += error * error;
    absolute += std::abs(error);
    const double spread = actual[i] - actual_mean;
    sst += spread * spread;
  }
  if (non_finite > 0) {
    const double nan = std::nan("");
    return {nan, nan, nan, non_finite};
  }
  return {sst > 0 ? 1.0 - sse / sst : (sse == 0 ? 1.0 : 0.0), std::sqrt(sse / n), absolute / n, 0};
}

}  // namespace mox::sr
