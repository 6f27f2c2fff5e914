/*
 * Checks evaluate_tangents, which computes a tree's results over many rows together with their
 * derivatives in each float literal. The tangents of literal k fill one run of the output, row
 * after row, starting at k times the row count. Ready-made operators are compared with central
 * differences, and points where an operator is protected with fixed values. Other tests cover how
 * rules are found, which trees count as differentiable, and whether long batches give the same
 * bits as short ones. Small operator sets are built for this, and their enums must list the ids in
 * the order of the add_operator calls.
 */
#include <mox/gp/tangents.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mox/gp/derivatives.h>
#include <mox/gp/float_ops.h>
#include <mox/gp/literals.h>
#include <mox/gp/program.h>

#include "example_ops.h"
#include "tree_checks.h"

namespace mox::gp::tangents_test {
namespace {

using namespace examples;  // NOLINT: operator ids read best unqualified here

// One operator under test with float addition, multiplication, literals and
// x around it: ids OP, ADD, MUL, LIT, X.
enum single_id : unsigned long { OP, S_ADD, S_MUL, S_LIT, S_X };

// Taking the operator as a template argument gives each one its own plain function, whose address
// fits in the case tables. Op is added first and the others follow in the order of single_id,
// since ids are handed out in that order.
template <const auto& Op>
operator_storage with_operator(type_provider& types) {
  operator_builder<context> builder(types);
  builder.add_operator(Op).add_operator(float_ops::add).add_operator(float_ops::mul);
  builder.add_operator(flit, true).add_operator(tx);
  return builder.build();
}

// Spreads x evenly with both ends included: grid(0.5f, 2, 3) gives 0.5, 1.25 and 2. It needs a
// count of at least 2, because it divides by count - 1.
std::vector<context> grid(float low, float high, std::size_t count) {
  std::vector<context> cases(count);
  for (std::size_t i = 0; i < count; ++i) cases[i].x = low + (high - low) * static_cast<float>(i) / (count - 1);
  return cases;
}

// Evaluates through the ordinary batch path, which knows nothing of derivatives and so serves as
// the reference.
std::vector<float> predictions(const tree_t& tree, const std::vector<context>& cases) {
  std::vector<float> values(cases.size());
  tree.evaluate_batch<float, context>(cases, values);
  return values;
}

// The central difference of the tree's results in literal k, in float.
std::vector<double> central_difference(tree_t tree, const std::vector<context>& cases, std::size_t k, float h) {
  // The tree was passed by value, so its literals can be overwritten here without changing the
  // caller's tree or putting them back.
  std::vector<float> literals(float_literal_count(tree));
  read_float_literals(tree, literals);
  const float base = literals[k];
  literals[k] = base + h;
  write_float_literals(tree, literals);
  const auto up = predictions(tree, cases);
  literals[k] = base - h;
  write_float_literals(tree, literals);
  const auto down = predictions(tree, cases);
  // Both base + h and base - h are rounded to float, so their real distance is not quite 2h.
  // Dividing by the distance actually used keeps that rounding out of the slope.
  const double step = static_cast<double>(base + h) - static_cast<double>(base - h);
  std::vector<double> slopes(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    slopes[i] = (static_cast<double>(up[i]) - static_cast<double>(down[i])) / step;
  return slopes;
}

// One row of the operator table: how to build the set that has the operator as OP, and which of
// the two test trees suits its number of arguments.
struct operator_case {
  const char* name;
  program_fixture::operator_set operators;
  bool binary;
  // The range of x over which it is differentiated, where its arguments
  // keep away from kinks and from the edges of its domain.
  float low, high;
};

// A unary operator f is differentiated in f(x + 0.25), a binary one in
// f(x + 1.3, 0.25 x): every argument depends on a literal.
const operator_case OPERATORS[] = {
    {"add", &with_operator<float_ops::add>, true, -2, 2},
    {"sub", &with_operator<float_ops::sub>, true, -2, 2},
    {"mul", &with_operator<float_ops::mul>, true, -2, 2},
    {"div", &with_operator<float_ops::div>, true, 0.5f, 2},
    {"sin", &with_operator<float_ops::sin>, false, -2, 2},
    {"cos", &with_operator<float_ops::cos>, false, -2, 2},
    {"exp", &with_operator<float_ops::exp>, false, -2, 2},
    {"log", &with_operator<float_ops::log>, false, 0.5f, 3},
    {"sqrt", &with_operator<float_ops::sqrt>, false, 0.5f, 3},
    {"square", &with_operator<float_ops::square>, false, -2, 2},
    {"tanh", &with_operator<float_ops::tanh>, false, -2, 2},
    {"abs", &with_operator<float_ops::abs>, false, -1.93f, 2.07f},
    {"neg", &with_operator<float_ops::neg>, false, -2, 2},
#if MOX_HAVE_SLEEF
    {"sleef_sin", &with_operator<sleef::sin>, false, -2, 2},
    {"sleef_cos", &with_operator<sleef::cos>, false, -2, 2},
    {"sleef_exp", &with_operator<sleef::exp>, false, -2, 2},
    {"sleef_log", &with_operator<sleef::log>, false, 0.5f, 3},
    {"sleef_sqrt", &with_operator<sleef::sqrt>, false, 0.5f, 3},
    {"sleef_tanh", &with_operator<sleef::tanh>, false, -2, 2},
    {"fast_sin", &with_operator<sleef::fast::sin>, false, -2, 2},
    {"fast_cos", &with_operator<sleef::fast::cos>, false, -2, 2},
    {"fast_log", &with_operator<sleef::fast::log>, false, 0.5f, 3},
    {"fast_tanh", &with_operator<sleef::fast::tanh>, false, -2, 2},
#endif
};

// The suite's tests run once for each entry of OPERATORS.
class dual_numbers : public testing::TestWithParam<operator_case> {};

TEST_P(dual_numbers, equal_central_differences_for_every_ready_made_operator) {
  const operator_case& c = GetParam();
  program_fixture fixture(7, c.operators);
  gp_program& program = *fixture.program;
  // 41 points with the step of 0.1 keep |x + 0.25| at 0.02 or more for abs.
  const auto cases = grid(c.low, c.high, 41);
  // Children are listed last argument first, so the 0.25 x subtree is the second argument and x +
  // 1.3 the first. For div that makes 0.25 x the divisor, which the range from 0.5 to 2 keeps away
  // from 0.
  const tree_t tree = c.binary ? make_tree(program, {OP, S_MUL, S_X, S_LIT, S_ADD, S_X, S_LIT}, 0.25f, 1.3f)
                               : make_tree(program, {OP, S_ADD, S_X, S_LIT}, 0.25f);
  const std::size_t literals = float_literal_count(tree);
  ASSERT_TRUE(differentiable(tree));

  std::vector<float> results(cases.size());
  // One tangent per row and literal: 82 for a binary operator, 41 for a unary one.
  std::vector<float> tangents(cases.size() * literals);
  ASSERT_TRUE(evaluate_tangents<context>(tree, cases, results, tangents));
  // Exact equality is intended: computing tangents alongside must not change the results.
  EXPECT_EQ(results, predictions(tree, cases));
  for (std::size_t k = 0; k < literals; ++k) {
    // The step of 1e-3 is far below the 0.02 that abs keeps from its kink, so both shifted
    // evaluations lie on the same side of it.
    const auto expected = central_difference(tree, cases, k, 1e-3f);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const double tangent = tangents[k * cases.size() + i];
      // The tolerance is absolute for small slopes and relative for large ones: 0.002 at slope 0,
      // 0.02 at slope 9. Differences of float results are too coarse for a fixed small bound.
      EXPECT_NEAR(tangent, expected[i], 2e-3 * (1 + std::abs(expected[i])))
          << c.name << " at x = " << cases[i].x << ", literal " << k;
    }
  }
}

// The case name becomes part of the test name, where GoogleTest doesn't accept spaces or dashes,
// so the tables use underscores.
INSTANTIATE_TEST_SUITE_P(operators, dual_numbers, testing::ValuesIn(OPERATORS),
                         [](const auto& info) { return std::string(info.param.name); });

// Where a protected operator is constant its derivative is 0; the square
// root's is infinite at 0.
struct point_case {
  const char* name;
  program_fixture::operator_set operators;
  std::initializer_list<unsigned long> ids;
  float literal;
  float tangent;
};

// In div_by_zero the literal comes first in the list and is therefore the last argument, the
// divisor: the tree is x / 0. The id lists live as long as this array, so the copies of the cases
// that the tests receive can still refer to them.
const point_case POINTS[] = {
    {"div_by_zero", &with_operator<float_ops::div>, {OP, S_LIT, S_X}, 0.0f, 0.0f},
    {"log_of_zero", &with_operator<float_ops::log>, {OP, S_LIT}, 0.0f, 0.0f},
    {"abs_at_zero", &with_operator<float_ops::abs>, {OP, S_LIT}, 0.0f, 0.0f},
    {"sqrt_at_zero", &with_operator<float_ops::sqrt>, {OP, S_LIT}, 0.0f, std::numeric_limits<float>::infinity()},
#if MOX_HAVE_SLEEF
    {"sleef_log_of_zero", &with_operator<sleef::log>, {OP, S_LIT}, 0.0f, 0.0f},
#endif
};

// Runs its test once for each entry of POINTS.
class protected_points : public testing::TestWithParam<point_case> {};

TEST_P(protected_points, have_the_derivative_of_the_protected_value) {
  const point_case& c = GetParam();
  program_fixture fixture(7, c.operators);
  const tree_t tree = make_tree(*fixture.program, c.ids, c.literal);
  // The values of x are 0.5, 1.25 and 2, so x itself is never 0 and the literal alone brings the
  // operator to its special point.
  const auto cases = grid(0.5f, 2, 3);
  std::vector<float> results(cases.size());
  // Each of these trees has one literal, so one tangent per row is enough.
  std::vector<float> tangents(cases.size());
  ASSERT_TRUE(evaluate_tangents<context>(tree, cases, results, tangents));
  // Compared exactly, which also works for the infinity of the square root; a NaN would fail.
  for (const float tangent : tangents) EXPECT_EQ(tangent, c.tangent) << c.name;
}

INSTANTIATE_TEST_SUITE_P(operators, protected_points, testing::ValuesIn(POINTS),
                         [](const auto& info) { return std::string(info.param.name); });

// Comparing addresses shows that the lookup returns the table's own entry. It goes by the operator
// object, not by what it computes: symreg::add has no rule here although float_ops::add has one.
TEST(derivative_rules, are_found_by_operator_for_the_ready_made_operators_alone) {
  for (const auto& rule : float_ops::RULES) EXPECT_EQ(find_derivative(rule.operation), &rule);
#if MOX_HAVE_SLEEF
  for (const auto& rule : sleef::RULES) EXPECT_EQ(find_derivative(rule.operation), &rule);
  for (const auto& rule : sleef::fast::RULES) EXPECT_EQ(find_derivative(rule.operation), &rule);
#endif
  EXPECT_EQ(find_derivative(&symreg::add), nullptr);
  EXPECT_EQ(find_derivative(&flit), nullptr);
}

// A client's own rule makes its operator differentiable.
const operation_t twice([](float a) { return a + a; }, "twice");
// Fills in the derivative of the result in each argument, for n rows at once; partials[0] belongs
// to the only argument. As a + a has slope 2 everywhere, the arguments and results go unused.
void twice_partials(std::size_t n, const float* const*, const float*, float* const* partials) {
  for (std::size_t i = 0; i < n; ++i) partials[0][i] = 2.0f;
}
const derivative_rule TWICE_RULES[] = {{&twice, &twice_partials}};
// No test refers to this table: constructing it is what makes the rule findable. It comes after
// TWICE_RULES because it is built from that array.
const derivative_table TWICE_TABLE(TWICE_RULES);

TEST(derivative_rules, of_a_client_make_its_operator_differentiable) {
  program_fixture fixture(7, &with_operator<twice>);
  const tree_t tree = make_tree(*fixture.program, {OP, S_MUL, S_X, S_LIT}, 1.5f);
  const auto cases = grid(-1, 1, 5);
  std::vector<float> results(cases.size());
  std::vector<float> tangents(cases.size());
  ASSERT_TRUE(evaluate_tangents<context>(tree, cases, results, tangents));
  // The tree is twice(x * c), so its derivative in c is 2x whatever the literal is. Doubling is
  // exact in float, which allows an exact comparison.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(tangents[i], 2.0f * cases[i].x);
}

// Which trees can be differentiated: a node needs a rule only when its
// value depends on a float literal.
enum mixed_id : unsigned long { M_ADD, M_IFTE, M_LT, M_FLIT, M_BLIT, M_X };

// Mixes float addition, which has a rule, with if_else and less, which have none. The order of the
// calls must match mixed_id.
operator_storage mixed_operators(type_provider& types) {
  operator_builder<context> builder(types);
  builder.add_operator(float_ops::add).add_operator(if_else).add_operator(less);
  builder.add_operator(flit, true).add_operator(blit, true).add_operator(tx);
  return builder.build();
}

// Holds a function that builds the tree rather than the tree itself, because a tree needs a
// program and that exists only once the test runs. The lambdas capture nothing, so they convert to
// the plain function pointer.
struct shape_case {
  const char* name;
  program_fixture::operator_set operators;
  tree_t (*build)(gp_program&);
  bool differentiable;
};

const shape_case SHAPES[] = {
    {"ready_made_operators", &float_ops_operators,
     [](gp_program& p) {
       return make_tree(p, {F_SIN, F_MUL, F_X, F_LIT}, 0.5f);
     },
     true},
    {"example_operators", &example_operators,
     [](gp_program& p) {
       return make_tree(p, {SIN, MUL, X, LIT}, 0.5f);
     },
     false},
    {"example_operators_without_literal", &example_operators,
     [](gp_program& p) {
       return make_tree(p, {SIN, X});
     },
     true},
    {"lone_literal", &float_ops_operators, [](gp_program& p) { return make_tree(p, {F_LIT}, 0.5f); }, true},
    // if-else on a bool literal with x in both branches depends on no float
    // literal; with a float literal in a branch it needs the rule it lacks.
    {"rule_free_subtree", &mixed_operators,
     [](gp_program& p) {
       // With the last argument listed first, M_BLIT is the condition and the two M_X are the
       // branches. The literal values follow the nodes' order: true for M_BLIT, then 0.5 for
       // M_FLIT.
       return make_tree(p, {M_ADD, M_IFTE, M_X, M_X, M_BLIT, M_FLIT}, true, 0.5f);
     },
     true},
    {"rule_free_node_on_a_literal", &mixed_operators,
     [](gp_program& p) {
       return make_tree(p, {M_ADD, M_IFTE, M_FLIT, M_X, M_BLIT, M_X}, 0.5f, true);
     },
     false},
    {"comparison_with_a_literal", &mixed_operators,
     [](gp_program& p) {
       // The literal reaches the result only through the comparison, but that is enough: less
       // depends on it and has no rule.
       return make_tree(p, {M_IFTE, M_X, M_X, M_LT, M_FLIT, M_X}, 0.5f);
     },
     false},
    {"bool_root", &mixed_operators,
     [](gp_program& p) {
       // There is no literal here at all, so no rule is lacking; the tree is refused because its
       // result is a bool and not a float.
       return make_tree(p, {M_LT, M_X, M_X});
     },
     false},
};

// Runs its test once for each entry of SHAPES.
class shapes : public testing::TestWithParam<shape_case> {};

TEST_P(shapes, are_differentiable_when_every_node_on_a_literal_has_a_rule) {
  const shape_case& c = GetParam();
  program_fixture fixture(11, c.operators);
  const tree_t tree = c.build(*fixture.program);
  EXPECT_EQ(differentiable(tree), c.differentiable) << c.name;
  const auto cases = grid(-1, 1, 4);
  // Filled with -7, a value that shows whether a refused call has written anything.
  std::vector<float> results(cases.size(), -7.0f);
  // Without float literals this is empty, and evaluation must still succeed when the tree is
  // differentiable.
  std::vector<float> tangents(cases.size() * float_literal_count(tree));
  // The return value has to agree with what differentiable() says of the same tree.
  EXPECT_EQ(evaluate_tangents<context>(tree, cases, results, tangents), c.differentiable) << c.name;
  if (c.differentiable)
    EXPECT_EQ(results, predictions(tree, cases)) << c.name;
  else
    EXPECT_EQ(results, std::vector<float>(cases.size(), -7.0f)) << c.name << ": written although not differentiable";
}

INSTANTIATE_TEST_SUITE_P(trees, shapes, testing::ValuesIn(SHAPES),
                         [](const auto& info) { return std::string(info.param.name); });

// Random trees over more rows than one chunk: the results are the batch
// path's bits, NaNs and infinities included, and each row's tangents are
// those of the same row evaluated apart from the others.
TEST(evaluate_tangents, gives_each_row_the_same_bits_over_several_chunks) {
  program_fixture fixture(23, &float_ops_operators);
  gp_program& program = *fixture.program;
  const auto trees = ramped_half_initializer_t().generate({program, 0, 200, 2, 6});
  // Two full chunks and a rest of 7 rows, so a partly filled chunk is covered as well.
  const auto cases = grid(-3, 3, 2 * BATCH_CHUNK + 7);
  const std::size_t m = cases.size();
  // The 8 rows from here span the first chunk edge: three lie before it and five after it.
  // Evaluated apart, they all fall into one chunk.
  const std::size_t window = BATCH_CHUNK - 3;
  const std::span<const context> rows = std::span<const context>(cases).subspan(window, 8);
  std::size_t literals_seen = 0;
  for (const auto& ind : trees) {
    const std::size_t literals = float_literal_count(ind.tree);
    std::vector<float> results(m);
    std::vector<float> tangents(m * literals);
    ASSERT_TRUE(evaluate_tangents<context>(ind.tree, cases, results, tangents));
    const auto expected = predictions(ind.tree, cases);
    // Compares bytes, since with == a NaN would differ from itself and zeros of unlike sign would
    // pass as equal.
    ASSERT_EQ(0, std::memcmp(results.data(), expected.data(), m * sizeof(float)));

    std::vector<float> row_results(rows.size());
    std::vector<float> row_tangents(rows.size() * literals);
    ASSERT_TRUE(evaluate_tangents<context>(ind.tree, rows, row_results, row_tangents));
    // The same row sits at different places in the two outputs: row r of the window is at k * 8 +
    // r in the short one and at k * m + window + r in the long one.
    for (std::size_t k = 0; k < literals; ++k)
      ASSERT_EQ(0, std::memcmp(&row_tangents[k * rows.size()], &tangents[k * m + window], rows.size() * sizeof(float)))
          << "literal " << k;
    literals_seen += literals;
  }
  // Trees without literals skip the tangent comparison, so this makes sure that enough of them had
  // some.
  EXPECT_GT(literals_seen, 100u);
}

}  // namespace
}  // namespace mox::gp::tangents_test
