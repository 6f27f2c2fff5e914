#include <mox/gp/dual.h>

#include <string>

#include <gtest/gtest.h>

namespace mox::gp::dual_test {
namespace {

// A function of one variable written for a generic number, with its value
// and derivative at a point worked out by hand.
struct dual_case {
  const char* name;
  dual (*f)(dual);
  double at;
  double value;
  double derivative;
};

const dual_case CASES[] = {
    {"sum_with_constant", [](dual x) { return x + 3.0; }, 2, 5, 1},
    {"difference_from_constant", [](dual x) { return 3.0 - x; }, 2, 1, -1},
    {"negation", [](dual x) { return -x; }, 2, -2, -1},
    {"product", [](dual x) { return x * x * 4.0; }, 3, 36, 24},
    // (x² + 1) / x = x + 1/x: 1 - 1/x².
    {"quotient", [](dual x) { return (x * x + 1.0) / x; }, 2, 2.5, 0.75},
    {"constant_over_variable", [](dual x) { return 1.0 / x; }, 4, 0.25, -0.0625},
    {"weighted_residual", [](dual p) { return (p - 1.5) * 2.0; }, 4, 5, 2},
};

class dual_arithmetic : public testing::TestWithParam<dual_case> {};

TEST_P(dual_arithmetic, carries_the_derivative) {
  const dual_case& c = GetParam();
  const dual result = c.f(dual(c.at, 1.0));
  EXPECT_DOUBLE_EQ(result.value, c.value);
  EXPECT_DOUBLE_EQ(result.derivative, c.derivative);
  // A constant has no derivative.
  EXPECT_EQ(c.f(dual(c.at)).derivative, 0.0);
}

INSTANTIATE_TEST_SUITE_P(functions, dual_arithmetic, testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mox::gp::dual_test
