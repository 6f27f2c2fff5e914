#include "metrics.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace mox::sr {

namespace {

// Chains of a sum over the rows; see fit_scaling.
constexpr std::size_t LANES = 8;

double total(const double (&chains)[LANES]) {
  double sum = 0;
  for (const double chain : chains) sum += chain;
  return sum;
}

// body(i, chain) for every row i, in order within each chain.
template <typename Body>
void by_chains(std::size_t n, Body&& body) {
  std::size_t i = 0;
  for (; i + LANES <= n; i += LANES)
    for (std::size_t t = 0; t < LANES; ++t) body(i + t, t);
  for (std::size_t t = 0; i + t < n; ++t) body(i + t, t);
}

}  // namespace

centred_target::centred_target(std::span<const double> y) : mean(sr::mean(y)), centred(y.size()) {
  double sum = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    centred[i] = y[i] - mean;
    sum += centred[i] * centred[i];
  }
  squares = sum;
}

std::optional<scaled_fit> fit_scaling(std::span<const float> f, const centred_target& y,
                                      std::span<float> squared_errors) {
  const std::size_t n = f.size();
  const double* const yc = y.centred.data();
  double sums[LANES] = {};
  std::uint32_t not_finite = 0;
  by_chains(n, [&](std::size_t i, std::size_t t) {
    not_finite |= std::abs(f[i]) <= FLT_MAX ? 0u : 1u;
    sums[t] += static_cast<double>(f[i]);
  });
  if (not_finite != 0) return std::nullopt;
  const double f_mean = total(sums) / static_cast<double>(n);
  double xx[LANES] = {};
  double xy[LANES] = {};
  by_chains(n, [&](std::size_t i, std::size_t t) {
    const double df = static_cast<double>(f[i]) - f_mean;
    xx[t] += df * df;
    xy[t] += df * yc[i];
  });
  const double sxx = total(xx);
  const double sxy = total(xy);
  scaled_fit fit;
  fit.scale.slope = sxx > 0 ? sxy / sxx : 0.0;
  fit.scale.intercept = y.mean - fit.scale.slope * f_mean;
  double sse = std::max(0.0, y.squares - fit.scale.slope * sxy);
  if (!squared_errors.empty() || sse <= 1e-6 * y.squares) {
    // The residuals themselves: exact where the difference above cancels.
    const double slope = fit.scale.slope;
    double squares[LANES] = {};
    by_chains(n, [&](std::size_t i, std::size_t t) {
      const double error = yc[i] - slope * (static_cast<double>(f[i]) - f_mean);
      squares[t] += error * error;
      if (!squared_errors.empty()) squared_errors[i] = static_cast<float>(error * error);
    });
    sse = total(squares);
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
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const double error = actual[i] - predicted[i];
    sse += error * error;
    absolute += std::abs(error);
    const double spread = actual[i] - actual_mean;
    sst += spread * spread;
  }
  return {sst > 0 ? 1.0 - sse / sst : (sse == 0 ? 1.0 : 0.0), std::sqrt(sse / n), absolute / n};
}

}  // namespace mox::sr
