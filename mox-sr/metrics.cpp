#include "metrics.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include <mox/gp/batch.h>

namespace mox::sr {

namespace {

// Chains of a sum over the rows; see fit_scaling.
constexpr std::size_t LANES = 8;

using chains = double[LANES];

double total(const chains& sums) {
  double sum = 0;
  for (const double chain : sums) sum += chain;
  return sum;
}

// The passes over the rows, written once and compiled for the baseline and
// for AVX2: each chain is the same sequence of double operations in either,
// so both give the same bits. `n8` rows are in whole groups of LANES.

// The sum of f, and whether a value is not finite.
[[gnu::always_inline]] inline bool sum_pass(const float* f, std::size_t n, chains& sums) {
  std::uint32_t bad[LANES] = {};
  const std::size_t n8 = n / LANES * LANES;
  for (std::size_t i = 0; i < n8; i += LANES)
    for (std::size_t t = 0; t < LANES; ++t) {
      bad[t] |= std::abs(f[i + t]) <= FLT_MAX ? 0u : 1u;
      sums[t] += static_cast<double>(f[i + t]);
    }
  for (std::size_t t = 0; n8 + t < n; ++t) {
    bad[t] |= std::abs(f[n8 + t]) <= FLT_MAX ? 0u : 1u;
    sums[t] += static_cast<double>(f[n8 + t]);
  }
  std::uint32_t any = 0;
  for (const std::uint32_t b : bad) any |= b;
  return any == 0;
}

// The sums of (f - mean)^2 and (f - mean) y, y centred.
[[gnu::always_inline]] inline void moment_pass(const float* f, const double* y, std::size_t n, double mean, chains& xx,
                                               chains& xy) {
  const std::size_t n8 = n / LANES * LANES;
  for (std::size_t i = 0; i < n8; i += LANES)
    for (std::size_t t = 0; t < LANES; ++t) {
      const double df = static_cast<double>(f[i + t]) - mean;
      xx[t] += df * df;
      xy[t] += df * y[i + t];
    }
  for (std::size_t t = 0; n8 + t < n; ++t) {
    const double df = static_cast<double>(f[n8 + t]) - mean;
    xx[t] += df * df;
    xy[t] += df * y[n8 + t];
  }
}

// The sum of the squared residuals y - slope (f - mean), y centred, each
// also written to `squared` when it is not null.
[[gnu::always_inline]] inline void residual_pass(const float* __restrict f, const double* __restrict y, std::size_t n,
                                                 double mean, double slope, chains& sums, float* __restrict squared) {
  chains s;
  for (std::size_t t = 0; t < LANES; ++t) s[t] = sums[t];
  const auto residual = [=](std::size_t i) { return y[i] - slope * (static_cast<double>(f[i]) - mean); };
  const std::size_t n8 = n / LANES * LANES;
  for (std::size_t i = 0; i < n8; i += LANES)
    for (std::size_t t = 0; t < LANES; ++t) s[t] += residual(i + t) * residual(i + t);
  for (std::size_t t = 0; n8 + t < n; ++t) s[t] += residual(n8 + t) * residual(n8 + t);
  for (std::size_t t = 0; t < LANES; ++t) sums[t] = s[t];
  if (squared == nullptr) return;
  for (std::size_t i = 0; i < n; ++i) squared[i] = static_cast<float>(residual(i) * residual(i));
}

// One row of the shifted sums of scaling_sums: f - shift, its square and its
// product with y (centred) added to one chain each; `bad` set when f is not
// finite.
[[gnu::always_inline]] inline void shifted_row(float f, double y, double shift, double& sum, double& square,
                                               double& product, std::uint32_t& bad) {
  bad |= std::abs(f) <= FLT_MAX ? 0u : 1u;
  const double d = static_cast<double>(f) - shift;
  sum += d;
  square += d * d;
  product += d * y;
}

// The shifted sums of n rows, the first in chain 0; false when a value is
// not finite. The chains are kept in locals, which the loop keeps in
// registers.
[[gnu::always_inline]] inline bool shifted_pass(const float* f, const double* y, std::size_t n, double shift,
                                                chains& sums, chains& squares, chains& products) {
  std::uint32_t bad[LANES] = {};
  chains s, q, p;
  for (std::size_t t = 0; t < LANES; ++t) {
    s[t] = sums[t];
    q[t] = squares[t];
    p[t] = products[t];
  }
  const std::size_t n8 = n / LANES * LANES;
  for (std::size_t i = 0; i < n8; i += LANES)
    for (std::size_t t = 0; t < LANES; ++t) shifted_row(f[i + t], y[i + t], shift, s[t], q[t], p[t], bad[t]);
  for (std::size_t t = 0; n8 + t < n; ++t) shifted_row(f[n8 + t], y[n8 + t], shift, s[t], q[t], p[t], bad[t]);
  for (std::size_t t = 0; t < LANES; ++t) {
    sums[t] = s[t];
    squares[t] = q[t];
    products[t] = p[t];
  }
  std::uint32_t any = 0;
  for (const std::uint32_t b : bad) any |= b;
  return any == 0;
}

bool sums_baseline(const float* f, std::size_t n, chains& sums) { return sum_pass(f, n, sums); }
void residuals_baseline(const float* f, const double* y, std::size_t n, double mean, double slope, chains& sums,
                        float* squared) {
  residual_pass(f, y, n, mean, slope, sums, squared);
}
bool shifted_baseline(const float* f, const double* y, std::size_t n, double shift, chains& sums, chains& squares,
                      chains& products) {
  return shifted_pass(f, y, n, shift, sums, squares, products);
}
void moments_baseline(const float* f, const double* y, std::size_t n, double mean, chains& xx, chains& xy) {
  moment_pass(f, y, n, mean, xx, xy);
}
#if MOX_GP_AVX2_KERNELS
MOX_GP_TARGET_AVX2 bool sums_avx2(const float* f, std::size_t n, chains& sums) { return sum_pass(f, n, sums); }
MOX_GP_TARGET_AVX2 void residuals_avx2(const float* f, const double* y, std::size_t n, double mean, double slope,
                                       chains& sums, float* squared) {
  residual_pass(f, y, n, mean, slope, sums, squared);
}
MOX_GP_TARGET_AVX2 bool shifted_avx2(const float* f, const double* y, std::size_t n, double shift, chains& sums,
                                     chains& squares, chains& products) {
  return shifted_pass(f, y, n, shift, sums, squares, products);
}
MOX_GP_TARGET_AVX2 void moments_avx2(const float* f, const double* y, std::size_t n, double mean, chains& xx,
                                     chains& xy) {
  moment_pass(f, y, n, mean, xx, xy);
}
#endif

bool with_avx2() { return gp::detail::active_batch_isa() == gp::detail::batch_isa::AVX2; }

// The passes for the instruction set in use.
bool sums_of(const float* f, std::size_t n, chains& sums) {
#if MOX_GP_AVX2_KERNELS
  if (with_avx2()) return sums_avx2(f, n, sums);
#endif
  return sums_baseline(f, n, sums);
}

void moments_of(const float* f, const double* y, std::size_t n, double mean, chains& xx, chains& xy) {
#if MOX_GP_AVX2_KERNELS
  if (with_avx2()) return moments_avx2(f, y, n, mean, xx, xy);
#endif
  moments_baseline(f, y, n, mean, xx, xy);
}

void residuals_of(const float* f, const double* y, std::size_t n, double mean, double slope, chains& sums,
                  float* squared) {
#if MOX_GP_AVX2_KERNELS
  if (with_avx2()) return residuals_avx2(f, y, n, mean, slope, sums, squared);
#endif
  residuals_baseline(f, y, n, mean, slope, sums, squared);
}

bool shifted_of(const float* f, const double* y, std::size_t n, double shift, chains& sums, chains& squares,
                chains& products) {
#if MOX_GP_AVX2_KERNELS
  if (with_avx2()) return shifted_avx2(f, y, n, shift, sums, squares, products);
#endif
  return shifted_baseline(f, y, n, shift, sums, squares, products);
}

}  // namespace

centred_target::centred_target(std::span<const double> y) : mean(sr::mean(y)), centred(y.size()) {
  for (std::size_t i = 0; i < y.size(); ++i) {
    centred[i] = y[i] - mean;
    sum += centred[i];
    squares += centred[i] * centred[i];
  }
}

void scaling_sums::add(std::size_t first, std::span<const float> values) {
  if (values.empty()) return;
  if (first == 0) shift = static_cast<double>(values[0]);
  const double* const y = target.centred.data() + first;
  // Rows before the next multiple of LANES go one by one to their chains, so
  // that every row's chain is that of its index, however the chunks fall.
  std::size_t head = 0;
  std::uint32_t bad = 0;
  for (; head < values.size() && (first + head) % LANES != 0; ++head) {
    const std::size_t t = (first + head) % LANES;
    shifted_row(values[head], y[head], shift, chains[0][t], chains[1][t], chains[2][t], bad);
  }
  finite &= bad == 0;
  finite &= shifted_of(values.data() + head, y + head, values.size() - head, shift, chains[0], chains[1], chains[2]);
  rows += values.size();
}

scaling_sums::outcome scaling_sums::result() const {
  if (!finite || !std::isfinite(shift)) return {true, std::nullopt};
  const double n = static_cast<double>(rows);
  const double offset = total(chains[0]) / n;
  const double squares = total(chains[1]);
  const double sxx = squares - total(chains[0]) * offset;
  const double sxy = total(chains[2]) - offset * target.sum;
  // Over two digits lost to the shift: the values themselves are needed.
  if (!(squares <= 100 * sxx) && squares > 0) return {false, std::nullopt};
  scaled_fit fit;
  fit.scale.slope = sxx > 0 ? sxy / sxx : 0.0;
  fit.scale.intercept = target.mean - fit.scale.slope * (shift + offset);
  const double sse = std::max(0.0, target.squares - fit.scale.slope * sxy);
  if (sse <= 1e-6 * target.squares) return {false, std::nullopt};
  fit.mse = sse / n;
  if (!std::isfinite(fit.mse) || !std::isfinite(fit.scale.slope) || !std::isfinite(fit.scale.intercept))
    return {true, std::nullopt};
  return {true, fit, shift + offset};
}

double squared_residuals(std::span<const float> f, const centred_target& y, double f_mean, double slope,
                         std::span<float> squared_errors) {
  chains sums = {};
  residuals_of(f.data(), y.centred.data(), f.size(), f_mean, slope, sums,
               squared_errors.empty() ? nullptr : squared_errors.data());
  return total(sums);
}

std::optional<scaled_fit> fit_scaling(std::span<const float> f, const centred_target& y,
                                      std::span<float> squared_errors) {
  const std::size_t n = f.size();
  const double* const yc = y.centred.data();
  chains sums = {};
  if (!sums_of(f.data(), n, sums)) return std::nullopt;
  const double f_mean = total(sums) / static_cast<double>(n);
  chains xx = {};
  chains xy = {};
  moments_of(f.data(), yc, n, f_mean, xx, xy);
  const double sxx = total(xx);
  const double sxy = total(xy);
  scaled_fit fit;
  fit.scale.slope = sxx > 0 ? sxy / sxx : 0.0;
  fit.scale.intercept = y.mean - fit.scale.slope * f_mean;
  double sse = std::max(0.0, y.squares - fit.scale.slope * sxy);
  // The residuals themselves: exact where the difference above cancels.
  if (!squared_errors.empty() || sse <= 1e-6 * y.squares)
    sse = squared_residuals(f, y, f_mean, fit.scale.slope, squared_errors);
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
