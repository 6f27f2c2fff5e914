/*
 * Computes the partial derivatives of the float operators, n cases at a time. Each public function
 * passes a rule for one case to unary() or binary(), which runs it over the arrays and overwrites
 * the partials. The operator's results must already be there, because several rules derive the
 * slope from the result instead of computing the function again.
 */
#include <mox/gp/float_ops.h>

#include <array>
#include <cmath>

namespace mox::gp::float_ops {
namespace {

// partials[0][i] = rule(a[i], result[i]).
template <typename Rule>
void unary(std::size_t n, const float* const* arguments, const float* result, float* const* partials, Rule rule) {
  const float* a = arguments[0];
  float* da = partials[0];
  for (std::size_t i = 0; i < n; ++i) da[i] = rule(a[i], result[i]);
}

// {partials[0][i], partials[1][i]} = rule(a[i], b[i], result[i]).
template <typename Rule>
void binary(std::size_t n, const float* const* arguments, const float* result, float* const* partials, Rule rule) {
  const float* a = arguments[0];
  const float* b = arguments[1];
  float* da = partials[0];
  float* db = partials[1];
  for (std::size_t i = 0; i < n; ++i) {
    // Both values are computed before either is stored, so the first store cannot change what the
    // second is computed from.
    const std::array<float, 2> d = rule(a[i], b[i], result[i]);
    da[i] = d[0];
    db[i] = d[1];
  }
}

}  // namespace

void add_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials) {
  binary(n, arguments, result, partials, [](float, float, float) { return std::array{1.0f, 1.0f}; });
}

void sub_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials) {
  binary(n, arguments, result, partials, [](float, float, float) { return std::array{1.0f, -1.0f}; });
}

// Each factor's partial is the other factor: a = 3 and b = 5 give {5, 3}.
void mul_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials) {
  binary(n, arguments, result, partials, [](float a, float b, float) { return std::array{b, a}; });
}

void div_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials) {
  // -a / b² as -(a / b) / b: the quotient is already there, and b² would
  // overflow sooner.
  binary(n, arguments, result, partials, [](float, float b, float quotient) {
    // A zero divisor gives zero partials instead of infinities or NaN. Otherwise a = 6 and b = 2
    // have the quotient 3 and give {0.5, -1.5}.
    return b == 0.0f ? std::array{0.0f, 0.0f} : std::array{1.0f / b, -quotient / b};
  });
}

void sin_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials) {
  unary(n, arguments, result, partials, [](float a, float) { return std::cos(a); });
}

void cos_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials) {
  unary(n, arguments, result, partials, [](float a, float) { return -std::sin(a); });
}

// The exponential is its own derivative, so the result is copied and the argument is not read.
void exp_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials) {
  unary(n, arguments, result, partials, [](float, float r) { return r; });
}

void log_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials) {
  // At a = 0 the partial is 0 instead of an infinity; a = 4 gives 0.25.
  unary(n, arguments, result, partials, [](float a, float) { return a == 0.0f ? 0.0f : 1.0f / a; });
}

void sqrt_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials) {
  unary(n, arguments, result, partials, [](float, float r) { return 0.5f / r; });
}

void square_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials) {
  // Uses the argument, since the result has lost its sign: 9 comes from 3 as well as from -3.
  unary(n, arguments, result, partials, [](float a, float) { return 2.0f * a; });
}

void tanh_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials) {
  // A result of 0.5 gives 0.75; a saturated result of 1 or -1 gives 0.
  unary(n, arguments, result, partials, [](float, float r) { return 1.0f - r * r; });
}

void abs_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials) {
  // The slope at the kink is set to 0. A NaN fails both comparisons and gives 0 too.
  unary(n, arguments, result, partials, [](float a, float) { return a > 0.0f ? 1.0f : a < 0.0f ? -1.0f : 0.0f; });
}

void neg_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials) {
  unary(n, arguments, result, partials, [](float, float) { return -1.0f; });
}

}  // namespace mox::gp::float_ops
