/*
 * Checks the protected logarithm and square root in three forms: one value at a time, over
 * columns, and as derivative rules. The first two tests share one set of edge values and compare
 * results bit by bit, while the derivative test works on three values with known slopes.
 */
#include "protected_ops.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include <mox/gp/derivatives.h>

namespace mox::sr::protected_ops_test {
namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

// Holds infinities but no NaN, so a caller filters or adds what its check needs. The loop runs
// from -129.5 up to about 129.1.
std::vector<float> inputs() {
  std::vector<float> values{0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            2.5f,
                            -2.5f,
                            1e-30f,
                            -1e-30f,
                            3e38f,
                            -3e38f,
                            INF,
                            -INF,
                            std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::denorm_min()};
  // More than a chunk of rows, of both signs.
  for (int i = 0; i < 700; ++i) values.push_back(static_cast<float>(i - 350) * 0.37f);
  return values;
}

// Unlike ==, tells 0 from -0.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

TEST(ProtectedOps, FiniteForEveryFiniteArgumentAndEvenInIt) {
  for (const float a : inputs()) {
    if (!std::isfinite(a)) continue;
    EXPECT_TRUE(std::isfinite(abs_log(a))) << a;
    EXPECT_TRUE(same_bits(abs_log(a), abs_log(-a))) << a;
  }
  // A plain logarithm gives -infinity at zero; here both zeros must give +0.
  EXPECT_TRUE(same_bits(0.0f, abs_log(0.0f)));
  EXPECT_TRUE(same_bits(0.0f, abs_log(-0.0f)));
  EXPECT_EQ(INF, abs_log(-INF));
  EXPECT_TRUE(std::isnan(abs_log(std::numeric_limits<float>::quiet_NaN())));
  EXPECT_NEAR(std::log(2.5f), abs_log(-2.5f), 1e-6f);
}

TEST(ProtectedOps, TheKernelsGiveWhatEachValueGivesAlone) {
  const struct {
    float (*one)(float);
    void (*columns)(std::size_t, float*, const float*);
  } ops[] = {{&abs_log, &abs_log_columns}, {[](float a) { return std::sqrt(std::fabs(a)); }, &abs_sqrt_columns}};
  std::vector<float> in = inputs();
  // Goes in last, after the 714 shared values. NaN has many bit patterns, so the comparison below
  // accepts any NaN for it.
  in.push_back(std::numeric_limits<float>::quiet_NaN());
  for (const auto& op : ops) {
    std::vector<float> out(in.size());
    op.columns(in.size(), out.data(), in.data());
    for (std::size_t i = 0; i < in.size(); ++i)
      EXPECT_TRUE(same_bits(op.one(in[i]), out[i]) || (std::isnan(out[i]) && std::isnan(in[i]))) << in[i];
  }
}

TEST(ProtectedOps, HaveDerivativeRules) {
  // Rules are looked up by the function's address. The assertion also guards the dereference
  // further down.
  for (const void* op : {static_cast<const void*>(&protected_log), static_cast<const void*>(&protected_sqrt)})
    ASSERT_NE(nullptr, gp::find_derivative(op));
  // d sqrt|a| / da: the sign of a over twice the root, 0 at 0.
  const float a[] = {4.0f, -4.0f, 0.0f};
  // The rule takes the results already computed, here sqrt|a|, beside the arguments: for a = -4
  // the root is 2, and -1 / (2 * 2) = -0.25.
  const float root[] = {2.0f, 2.0f, 0.0f};
  float partial[3];
  const float* arguments[] = {a};
  float* partials[] = {partial};
  gp::find_derivative(&protected_sqrt)->partials(3, arguments, root, partials);
  EXPECT_EQ(0.25f, partial[0]);
  EXPECT_EQ(-0.25f, partial[1]);
  // Dividing by twice the root would divide by zero here.
  EXPECT_EQ(0.0f, partial[2]);
}

}  // namespace
}  // namespace mox::sr::protected_ops_test
