#include <mox/gp/simplify.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mox/gp/float_ops.h>
#include <mox/gp/program.h>
#include <mox/gp/tree_io.h>

#include "example_ops.h"
#include "tree_checks.h"

namespace mox::gp::simplify_test {
namespace {

using examples::context;

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float DENORMAL = std::numeric_limits<float>::denorm_min();
constexpr float HUGE_VALUE = std::numeric_limits<float>::max();

// Values the rewrites could get wrong: signed zeros, the identities, their
// negations, infinities, NaN, the extremes of the range.
constexpr float SPECIAL[] = {0.0f, -0.0f, 1.0f,     -1.0f,     2.5f,       -3.0f, INF,
                             -INF, NaN,   DENORMAL, -DENORMAL, HUGE_VALUE, 1e-30f};

gp_program* literal_source = nullptr;
// Literals drawn from the special values, so that random trees meet every rule.
const operation_t special_lit([] { return SPECIAL[literal_source->get_random().get_index(std::size(SPECIAL))]; },
                              "lit");
const operation_t var_x([](const context& c) { return c.x; }, "x");
const operation_t var_y([](const context& c) { return c.y; }, "y");

enum id : unsigned long { ADD, SUB, MUL, DIV, NEG, ABS, EXP, SQUARE, SIN, LIT, X, Y };

class SimplifyTest : public testing::Test {
 protected:
  SimplifyTest() {
    types.register_type<float>();
    program = std::make_unique<gp_program>(types, 7, prog_config_t().set_thread_count(1));
    operator_builder<context> builder(types);
    builder.add_operator(float_ops::add).add_operator(float_ops::sub).add_operator(float_ops::mul);
    builder.add_operator(float_ops::div).add_operator(float_ops::neg).add_operator(float_ops::abs);
    builder.add_operator(float_ops::exp).add_operator(float_ops::square).add_operator(float_ops::sin);
    builder.add_operator(special_lit, true).add_operator(var_x).add_operator(var_y);
    program->set_operations(builder.build());
    literal_source = program.get();
  }

  tree_t read(const std::string& text) {
    auto tree = read_prefix(*program, text, 0, literal_codecs(types));
    EXPECT_TRUE(tree.has_value()) << text;
    return tree ? std::move(*tree) : tree_t{};
  }

  std::string write(const tree_t& tree) { return write_prefix(*program, tree, literal_codecs(types)); }

  type_provider types;
  std::unique_ptr<gp_program> program;
  const float_arithmetic ops{operator_id(ADD),
                             operator_id(SUB),
                             operator_id(MUL),
                             operator_id(NEG),
                             {operator_id(ABS), operator_id(EXP), operator_id(SQUARE)}};
};

// Bits equal, or both NaN (whose sign a rewrite may change).
bool same_value(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

TEST_F(SimplifyTest, RewritesAsListed) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      // Literal-only subtrees become the literal their evaluation gives.
      {"(add x (sub 2.5 1.0))", "(add x 1.5)"},
      {"(mul (exp 1.0) x)", "(mul 2.7182817 x)"},
      {"(sin (mul 2.5 -3.0))", "-0.937"},
      // ... unless the value is not finite.
      {"(mul (exp (square 1e+30)) x)", "(mul (exp (square 1e+30)) x)"},
      // Additions of 0 and multiplications by 1.
      {"(add x -0.0)", "x"},
      {"(add -0.0 x)", "x"},
      {"(sub x 0.0)", "x"},
      {"(mul x 1.0)", "x"},
      {"(mul 1.0 (sin x))", "(sin x)"},
      {"(add (abs x) 0.0)", "(abs x)"},
      {"(add 0.0 (exp x))", "(exp x)"},
      {"(add (sub (square x) y) 0.0)", "(sub (square x) y)"},
      // -0 + +0 is +0: x and sin x may be -0.
      {"(add x 0.0)", "(add x 0.0)"},
      {"(add (sin x) 0.0)", "(add (sin x) 0.0)"},
      {"(sub x -0.0)", "(add x 0.0)"},
      {"(sub (abs x) -0.0)", "(abs x)"},
      // Double negations and additions of negatives.
      {"(neg (neg x))", "x"},
      {"(neg (neg (neg x)))", "(neg x)"},
      {"(add x (neg y))", "(sub x y)"},
      {"(add (neg y) x)", "(sub x y)"},
      {"(add x -2.5)", "(sub x 2.5)"},
      {"(add -2.5 x)", "(sub x 2.5)"},
      {"(sub x (neg y))", "(add x y)"},
      {"(sub x -2.5)", "(add x 2.5)"},
      {"(add x (neg (neg (neg y))))", "(sub x y)"},
      {"(add x (neg 2.5))", "(sub x 2.5)"},
      // Rewrites below others, and what is already simple.
      {"(div (mul x (add 1.0 -0.0)) (neg (neg y)))", "(div x y)"},
      {"(sub (neg x) y)", "(sub (neg x) y)"},
      {"(mul x 0.0)", "(mul x 0.0)"},
      {"(sub x x)", "(sub x x)"},
      {"2.5", "2.5"},
      {"x", "x"},
  };
  for (const auto& c : cases) {
    const tree_t simplified = simplify(*program, read(c.in), ops);
    const std::string out = write(simplified);
    // Folded literals are compared by their first digits.
    EXPECT_EQ(std::string(c.out), out.substr(0, std::string(c.out).size())) << c.in;
    EXPECT_TRUE(examples::well_formed(*program, simplified)) << c.in;
    // A tree that a rewrite changes is never taken for a simplified one.
    if (write(read(c.in)) != out) {
      EXPECT_FALSE(is_simplified(program->operators(), read(c.in), ops)) << c.in;
    }
  }
}

TEST_F(SimplifyTest, WithoutOperatorsTheirRewritesAreLeftOut) {
  const float_arithmetic none{};
  for (const char* text : {"(add x -0.0)", "(neg (neg x))", "(add x (neg y))", "(mul x 1.0)"})
    EXPECT_EQ(text, write(simplify(*program, read(text), none)));
  EXPECT_EQ("3.5", write(simplify(*program, read("(add 1.0 2.5)"), none)));
  // Without a subtraction, a + -b stays.
  EXPECT_EQ("(add x (neg y))", write(simplify(*program, read("(add x (neg y))"),
                                              {operator_id(ADD), {}, operator_id(MUL), operator_id(NEG), {}})));
}

// Random trees whose literals are the special values keep their value, bit
// for bit, for special and ordinary inputs, and never grow; those that
// is_simplified() passes come back as they are.
TEST_F(SimplifyTest, RandomTreesKeepTheirBits) {
  std::vector<context> inputs;
  for (const float x : SPECIAL)
    for (const float y : {0.0f, -0.0f, 1.0f, -2.0f, INF, NaN, 0.37f}) inputs.push_back({x, y});
  std::size_t shrunk = 0;
  std::size_t already = 0;
  for (const std::uint64_t seed : {1, 2, 3, 42}) {
    program->get_random().set_seed(seed);
    for (int i = 0; i < 400; ++i) {
      const tree_t tree = grow_generator.generate({*program, 0, 2, 2 + static_cast<std::size_t>(i % 5)});
      const tree_t simplified = simplify(*program, tree, ops);
      ASSERT_TRUE(examples::well_formed(*program, simplified)) << "seed " << seed << " tree " << i;
      ASSERT_LE(simplified.get_operations().size(), tree.get_operations().size());
      shrunk += simplified.get_operations().size() < tree.get_operations().size();
      for (auto input : inputs) {
        const float before = tree.get_evaluation_value<float>(&input);
        const float after = simplified.get_evaluation_value<float>(&input);
        ASSERT_TRUE(same_value(before, after))
            << "seed " << seed << " tree " << i << ": " << write(tree) << " = " << before << " but "
            << write(simplified) << " = " << after << " at x = " << input.x << ", y = " << input.y;
      }
      EXPECT_EQ(write(simplified), write(simplify(*program, simplified, ops))) << "not a fixed point";
      if (is_simplified(program->operators(), tree, ops)) {
        ASSERT_EQ(write(tree), write(simplified)) << "seed " << seed << " tree " << i << " taken for simplified";
        ++already;
      }
    }
  }
  EXPECT_GT(shrunk, 200u);
  EXPECT_GT(already, 200u);
}

}  // namespace
}  // namespace mox::gp::simplify_test
