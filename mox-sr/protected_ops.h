#ifndef MOX_SR_PROTECTED_OPS_H
#define MOX_SR_PROTECTED_OPS_H

// The logarithm and square root of mox-sr, protected so that a formula that
// is finite on the training rows stays so on new rows where an argument
// turns negative: log|a| (0 at 0) and sqrt|a|. The logarithm is SLEEF's, as
// the engine's ready-made one, on both evaluation paths, at 1.0 ULP or (the
// fast one) at 3.5 ULP; the exports define the same functions (plog,
// psqrt).

#include <cmath>
#include <cstddef>

#include <mox/gp/operations.h>

namespace mox::sr {

// log|a| by SLEEF's logarithm, 0 where a is 0 (of either sign); the fast_
// forms by its 3.5-ULP logarithm.
[[nodiscard]] float abs_log(float a);
void abs_log_columns(std::size_t n, float* out, const float* in);
[[nodiscard]] float fast_abs_log(float a);
void fast_abs_log_columns(std::size_t n, float* out, const float* in);

inline const gp::operation_t protected_log =
    gp::operation_t([](float a) { return abs_log(a); }, "log").with_kernel(&abs_log_columns);
inline const gp::operation_t fast_protected_log =
    gp::operation_t([](float a) { return fast_abs_log(a); }, "log").with_kernel(&fast_abs_log_columns);
// sqrt|a|; the column form by packed square roots, which the compiler does
// not make of std::sqrt while it may have to set errno.
void abs_sqrt_columns(std::size_t n, float* out, const float* in);
inline const gp::operation_t protected_sqrt =
    gp::operation_t([](float a) { return std::sqrt(std::fabs(a)); }, "sqrt").with_kernel(&abs_sqrt_columns);

}  // namespace mox::sr

#endif
