#include "metrics.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include <mox/gp/batch.h>

namespace mox::sr {

namespace {

// The weight of row i: 1 without weights. Every sum below multiplies by it,
// which changes no bit where it is 1, so that a fit without weights is the
// same as one whose weights are all 1.
double weight_of(std::span<const double> weights, std::size_t i) { return weights.empty() ? 1.0 : weights[i]; }

// Chains of a sum over the rows; see fit_scaling.
constexpr std::size_t LANES = 8;

using chains = double[LANES];

double total(const chains& sums) {
  double sum = 0;
  for (const double chain : sums) sum += chain;
  return sum;
}

// `x` weighed by the weight of row i, w[i], in a weighed pass; `x` itself
// in a pass without weights, which is the same bits as a weight of 1.
template <bool Weighed>
[[gnu::always_inline]] inline double weighed(const double* w, std::size_t i, double x) {
  if constexpr (Weighed)
    return w[i] * x;
  else
    return x;
}

// `p` advanced by `rows`, or null when it is null (a pass without weights).
const double* advanced(const double* p, std::size_t rows) { return p != nullptr ? p + rows : nullptr; }

// The passes over the rows, written once and compiled for the baseline and
// for AVX2, with weights (w, one per row) and without: each chain is the same
// sequence of double operations in either instruction set, so both give the
// same bits. `n8` rows are in whole groups of LANES.

// The (weighed) sum of f, and whether a value is not finite.
template <bool Weighed>
[[gnu::always_inline]] inline bool sum_pass(const float* f, const double* w, std::size_t n, chains& sums) {
  std::uint32_t bad[LANES] = {};
  const std::size_t n8 = n / LANES * LANES;
  for (std::size_t i = 0; i < n8; i += LANES)
    for (std::size_t t = 0; t < LANES; ++t) {
      bad[t] |= std::abs(f[i + t]) <= FLT_MAX ? 0u : 1u;
      sums[t] += weighed<Weighed>(w, i + t, static_cast<double>(f[i + t]));
    }
  for (std::size_t t = 0; n8 + t < n; ++t) {
    bad[t] |= std::abs(f[n8 + t]) <= FLT_MAX ? 0u : 1u;
    sums[t] += weighed<Weighed>(w, n8 + t, static_cast<double>(f[n8 + t]));
  }
  std::uint32_t any = 0;
  for (const std::uint32_t b : bad) any |= b;
  return any == 0;
}

// The (weighed) sums of (f - mean)^2 and (f - mean) y, y centred.
template <bool Weighed>
[[gnu::always_inline]] inline void moment_pass(const float* f, const double* y, const double* w, std::size_t n,
                                               double mean, chains& xx, chains& xy) {
  const auto row = [&](std::size_t i, std::size_t t) {
    const double df = static_cast<double>(f[i]) - mean;
    xx[t] += weighed<Weighed>(w, i, df * df);
    xy[t] += weighed<Weighed>(w, i, df * y[i]);
  };
  const std::size_t n8 = n / LANES * LANES;
  for (std::size_t i = 0; i < n8; i += LANES)
    for (std::size_t t = 0; t < LANES; ++t) row(i + t, t);
  for (std::size_t t = 0; n8 + t < n; ++t) row(n8 + t, t);
}

// The (weighed) sum of the squared residuals y - slope (f - mean), y
// centred, each also written to `squared` when it is not null.
template <bool Weighed>
[[gnu::always_inline]] inline void residual_pass(const float* __restrict f, const double* __restrict y,
                                                 const double* __restrict w, std::size_t n, double mean, double slope,
                                                 chains& sums, float* __restrict squared) {
  chains s;
  for (std::size_t t = 0; t < LANES; ++t) s[t] = sums[t];
  const auto error = [=](std::size_t i) {
    const double residual = y[i] - slope * (static_cast<double>(f[i]) - mean);
    return weighed<Weighed>(w, i, residual * residual);
  };
  const std::size_t n8 = n / LANES * LANES;
  for (std::size_t i = 0; i < n8; i += LANES)
    for (std::size_t t = 0; t < LANES; ++t) s[t] += error(i + t);
  for (std::size_t t = 0; n8 + t < n; ++t) s[t] += error(n8 + t);
  for (std::size_t t = 0; t < LANES; ++t) sums[t] = s[t];
  if (squared == nullptr) return;
  for (std::size_t i = 0; i < n; ++i) squared[i] = static_cast<float>(error(i));
}

// Row i of the shifted sums of scaling_sums: f - shift, its square and its
// product with y (centred), each weighed, added to one chain each; `bad` set
// when f is not finite.
template <bool Weighed>
[[gnu::always_inline]] inline void shifted_row(float f, double y, const double* w, std::size_t i, double shift,
                                               double& sum, double& square, double& product, std::uint32_t& bad) {
  bad |= std::abs(f) <= FLT_MAX ? 0u : 1u;
  const double d = static_cast<double>(f) - shift;
  sum += weighed<Weighed>(w, i, d);
  square += weighed<Weighed>(w, i, d * d);
  product += weighed<Weighed>(w, i, d * y);
}

// The shifted sums of n rows, the first in chain 0; false when a value is
// not finite. The chains are kept in locals, which the loop keeps in
// registers.
template <bool Weighed>
[[gnu::always_inline]] inline bool shifted_pass(const float* f, const double* y, const double* w, std::size_t n,
                                                double shift, chains& sums, chains& squares, chains& products) {
  std::uint32_t bad[LANES] = {};
  chains s, q, p;
  for (std::size_t t = 0; t < LANES; ++t) {
    s[t] = sums[t];
    q[t] = squares[t];
    p[t] = products[t];
  }
  const std::size_t n8 = n / LANES * LANES;
  for (std::size_t i = 0; i < n8; i += LANES)
    for (std::size_t t = 0; t < LANES; ++t)
      shifted_row<Weighed>(f[i + t], y[i + t], w, i + t, shift, s[t], q[t], p[t], bad[t]);
  for (std::size_t t = 0; n8 + t < n; ++t)
    shifted_row<Weighed>(f[n8 + t], y[n8 + t], w, n8 + t, shift, s[t], q[t], p[t], bad[t]);
  for (std::size_t t = 0; t < LANES; ++t) {
    sums[t] = s[t];
    squares[t] = q[t];
    products[t] = p[t];
  }
  std::uint32_t any = 0;
  for (const std::uint32_t b : bad) any |= b;
  return any == 0;
}

template <bool Weighed>
bool sums_baseline(const float* f, const double* w, std::size_t n, chains& sums) {
  return sum_pass<Weighed>(f, w, n, sums);
}
template <bool Weighed>
void moments_baseline(const float* f, const double* y, const double* w, std::size_t n, double mean, chains& xx,
                      chains& xy) {
  moment_pass<Weighed>(f, y, w, n, mean, xx, xy);
}
template <bool Weighed>
void residuals_baseline(const float* f, const double* y, const double* w, std::size_t n, double mean, double slope,
                        chains& sums, float* squared) {
  residual_pass<Weighed>(f, y, w, n, mean, slope, sums, squared);
}
template <bool Weighed>
bool shifted_baseline(const float* f, const double* y, const double* w, std::size_t n, double shift, chains& sums,
                      chains& squares, chains& products) {
  return shifted_pass<Weighed>(f, y, w, n, shift, sums, squares, products);
}
#if MOX_GP_AVX2_KERNELS
template <bool Weighed>
MOX_GP_TARGET_AVX2 bool sums_avx2(const float* f, const double* w, std::size_t n, chains& sums) {
  return sum_pass<Weighed>(f, w, n, sums);
}
template <bool Weighed>
MOX_GP_TARGET_AVX2 void moments_avx2(const float* f, const double* y, const double* w, std::size_t n, double mean,
                                     chains& xx, chains& xy) {
  moment_pass<Weighed>(f, y, w, n, mean, xx, xy);
}
template <bool Weighed>
MOX_GP_TARGET_AVX2 void residuals_avx2(const float* f, const double* y, const double* w, std::size_t n, double mean,
                                       double slope, chains& sums, float* squared) {
  residual_pass<Weighed>(f, y, w, n, mean, slope, sums, squared);
}
template <bool Weighed>
MOX_GP_TARGET_AVX2 bool shifted_avx2(const float* f, const double* y, const double* w, std::size_t n, double shift,
                                     chains& sums, chains& squares, chains& products) {
  return shifted_pass<Weighed>(f, y, w, n, shift, sums, squares, products);
}
#endif

// The pass `baseline` or its AVX2 form `avx2` for the instruction set in use.
template <typename Pass>
Pass* for_isa(Pass* baseline, [[maybe_unused]] Pass* avx2) {
#if MOX_GP_AVX2_KERNELS
  if (gp::detail::active_batch_isa() == gp::detail::batch_isa::AVX2) return avx2;
#endif
  return baseline;
}

// The form of pass `name` for the instruction set in use, with weights
// (`w` not null) or without.
#if MOX_GP_AVX2_KERNELS
#define MOX_SR_PASS(name, w)                                            \
  ((w) != nullptr ? for_isa(&name##_baseline<true>, &name##_avx2<true>) \
                  : for_isa(&name##_baseline<false>, &name##_avx2<false>))
#else
#define MOX_SR_PASS(name, w) ((w) != nullptr ? &name##_baseline<true> : &name##_baseline<false>)
#endif

bool sums_of(const float* f, const double* w, std::size_t n, chains& sums) {
  return MOX_SR_PASS(sums, w)(f, w, n, sums);
}

void moments_of(const float* f, const double* y, const double* w, std::size_t n, double mean, chains& xx, chains& xy) {
  MOX_SR_PASS(moments, w)(f, y, w, n, mean, xx, xy);
}

void residuals_of(const float* f, const double* y, const double* w, std::size_t n, double mean, double slope,
                  chains& sums, float* squared) {
  MOX_SR_PASS(residuals, w)(f, y, w, n, mean, slope, sums, squared);
}

bool shifted_of(const float* f, const double* y, const double* w, std::size_t n, double shift, chains& sums,
                chains& squares, chains& products) {
  return MOX_SR_PASS(shifted, w)(f, y, w, n, shift, sums, squares, products);
}

#undef MOX_SR_PASS

}  // namespace

double total_weight(std::span<const double> weights, std::size_t rows) {
  if (weights.empty()) return static_cast<double>(rows);
  double sum = 0;
  for (const double w : weights) sum += w;
  return sum;
}

centred_target::centred_target(std::span<const double> y, std::span<const double> w)
    : mean(sr::mean(y, w)), centred(y.size()), weights(w), weight_sum(total_weight(w, y.size())) {
  for (std::size_t i = 0; i < y.size(); ++i) {
    centred[i] = y[i] - mean;
    sum += weight_of(w, i) * centred[i];
    squares += weight_of(w, i) * (centred[i] * centred[i]);
  }
}

void scaling_sums::add(std::size_t first, std::span<const float> values) {
  if (values.empty()) return;
  if (first == 0) shift = static_cast<double>(values[0]);
  const double* const y = target.centred.data() + first;
  const double* const w = advanced(target.weight_data(), first);
  // Rows before the next multiple of LANES go one by one to their chains, so
  // that every row's chain is that of its index, however the chunks fall.
  std::size_t head = 0;
  std::uint32_t bad = 0;
  for (; head < values.size() && (first + head) % LANES != 0; ++head) {
    const std::size_t t = (first + head) % LANES;
    if (w != nullptr)
      shifted_row<true>(values[head], y[head], w, head, shift, chains[0][t], chains[1][t], chains[2][t], bad);
    else
      shifted_row<false>(values[head], y[head], w, head, shift, chains[0][t], chains[1][t], chains[2][t], bad);
  }
  finite &= bad == 0;
  finite &= shifted_of(values.data() + head, y + head, advanced(w, head), values.size() - head, shift, chains[0],
                       chains[1], chains[2]);
  rows += values.size();
}

scaling_sums::outcome scaling_sums::result() const {
  if (!finite || !std::isfinite(shift)) return {true, std::nullopt};
  const double n = target.weight_sum;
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
  residuals_of(f.data(), y.centred.data(), y.weight_data(), f.size(), f_mean, slope, sums,
               squared_errors.empty() ? nullptr : squared_errors.data());
  return total(sums);
}

float squared_residual(float f, const centred_target& y, std::size_t row, double f_mean, double slope) {
  // The pass itself over one row: the same operations as over every row.
  chains sums = {};
  float squared = 0;
  const double* const yc = y.centred.data() + row;
  if (y.weights.empty())
    residuals_baseline<false>(&f, yc, nullptr, 1, f_mean, slope, sums, &squared);
  else
    residuals_baseline<true>(&f, yc, y.weights.data() + row, 1, f_mean, slope, sums, &squared);
  return squared;
}

std::optional<scaled_fit> fit_scaling(std::span<const float> f, const centred_target& y,
                                      std::span<float> squared_errors) {
  const std::size_t n = f.size();
  const double* const yc = y.centred.data();
  const double* const w = y.weight_data();
  chains sums = {};
  if (!sums_of(f.data(), w, n, sums)) return std::nullopt;
  const double f_mean = total(sums) / y.weight_sum;
  chains xx = {};
  chains xy = {};
  moments_of(f.data(), yc, w, n, f_mean, xx, xy);
  const double sxx = total(xx);
  const double sxy = total(xy);
  scaled_fit fit;
  fit.scale.slope = sxx > 0 ? sxy / sxx : 0.0;
  fit.scale.intercept = y.mean - fit.scale.slope * f_mean;
  double sse = std::max(0.0, y.squares - fit.scale.slope * sxy);
  // The residuals themselves: exact where the difference above cancels.
  if (!squared_errors.empty() || sse <= 1e-6 * y.squares)
    sse = squared_residuals(f, y, f_mean, fit.scale.slope, squared_errors);
  fit.mse = sse / y.weight_sum;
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
