/*
 * Checks the fitting of float literals inside expression trees by least squares, and the choice of
 * the individuals in a population that get this treatment. The fitting tests take cases from a
 * known function, start a small tree from given literals, run optimise_literals on it and compare
 * literals, errors and evaluation counts. They cover operators with rules for dual numbers and
 * operators without, for which differences are used. Several comparisons are exact to the bit, so
 * the order and width of the arithmetic matter. For a population, choose comes first, and chosen
 * and optimise then go by an individual's index.
 */
#include <mox/gp/literal_optimiser.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <mox/gp/float_ops.h>
#include <mox/gp/literals.h>
#include <mox/gp/program.h>

#include "example_ops.h"
#include "tree_checks.h"

namespace mox::gp::literal_optimiser_test {
namespace {

using namespace examples;  // NOLINT: operator ids read best unqualified here

// Regression's residual: prediction minus target.
const auto difference = [](auto prediction, const context& c) { return prediction - c.y; };

// `count` cases with x evenly over [low, high] and y = f(x) in double,
// rounded to float.
template <typename F>
std::vector<context> cases_of(F f, std::size_t count, double low = -2, double high = 2) {
  std::vector<context> cases(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Both ends are included, so 5 cases over [-2, 2] lie at -2, -1, 0, 1 and 2. The division by
    // count - 1 calls for at least 2 cases.
    const double x = low + (high - low) * static_cast<double>(i) / static_cast<double>(count - 1);
    // The function is given x already rounded to float, the very value the tree will read, so that
    // rounding x adds no error of its own to y.
    cases[i] = {static_cast<float>(x), static_cast<float>(f(static_cast<float>(x)))};
  }
  return cases;
}

// The sum of squared differences in case order, as the optimiser sums them.
double squared_error(const tree_t& tree, const std::vector<context>& cases) {
  std::vector<float> predictions(cases.size());
  tree.evaluate_batch<float, context>(cases, predictions);
  double sum = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The prediction is widened to double before the subtraction. Tests compare this sum with the
    // optimiser's by equality, so subtracting in float or summing in another order could break
    // them in the last bits.
    const double r = difference(static_cast<double>(predictions[i]), cases[i]);
    sum += r * r;
  }
  return sum;
}

std::vector<float> float_literals(const tree_t& tree) {
  // The vector must have its full size before the read, which fills it in list order and passes
  // over literals of other types.
  std::vector<float> values(float_literal_count(tree));
  read_float_literals(tree, values);
  return values;
}

// The operator sets optimised: the ready-made operators, differentiated by
// dual numbers, and the example's, which have no rules, by differences.
struct operator_set {
  const char* name;
  // The list does not own its ids: copies of this struct made as test parameters point to the
  // array behind SETS, which lives as long as the program.
  program_fixture::operator_set operators;
  // 0.3 + (-1.25 x + 2.5 x²) with literals 0.3, -1.25, 2.5 in list order.
  std::initializer_list<unsigned long> quadratic;
  // Whether the optimiser is expected to report that it used dual numbers with these operators.
  bool dual;
};

// Each operator is followed by its arguments. Both lists have the same shape: a sum of the first
// literal and another sum, whose parts are x times the second literal and x times x times the
// third.
const operator_set SETS[] = {
    {"ready_made", &float_ops_operators, {F_ADD, F_LIT, F_ADD, F_MUL, F_X, F_LIT, F_MUL, F_MUL, F_X, F_X, F_LIT}, true},
    {"example", &example_operators, {ADD, LIT, ADD, MUL, X, LIT, MUL, MUL, X, X, LIT}, false},
};

const std::array<float, 3> QUADRATIC = {0.3f, -1.25f, 2.5f};

// These are the constants of QUADRATIC, but computed in double; cases_of rounds the result to
// float once, at the end.
double quadratic(float x) { return 2.5 * x * x - 1.25 * x + 0.3; }

// Each start fills the three literals in list order. They range from all zeros to values with
// wrong signs and far from the goal, such as 40 where 0.3 is sought.
const std::array<float, 3> STARTS[] = {{0, 0, 0}, {1, 1, 1}, {-7, 3, 9}, {40, -25, -60}};

class recovery : public testing::TestWithParam<std::tuple<operator_set, std::array<float, 3>>> {};

// The tree is linear in its three literals, so the squared error has a single minimum and each
// start must lead to the same constants.
TEST_P(recovery, finds_the_constants_of_a_quadratic_from_wrong_literals) {
  const auto& [set, start] = GetParam();
  program_fixture fixture(5, set.operators);
  tree_t tree = make_tree(*fixture.program, set.quadratic, start[0], start[1], start[2]);
  const auto cases = cases_of(quadratic, 200);
  const literal_result result = optimise_literals<context>(tree, cases, difference, {.iterations = 30});
  EXPECT_TRUE(result.improved);
  EXPECT_EQ(result.by_dual_numbers, set.dual);
  EXPECT_EQ(result.literals, 3u);
  const auto found = float_literals(tree);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(found[k], QUADRATIC[k], 1e-5) << set.name << ", literal " << k;
}

INSTANTIATE_TEST_SUITE_P(starts, recovery, testing::Combine(testing::ValuesIn(SETS), testing::ValuesIn(STARTS)),
                         [](const auto& info) {
                           // The index keeps names unique, as four starts share each operator set:
                           // 0 to 3 belong to ready_made and 4 to 7 to example.
                           return std::string(std::get<0>(info.param).name) + "_" + std::to_string(info.index);
                         });

// At its optimum a tree gains nothing more: the solver's trials there are
// worse, and the literals it had are kept byte for byte.
TEST_P(recovery, keeps_the_literals_of_an_optimum) {
  const auto& [set, start] = GetParam();
  program_fixture fixture(5, set.operators);
  tree_t tree = make_tree(*fixture.program, set.quadratic, start[0], start[1], start[2]);
  // The fast ripple cannot be expressed by a quadratic, so the error at the optimum stays above
  // zero and the solver still has a reason to try steps there.
  const auto cases = cases_of([](float x) { return quadratic(x) + 0.01 * std::sin(37.0 * x); }, 200);
  literal_result result;
  // One run may stop short of the optimum, so runs repeat until one gains nothing, ten at most.
  // The test for run 0 is needed because the result has not been set by then.
  for (int run = 0; run < 10 && (run == 0 || result.improved); ++run) {
    // Taken anew before each run, since the run that gains nothing must keep what the run before
    // it left, not the first start.
    const auto slots = literal_slots(tree);
    result = optimise_literals<context>(tree, cases, difference, {.iterations = 30});
    if (!result.improved) {
      EXPECT_EQ(literal_slots(tree), slots);
    }
  }
  EXPECT_FALSE(result.improved);
  EXPECT_GT(result.evaluations, 1u) << "the solver tried no step";
}

class never_worse : public testing::TestWithParam<operator_set> {};

// Over random trees: the error reported is the error of the tree as it is
// before and after, it never grows, and literals that did not help are kept
// byte for byte; the operations never change.
TEST_P(never_worse, over_random_trees_and_keeps_what_does_not_help) {
  const operator_set& set = GetParam();
  program_fixture fixture(17, set.operators);
  gp_program& program = *fixture.program;
  auto trees = ramped_half_initializer_t().generate({program, 0, 150, 2, 6});
  const auto cases = cases_of([](float x) { return std::sin(2.0 * x) + 0.5 * x * x; }, 40);
  std::size_t optimised = 0;
  std::size_t improved = 0;
  for (auto& ind : trees) {
    tree_t& tree = ind.tree;
    if (float_literal_count(tree) == 0) continue;
    ++optimised;
    // The error, ids and slots must be recorded before the call, which changes the tree in place.
    const double before = squared_error(tree, cases);
    const auto ids = operation_ids(tree);
    const auto slots = literal_slots(tree);
    const literal_result result = optimise_literals<context>(tree, cases, difference, {.iterations = 4});
    EXPECT_EQ(operation_ids(tree), ids);
    EXPECT_TRUE(well_formed(program, tree));
    // A start that is infinite or NaN has no error to improve on, so the tree must stay as it was.
    // The comparisons below are skipped because NaN equals nothing, not even itself.
    if (!std::isfinite(before)) {
      EXPECT_FALSE(result.improved);
      EXPECT_EQ(literal_slots(tree), slots);
      continue;
    }
    // Exact equality holds only because squared_error repeats the optimiser's order of summing and
    // its widening to double.
    EXPECT_EQ(result.initial_error, before);
    EXPECT_EQ(result.final_error, squared_error(tree, cases));
    EXPECT_LE(result.final_error, before);
    if (result.improved) {
      EXPECT_LT(result.final_error, before);
      ++improved;
    } else {
      EXPECT_EQ(literal_slots(tree), slots);
    }
  }
  // Guards against a test that passes because hardly any tree had a literal. The next bound is a
  // whole-number division: of 60 trees optimised, at least 21 must improve.
  EXPECT_GT(optimised, 50u);
  EXPECT_GT(improved, optimised / 3) << set.name;
}

INSTANTIATE_TEST_SUITE_P(sets, never_worse, testing::ValuesIn(SETS),
                         [](const auto& info) { return std::string(info.param.name); });

// Linear scaling fits a + b * prediction: x (x + c) fits 3 x² + 1.5 x + 1
// with c = 0.5, which no c can do without.
class scaling : public testing::TestWithParam<jacobian_method> {};

TEST_P(scaling, fits_what_the_tree_matches_up_to_a_line) {
  program_fixture fixture(5, &float_ops_operators);
  // The tree is (x + c) x with c starting at 2. At c = 0.5, a = 1 and b = 3 give 1 + 3 (x² + 0.5
  // x), which is the target.
  const tree_t start = make_tree(*fixture.program, {F_MUL, F_ADD, F_LIT, F_X, F_X}, 2.0f);
  const auto cases = cases_of([](float x) { return 3.0 * x * x + 1.5 * x + 1.0; }, 100);
  literal_config config{.iterations = 30, .jacobian = GetParam()};
  // Each run works on its own copy, so that both start from c = 2 and their errors can be
  // compared. The unscaled one must run before linear_scaling is set in the shared config.
  tree_t plain = start;
  const literal_result unscaled = optimise_literals<context>(plain, cases, difference, config);
  config.linear_scaling = true;
  tree_t tree = start;
  const literal_result scaled = optimise_literals<context>(tree, cases, difference, config);
  EXPECT_TRUE(scaled.improved);
  EXPECT_NEAR(float_literals(tree)[0], 0.5f, 1e-5);
  // This error is measured after the line is applied: the tree alone, x (x + 0.5), is still far
  // from the target.
  EXPECT_LT(scaled.final_error, 1e-6);
  EXPECT_GT(unscaled.final_error, 1.0);
  // The scaled error starts from the least-squares line already.
  EXPECT_LT(scaled.initial_error, unscaled.initial_error);
  EXPECT_EQ(scaled.by_dual_numbers, GetParam() == jacobian_method::AUTOMATIC);
}

INSTANTIATE_TEST_SUITE_P(jacobians, scaling,
                         testing::Values(jacobian_method::AUTOMATIC, jacobian_method::FINITE_DIFFERENCES));

// The cases are worked through chunk by chunk: every chunk size gives the
// same literals and errors, bit for bit, and so does a column table of the
// same cases.
class chunks : public testing::TestWithParam<jacobian_method> {};

// The operator can read x from a context or from column 0 of a table, so one tree serves both
// kinds of input.
const operation_t column_x = operation_t([](const context& c) { return c.x; }, "x").with_column(0);

operator_storage column_operators(type_provider& types) {
  operator_builder<context> builder(types);
  builder.add_operator(float_ops::add).add_operator(float_ops::mul).add_operator(float_ops::sin);
  builder.add_operator(flit, true).add_operator(column_x);
  return builder.build();
}

TEST_P(chunks, give_the_same_literals_at_every_size_and_from_columns) {
  // Ids follow the order in which column_operators adds its operators. The start's literals, in
  // list order, are c3 = 0.1, c1 = 0.9, c0 = 0.5 and c2 = 1.
  enum { C_ADD, C_MUL, C_SIN, C_LIT, C_X };
  program_fixture fixture(5, &column_operators);
  // c2 sin(c1 x + c0) + c3 x fitted to 1.5 sin(0.8 x + 0.7) - 0.25 x.
  const tree_t start =
      make_tree(*fixture.program, {C_ADD, C_MUL, C_X, C_LIT, C_MUL, C_SIN, C_ADD, C_MUL, C_X, C_LIT, C_LIT, C_LIT},
                0.1f, 0.9f, 0.5f, 1.0f);
  const auto cases = cases_of([](float x) { return 1.5 * std::sin(0.8 * x + 0.7) - 0.25 * x; }, 1001, -3, 3);
  std::vector<float> xs;
  for (const context& c : cases) xs.push_back(c.x);
  const std::vector<table_column> columns = {table_column::of<float>(xs)};
  // Over a column table the residual receives the row's index instead of a context, so it looks up
  // the target in cases by that index.
  const auto y = [&](auto prediction, std::size_t i) { return prediction - cases[i].y; };
  for (const bool scaled : {false, true}) {
    literal_config config{.iterations = 8, .linear_scaling = scaled, .jacobian = GetParam()};
    std::vector<float> first;
    literal_result reference;
    // With 1001 cases, chunks of 7 fit exactly 143 times, 256 leaves a last chunk of 233, 1000
    // leaves a single case, and 4096 holds them all at once.
    for (const std::size_t chunk : {1u, 7u, 256u, 1000u, 4096u}) {
      SCOPED_TRACE(testing::Message() << "scaled " << scaled << ", chunk " << chunk);
      config.chunk = chunk;
      tree_t tree = start;
      const literal_result result = optimise_literals<context>(tree, cases, difference, config);
      EXPECT_TRUE(result.improved);
      // The run with chunk 1 sets the reference for the later sizes. Both variables live inside
      // the scaling loop, because scaled and unscaled fits need not agree.
      if (first.empty()) {
        first = float_literals(tree);
        reference = result;
      }
      EXPECT_EQ(first, float_literals(tree));
      EXPECT_EQ(reference.final_error, result.final_error);
      EXPECT_EQ(reference.evaluations, result.evaluations);
      tree_t from_columns = start;
      const literal_result on_columns =
          optimise_literals<context>(from_columns, column_table<context>(columns, cases.size()), y, config);
      EXPECT_EQ(first, float_literals(from_columns));
      EXPECT_EQ(reference.final_error, on_columns.final_error);
      // The sums' baseline form gives the bits of the AVX2 one.
      const detail::batch_isa before = detail::active_batch_isa();
      detail::set_batch_isa(detail::batch_isa::BASELINE);
      tree_t on_baseline = start;
      const literal_result baseline = optimise_literals<context>(on_baseline, cases, difference, config);
      // The setting outlasts the call, so it is put back here; otherwise the remaining chunk sizes
      // would no longer test the form that was active before.
      detail::set_batch_isa(before);
      EXPECT_EQ(first, float_literals(on_baseline));
      EXPECT_EQ(reference.final_error, baseline.final_error);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(jacobians, chunks,
                         testing::Values(jacobian_method::AUTOMATIC, jacobian_method::FINITE_DIFFERENCES));

// A set with float and bool literals: add, ifte, flit, blit, x.
using mixed_program = custom_program<float, bool>;
// The ids must keep the order of the operators passed in mixed below.
enum mixed_id : unsigned long { M_ADD, M_IFTE, M_FLIT, M_BLIT, M_X };

mixed_program mixed(std::uint64_t seed) {
  return mixed_program(seed, float_ops::add, if_else, as_static(flit), as_static(blit), tx);
}

// x + c0 fitted by add(c0, ifte(b, x, c1)): the bool literal keeps its
// bytes, and the if-else on a float literal calls for differences.
TEST(literal_optimisation, changes_the_float_literals_alone) {
  const mixed_program setup = mixed(5);
  gp_program& program = *setup.program;
  // Arguments are listed last to first, so ifte reads as (true, x, -4): -4 is c1, and 9 is c0.
  // With b true the branch holding c1 is never taken, and only c0 affects the error.
  tree_t tree = make_tree(program, {M_ADD, M_IFTE, M_FLIT, M_X, M_BLIT, M_FLIT}, -4.0f, true, 9.0f);
  const auto slots = literal_slots(tree);
  const auto cases = cases_of([](float x) { return x + 2.0; }, 30);
  const literal_result result = optimise_literals<context>(tree, cases, difference);
  EXPECT_TRUE(result.improved);
  EXPECT_FALSE(result.by_dual_numbers);
  EXPECT_EQ(result.literals, 2u);
  // The float literals are c1 and then c0, so index 1 is c0. Among all the slots index 1 is the
  // bool, which the next line checks.
  EXPECT_NEAR(float_literals(tree)[1], 2.0f, 1e-5);
  EXPECT_EQ(literal_slots(tree)[1], slots[1]);
  EXPECT_TRUE(well_formed(program, tree));
}

// Trees and settings that leave a tree as it is, with what evaluating that
// costs: only a start whose error is not finite has been evaluated.
struct untouched_case {
  const char* name;
  tree_t (*build)(gp_program&);
  std::size_t cases;
  literal_config config;
  // The exact number of evaluations expected, so that a tree which cannot gain is also shown to
  // cost nothing.
  std::uint64_t evaluations;
};

const untouched_case UNTOUCHED[] = {
    {"no_literals",
     [](gp_program& p) {
       return make_tree(p, {M_ADD, M_X, M_X});
     },
     20,
     {},
     0},
    {"bool_literals_alone",
     [](gp_program& p) {
       return make_tree(p, {M_IFTE, M_X, M_X, M_BLIT}, true);
     },
     20,
     {},
     0},
    {"disabled",
     [](gp_program& p) {
       return make_tree(p, {M_ADD, M_FLIT, M_X}, 3.0f);
     },
     20,
     {.enabled = false},
     0},
    {"no_iterations",
     [](gp_program& p) {
       return make_tree(p, {M_ADD, M_FLIT, M_X}, 3.0f);
     },
     20,
     {.iterations = 0},
     0},
    {"fewer_cases_than_literals",
     [](gp_program& p) {
       // Three literals cannot be determined from two cases, so the optimiser declines before
       // evaluating anything.
       return make_tree(p, {M_ADD, M_FLIT, M_ADD, M_FLIT, M_FLIT}, 1.0f, 2.0f, 3.0f);
     },
     2,
     {},
     0},
    {"fewer_cases_than_scaled_parameters",
     [](gp_program& p) {
       // Scaling adds a and b to the one literal, making three parameters for two cases. Without
       // scaling, two cases would be enough for one literal.
       return make_tree(p, {M_ADD, M_FLIT, M_X}, 3.0f);
     },
     2,
     {.linear_scaling = true},
     0},
    {"infinite_start",
     [](gp_program& p) {
       // The sum 6e38 is beyond the largest float, about 3.4e38, so each prediction is infinite.
       // That shows only on evaluation, hence the count of 1.
       return make_tree(p, {M_ADD, M_FLIT, M_FLIT}, 3e38f, 3e38f);
     },
     20,
     {},
     1},
};

class untouched : public testing::TestWithParam<untouched_case> {};

TEST_P(untouched, trees_are_left_alone) {
  const untouched_case& c = GetParam();
  const mixed_program setup = mixed(5);
  tree_t tree = c.build(*setup.program);
  const auto ids = operation_ids(tree);
  const auto slots = literal_slots(tree);
  const auto cases = cases_of([](float x) { return x; }, c.cases);
  const literal_result result = optimise_literals<context>(tree, cases, difference, c.config);
  EXPECT_FALSE(result.improved);
  EXPECT_EQ(result.evaluations, c.evaluations);
  // The literals are counted even when the optimiser is disabled or gives up early.
  EXPECT_EQ(result.literals, float_literal_count(tree));
  EXPECT_EQ(operation_ids(tree), ids);
  EXPECT_EQ(literal_slots(tree), slots);
}

INSTANTIATE_TEST_SUITE_P(trees, untouched, testing::ValuesIn(UNTOUCHED),
                         [](const auto& info) { return std::string(info.param.name); });

// Counts the rows it is evaluated for: a probe, registered as pure because
// it reads the context, which the batch path calls for every row and never
// folds.
std::uint64_t x_reads = 0;
const operation_t counted_x(
    [](const context& c) {
      ++x_reads;
      return c.x;
    },
    "x");

// The order must match the add_operator calls in counted_operators, since the trees are written in
// these ids.
enum counted_id : unsigned long { C_ADD, C_MUL, C_SIN, C_LIT, C_X };

// The operators are template arguments, so each trio gives a plain function of its own, which fits
// the operator_set field of count_case.
template <const auto& Add, const auto& Mul, const auto& Sin>
operator_storage counted_operators(type_provider& types) {
  operator_builder<context> builder(types);
  builder.add_operator(Add).add_operator(Mul).add_operator(Sin).add_operator(flit, true).add_operator(counted_x);
  return builder.build();
}

struct count_case {
  const char* name;
  program_fixture::operator_set operators;
  literal_config config;
  bool dual;
};

// The float_ops operators have rules for dual numbers and the symreg ones have none. Forcing
// differences on the former tests that choice apart from the operators.
const count_case COUNTS[] = {
    {"dual_numbers", &counted_operators<float_ops::add, float_ops::mul, float_ops::sin>, {}, true},
    {"forced_differences",
     &counted_operators<float_ops::add, float_ops::mul, float_ops::sin>,
     {.jacobian = jacobian_method::FINITE_DIFFERENCES},
     false},
    {"differences", &counted_operators<symreg::add, symreg::mul, symreg::op_sin>, {}, false},
    {"scaled_dual_numbers",
     &counted_operators<float_ops::add, float_ops::mul, float_ops::sin>,
     {.linear_scaling = true},
     true},
    {"scaled_differences",
     &counted_operators<symreg::add, symreg::mul, symreg::op_sin>,
     {.linear_scaling = true},
     false},
};

class evaluation_count : public testing::TestWithParam<count_case> {};

// 1.5 sin(x + 0.7) fitted by c1 sin(x + c0), whose one x is read once per
// case of every evaluation.
TEST_P(evaluation_count, is_the_number_of_times_the_tree_ran_over_the_cases) {
  const count_case& c = GetParam();
  program_fixture fixture(5, c.operators);
  tree_t tree = make_tree(*fixture.program, {C_MUL, C_SIN, C_ADD, C_X, C_LIT, C_LIT}, 0.2f, 0.4f);
  const auto cases = cases_of([](float x) { return 1.5 * std::sin(x + 0.7); }, 50);
  literal_config config = c.config;
  config.iterations = 6;
  x_reads = 0;
  const literal_result result = optimise_literals<context>(tree, cases, difference, config);
  EXPECT_EQ(result.by_dual_numbers, c.dual);
  EXPECT_TRUE(result.improved);
  EXPECT_GT(result.evaluations, 3u);
  // With 50 cases, 10 reported evaluations must mean exactly 500 reads. An evaluation left out of
  // the count, or one that stops partway, breaks the equality.
  EXPECT_EQ(x_reads, result.evaluations * cases.size()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(jacobians, evaluation_count, testing::ValuesIn(COUNTS),
                         [](const auto& info) { return std::string(info.param.name); });

// The population helper: which individuals it picks, and what it counts.
struct population_fixture : program_fixture {
  explicit population_fixture(std::size_t elites)
      : program_fixture(5, &float_ops_operators,
                        prog_config_t().set_thread_count(1).set_pop_size(200).set_elite_count(elites)) {}
};

std::size_t chosen_count(const literal_optimiser& optimiser, std::size_t size) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < size; ++i) count += optimiser.chosen(i) ? 1 : 0;
  return count;
}

TEST(literal_optimiser, chooses_all_or_none_without_drawing) {
  population_fixture f(0);
  // The engine's state is read through get_seed, so finding it unchanged at the end shows that no
  // random number was drawn.
  const std::uint64_t state = f.program->get_random().get_seed();
  literal_optimiser all({.share = 1.0});
  all.choose(*f.program);
  EXPECT_EQ(chosen_count(all, 200), 200u);
  literal_optimiser none({.share = 0.0});
  none.choose(*f.program);
  EXPECT_EQ(chosen_count(none, 200), 0u);
  // Being disabled outweighs the share: 0.5 would otherwise call for draws.
  literal_optimiser off({.enabled = false, .share = 0.5});
  off.choose(*f.program);
  EXPECT_EQ(chosen_count(off, 200), 0u);
  EXPECT_EQ(f.program->get_random().get_seed(), state);
  // An index past the population of 200 is answered with false, even when everyone was chosen.
  EXPECT_FALSE(all.chosen(200));
}

TEST(literal_optimiser, chooses_a_share_from_the_programs_engine) {
  population_fixture f(0);
  const std::uint64_t state = f.program->get_random().get_seed();
  literal_optimiser first({.share = 0.25});
  first.choose(*f.program);
  EXPECT_NE(f.program->get_random().get_seed(), state);
  // Winding the engine back to the recorded state must make the second optimiser choose the same
  // individuals.
  f.program->get_random().set_seed(state);
  literal_optimiser again({.share = 0.25});
  again.choose(*f.program);
  std::vector<bool> a, b;
  for (std::size_t i = 0; i < 200; ++i) {
    a.push_back(first.chosen(i));
    b.push_back(again.chosen(i));
  }
  EXPECT_EQ(a, b);
  // A quarter of 200 is 50 on average. The bounds allow 26 to 74, since each draw may stray from
  // the mean.
  EXPECT_GT(chosen_count(first, 200), 25u);
  EXPECT_LT(chosen_count(first, 200), 75u);
}

TEST(literal_optimiser, leaves_the_elites_of_later_generations_alone) {
  population_fixture f(5);
  gp_program& program = *f.program;
  literal_optimiser optimiser({.share = 1.0});
  literal_optimiser every({.share = 1.0, .skip_elites = false});
  optimiser.choose(program);
  EXPECT_EQ(chosen_count(optimiser, 200), 200u) << "the first population has no elites";
  const auto cases = cases_of([](float x) { return x; }, 10);
  auto fitness = [&](tree_t& tree, fitness_t& fit, std::size_t) {
    // Maps the error into the range from 0 to 1, higher being better: an error of 0 gives 1 and an
    // error of 3 gives 0.25.
    fit.adjusted_fitness = 1 / (1 + squared_error(tree, cases));
  };
  program.generate_population(0, fitness);
  // Breeding needs the fitness set just before, and it makes a later generation, the first in
  // which elites exist.
  breed_by_tournament(program);
  optimiser.choose(program);
  every.choose(program);
  // The five elites hold the first places of the population, so skipping them leaves 195 of the
  // 200.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_FALSE(optimiser.chosen(i));
  EXPECT_EQ(chosen_count(optimiser, 200), 195u);
  EXPECT_EQ(chosen_count(every, 200), 200u);
}

TEST(literal_optimiser, optimises_the_chosen_and_counts_their_evaluations) {
  population_fixture f(0);
  literal_optimiser optimiser({.share = 0.5});
  // The choice must be made before optimise is called, which looks up the index it is given. The
  // trees below are built by hand, so only the index decides.
  optimiser.choose(*f.program);
  const auto cases = cases_of(quadratic, 40);
  std::uint64_t evaluations = 0;
  std::size_t optimised = 0;
  for (std::size_t i = 0; i < 20; ++i) {
    tree_t tree = make_tree(*f.program, SETS[0].quadratic, 1.0f, 1.0f, 1.0f);
    const auto slots = literal_slots(tree);
    const literal_result result = optimiser.optimise<context>(tree, i, cases, difference);
    evaluations += result.evaluations;
    if (optimiser.chosen(i)) {
      EXPECT_TRUE(result.improved);
      ++optimised;
    } else {
      EXPECT_EQ(result.evaluations, 0u);
      EXPECT_EQ(literal_slots(tree), slots);
    }
  }
  // Both branches above must have been taken, or the test would say nothing about one of them.
  EXPECT_GT(optimised, 0u);
  EXPECT_LT(optimised, 20u);
  // The optimiser's own total must equal the sum over the results, to which trees not chosen add
  // 0.
  EXPECT_EQ(optimiser.evaluations(), evaluations);
}

}  // namespace
}  // namespace mox::gp::literal_optimiser_test
