#include "protected_ops.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <mox/gp/batch.h>
#include <mox/gp/derivatives.h>
#include <mox/gp/float_ops.h>
#include <mox/gp/sleef_ops.h>

namespace mox::sr {
namespace {

// d sqrt|a| / da = sign(a) / (2 sqrt|a|); 0 at 0, where it has none.
void sqrt_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials) {
  for (std::size_t i = 0; i < n; ++i) {
    const float a = arguments[0][i];
    partials[0][i] = a == 0.0f ? 0.0f : std::copysign(0.5f / result[i], a);
  }
}

// d log|a| / da = 1 / a, as the engine's protected logarithm's rule gives.
const gp::derivative_rule RULES[] = {{&protected_log, &gp::float_ops::log_partials},
                                     {&fast_protected_log, &gp::float_ops::log_partials},
                                     {&protected_sqrt, &sqrt_partials}};
const gp::derivative_table RULE_TABLE(RULES);

// The logarithm `columns` of the magnitudes of `in`, gathered in a buffer
// of their own.
void logs_of_magnitudes(void (*columns)(std::size_t, float*, const float*), std::size_t n, float* out,
                        const float* in) {
  float magnitudes[gp::BATCH_CHUNK];
  for (std::size_t start = 0; start < n; start += gp::BATCH_CHUNK) {
    const std::size_t m = std::min(n - start, gp::BATCH_CHUNK);
    for (std::size_t k = 0; k < m; ++k) magnitudes[k] = std::fabs(in[start + k]);
    columns(m, out + start, magnitudes);
  }
}

}  // namespace

float abs_log(float a) { return gp::sleef::protected_log_one(std::fabs(a)); }
void abs_log_columns(std::size_t n, float* out, const float* in) {
  logs_of_magnitudes(&gp::sleef::protected_log_columns, n, out, in);
}

float fast_abs_log(float a) { return gp::sleef::fast::protected_log_one(std::fabs(a)); }
void fast_abs_log_columns(std::size_t n, float* out, const float* in) {
  logs_of_magnitudes(&gp::sleef::fast::protected_log_columns, n, out, in);
}

void abs_sqrt_columns(std::size_t n, float* out, const float* in) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Square roots are correctly rounded, packed or not: the bits of
  // std::sqrt(std::fabs(a)).
  const __m128 sign = _mm_set1_ps(-0.0f);
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_sqrt_ps(_mm_andnot_ps(sign, _mm_loadu_ps(in + i))));
#endif
  for (; i < n; ++i) out[i] = std::sqrt(std::fabs(in[i]));
}

}  // namespace mox::sr
