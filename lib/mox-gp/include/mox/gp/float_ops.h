#ifndef MOX_GP_FLOAT_OPS_H
#define MOX_GP_FLOAT_OPS_H

// Ready-made single-precision operators over the C++ library's (glibc's)
// functions, for any client, each with a derivative rule so that literal
// optimisation differentiates trees of them by dual numbers (tangents.h).
// The division and the logarithm are protected as the example's are: 1
// where the divisor is 0, and 0 at 0.
//
// Their column kernels are derived from the functions, so batch and
// case-by-case evaluation give the same bits. They are compiled with the
// client's flags: build with -ffp-contract=off for the same bits on every
// x86-64 machine.

#include <array>
#include <cmath>
#include <cstddef>

#include <mox/gp/derivatives.h>
#include <mox/gp/operations.h>

namespace mox::gp::float_ops {

inline const operation_t add([](float a, float b) { return a + b; }, "add");
inline const operation_t sub([](float a, float b) { return a - b; }, "sub");
inline const operation_t mul([](float a, float b) { return a * b; }, "mul");
inline const operation_t div([](float a, float b) { return b == 0.0f ? 1.0f : a / b; }, "div");
inline const operation_t sin([](float a) { return std::sin(a); }, "sin");
inline const operation_t cos([](float a) { return std::cos(a); }, "cos");
inline const operation_t exp([](float a) { return std::exp(a); }, "exp");
inline const operation_t log([](float a) { return a == 0.0f ? 0.0f : std::log(a); }, "log");
inline const operation_t sqrt([](float a) { return std::sqrt(a); }, "sqrt");
inline const operation_t square([](float a) { return a * a; }, "square");
inline const operation_t tanh([](float a) { return std::tanh(a); }, "tanh");
inline const operation_t abs([](float a) { return std::abs(a); }, "abs");
inline const operation_t neg([](float a) { return -a; }, "neg");

// The operators' partial derivatives (partials_t), in float. Those that
// follow from the result alone (exp, tanh, sqrt) or from the argument alone
// (log) also serve other implementations of the same function.
void add_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials);
void sub_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials);
void mul_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials);
// 0 for both arguments where the divisor is 0: the result is constant there.
void div_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials);
void sin_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials);
void cos_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials);
// The result itself.
void exp_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials);
// 1 / a, and 0 at 0, where the protected logarithm is constant.
void log_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials);
// 0.5 / result: infinite at 0.
void sqrt_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials);
void square_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials);
// 1 - result².
void tanh_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials);
// The sign of the argument, 0 at 0.
void abs_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials);
void neg_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials);

inline constexpr std::array<derivative_rule, 13> RULES = {{
    {&add, &add_partials},
    {&sub, &sub_partials},
    {&mul, &mul_partials},
    {&div, &div_partials},
    {&sin, &sin_partials},
    {&cos, &cos_partials},
    {&exp, &exp_partials},
    {&log, &log_partials},
    {&sqrt, &sqrt_partials},
    {&square, &square_partials},
    {&tanh, &tanh_partials},
    {&abs, &abs_partials},
    {&neg, &neg_partials},
}};

// Registers the rules in every program that includes this header.
inline const derivative_table RULE_TABLE(RULES);

}  // namespace mox::gp::float_ops

#endif
