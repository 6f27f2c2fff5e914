#ifndef MOX_GP_SLEEF_OPS_H
#define MOX_GP_SLEEF_OPS_H

// Ready-made float operators whose column kernels use SLEEF's vectorised
// functions (target mox::gp_sleef, built when SLEEF is found): sin, cos, exp,
// log, sqrt and tanh at 1.0-ULP accuracy, and in namespace `fast` sin, cos,
// log and tanh at SLEEF's 3.5-ULP accuracy, which are three to four times as
// fast. They trade glibc's results for speed on the batch path: their values
// are close to the exact ones but are not glibc's bits, so they are a choice
// of their own. Case-by-case evaluation computes each value with the same
// functions as the kernels, so both paths agree.
//
// By default they use SLEEF's functions without FMA, which give the same bits
// for 4, 8 and 16 lanes (SSE2, AVX, AVX-512): a run is then the same on every
// x86-64 processor. set_fma(true) selects the functions with FMA, about twice
// as fast, which give other bits (the same on every processor with AVX2 and
// FMA, and the same as without FMA where a processor has none).
//
// sqrt uses the processor's square root, which is exact, on both paths.
//
// Each has a derivative rule (derivatives.h): the sine's and the cosine's
// by SLEEF's cosine and sine, the others' as float_ops' of the same function.

#include <array>
#include <cmath>
#include <cstddef>

#include <mox/gp/derivatives.h>
#include <mox/gp/float_ops.h>
#include <mox/gp/operations.h>

namespace mox::gp::sleef {

// The floats per vector of the SLEEF functions in use: 16, 8 or 4, the
// widest this processor runs.
[[nodiscard]] std::size_t vector_width() noexcept;

// Whether the functions with FMA are in use.
[[nodiscard]] bool uses_fma() noexcept;

// Selects the family with FMA, where the processor has it, or without; the
// widest functions of the family the processor runs. Returns uses_fma().
// Call it before a run, not while trees are evaluated.
bool set_fma(bool fma) noexcept;

// Uses the narrowest functions of the family at least `width` wide that this
// processor runs (or the widest it runs), for tests that compare widths;
// returns the width now in use. Not for use while trees are evaluated.
std::size_t set_vector_width(std::size_t width) noexcept;

// out[i] = f(in[i]) for i < n; `*_one` is the same for one value.
void sin_columns(std::size_t n, float* out, const float* in);
void cos_columns(std::size_t n, float* out, const float* in);
void exp_columns(std::size_t n, float* out, const float* in);
void tanh_columns(std::size_t n, float* out, const float* in);
// The logarithm, with 0 where the argument is 0 (either sign).
void protected_log_columns(std::size_t n, float* out, const float* in);
[[nodiscard]] float sin_one(float a);
[[nodiscard]] float cos_one(float a);
[[nodiscard]] float exp_one(float a);
[[nodiscard]] float tanh_one(float a);
[[nodiscard]] float protected_log_one(float a);

inline const operation_t sin = operation_t([](float a) { return sin_one(a); }, "sin").with_kernel(&sin_columns);
inline const operation_t cos = operation_t([](float a) { return cos_one(a); }, "cos").with_kernel(&cos_columns);
inline const operation_t exp = operation_t([](float a) { return exp_one(a); }, "exp").with_kernel(&exp_columns);
inline const operation_t tanh = operation_t([](float a) { return tanh_one(a); }, "tanh").with_kernel(&tanh_columns);
// 0 for an argument of 0, as the example's protected logarithm.
inline const operation_t log =
    operation_t([](float a) { return protected_log_one(a); }, "log").with_kernel(&protected_log_columns);
inline const operation_t sqrt([](float a) { return std::sqrt(a); }, "sqrt");

// The partial derivatives (partials_t) of sin and cos: cos and -sin of the
// argument, by the functions in use.
void sin_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials);
void cos_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials);

inline constexpr std::array<derivative_rule, 6> RULES = {{
    {&sin, &sin_partials},
    {&cos, &cos_partials},
    {&exp, &float_ops::exp_partials},
    {&tanh, &float_ops::tanh_partials},
    {&log, &float_ops::log_partials},
    {&sqrt, &float_ops::sqrt_partials},
}};

// Registers the rules in every program that includes this header.
inline const derivative_table RULE_TABLE(RULES);

// The 3.5-ULP functions: within 3.5 ULP of the exact value wherever it is a
// finite float (1.0 ULP for exp, which SLEEF has in no faster form), with the
// special values of the 1.0-ULP operators. Like those, the same bits on
// every x86-64 processor by default, and other bits with set_fma(true).
namespace fast {

void sin_columns(std::size_t n, float* out, const float* in);
void cos_columns(std::size_t n, float* out, const float* in);
void tanh_columns(std::size_t n, float* out, const float* in);
void protected_log_columns(std::size_t n, float* out, const float* in);
[[nodiscard]] float sin_one(float a);
[[nodiscard]] float cos_one(float a);
[[nodiscard]] float tanh_one(float a);
[[nodiscard]] float protected_log_one(float a);

inline const operation_t sin = operation_t([](float a) { return sin_one(a); }, "sin").with_kernel(&sin_columns);
inline const operation_t cos = operation_t([](float a) { return cos_one(a); }, "cos").with_kernel(&cos_columns);
inline const operation_t tanh = operation_t([](float a) { return tanh_one(a); }, "tanh").with_kernel(&tanh_columns);
// 0 for an argument of 0.
inline const operation_t log =
    operation_t([](float a) { return protected_log_one(a); }, "log").with_kernel(&protected_log_columns);
// The 1.0-ULP exponential and the exact square root, so that this namespace
// offers the whole set.
inline const auto& exp = sleef::exp;
inline const auto& sqrt = sleef::sqrt;

// The partial derivatives of sin and cos: cos and -sin of the argument, by
// the 3.5-ULP functions.
void sin_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials);
void cos_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials);

inline constexpr std::array<derivative_rule, 4> RULES = {{
    {&sin, &sin_partials},
    {&cos, &cos_partials},
    {&tanh, &float_ops::tanh_partials},
    {&log, &float_ops::log_partials},
}};

inline const derivative_table RULE_TABLE(RULES);

}  // namespace fast
}  // namespace mox::gp::sleef

#endif
