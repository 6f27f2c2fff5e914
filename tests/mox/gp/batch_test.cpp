/*
 * Compares two ways of evaluating expression trees: one context at a time, and many contexts at
 * once in chunks of BATCH_CHUNK. contexts_for makes the inputs, case_by_case and in_batches turn
 * the two sets of results into bytes, and the tests demand equal bytes. Further tests feed the
 * batch path from column tables, take its results chunk by chunk, and provoke its assertions;
 * where SLEEF is built, its operators are checked for accuracy and for equal bits across vector
 * widths. The instruction set, SLEEF's FMA setting and vector width, and the call counters outlive
 * a single call, so tests set them before they rely on them.
 */
#include <mox/gp/batch.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include <mox/gp/program.h>

#include "example_ops.h"

#if MOX_HAVE_SLEEF
#include <sleef.h>
#endif
#include "test_util.h"
#include "tree_checks.h"

namespace mox::gp::batch_test {
namespace {

using namespace examples;  // NOLINT: operator ids read best unqualified here

// Contexts with ordinary values and the ones that make operators produce
// infinities and NaNs of either sign on the way: zeros of both signs,
// infinities, NaN, huge and tiny magnitudes.
std::vector<context> contexts_for(std::size_t count, std::uint64_t seed) {
  // 3e38f is close to the largest float, so doubling it overflows to infinity; 1e-40f is
  // subnormal.
  const float special[] = {0.0f,
                           -0.0f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(),
                           -std::numeric_limits<float>::quiet_NaN(),
                           3e38f,
                           -3e38f,
                           1e-40f,
                           88.8f,
                           -104.0f};
  // Callers pass different seeds for different counts, so the inputs vary too. The + 1 turns seed
  // 0 into 1.
  random_t random(seed * 7919 + 1);
  std::vector<context> contexts(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Indices 4, 9, 14 and so on get a special value, the others an ordinary one. A single context
    // is therefore ordinary. y stays 0; a test that needs other values sets them itself.
    const float x = i % 5 == 4 ? special[random.get_index(std::size(special))] : random.get_float(-10, 10);
    contexts[i] = {x, 0};
  }
  return contexts;
}

// The results' bytes, so that NaNs compare by their bits (and bool needs no
// vector<bool>).
template <typename T>
std::vector<std::uint8_t> bytes_of(const T* values, std::size_t count) {
  std::vector<std::uint8_t> bytes(count * sizeof(T));
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (count > 0) std::memcpy(bytes.data(), values, bytes.size());
  return bytes;
}

// The reference result: one get_evaluation_value call for each context, in order. The contexts are
// taken by non-const reference because their addresses are handed to the tree.
template <typename T>
std::vector<std::uint8_t> case_by_case(const tree_t& tree, std::vector<context>& contexts) {
  const auto results = std::make_unique<T[]>(contexts.size());
  for (std::size_t i = 0; i < contexts.size(); ++i) results[i] = tree.get_evaluation_value<T>(&contexts[i]);
  return bytes_of(results.get(), contexts.size());
}

// The result under test: one evaluate_batch call over all contexts. The span must be exactly as
// long as the contexts. An array is used because a span of bool needs real bool objects, which
// vector<bool> does not hold.
template <typename T>
std::vector<std::uint8_t> in_batches(const tree_t& tree, const std::vector<context>& contexts) {
  const auto results = std::make_unique<T[]>(contexts.size());
  tree.evaluate_batch<T, context>(contexts, std::span<T>(results.get(), contexts.size()));
  return bytes_of(results.get(), contexts.size());
}

// No rows, one row, a chunk that is one row short, a full chunk, one row spilling into a second
// chunk, and a long run.
constexpr std::size_t COUNTS[] = {0, 1, BATCH_CHUNK - 1, BATCH_CHUNK, BATCH_CHUNK + 1, 10000};

// The operator sets whose trees are compared: the example's, the float and
// bool set, and the example's with SLEEF's functions where it is built.
struct named_set {
  const char* name;
  // Builds the operators for a given type provider; program_fixture takes it with a seed.
  program_fixture::operator_set operators;
};
const named_set SETS[] = {
    {"example", &example_operators},
    {"typed", &typed_operators},
#if MOX_HAVE_SLEEF
    {"sleef", &sleef_operators},
#endif
};

// Trees of every shape the generators make, evaluated both ways for every
// count of contexts.
TEST(BatchTest, ResultsAreTheCaseByCaseResultsBitForBit) {
  // A fresh fixture for each set and seed gives different trees, and seed + count gives different
  // contexts for each length. The trees are shared by all counts of one fixture.
  for (const auto& set : SETS) {
    for (const std::uint64_t seed : {1, 2, 41912}) {
      program_fixture f(seed, set.operators);
      const population_t trees = ramped_half_initializer_t().generate({*f.program, 0, 100, 2, 8});
      for (const std::size_t count : COUNTS) {
        auto contexts = contexts_for(count, seed + count);
        // Ten thousand cases for a few of the trees only, to keep the test short.
        const std::size_t tree_count = count > 1000 ? 8 : trees.get_individuals().size();
        for (std::size_t index = 0; index < tree_count; ++index) {
          const tree_t& tree = trees.get_individuals()[index].tree;
          ASSERT_EQ(case_by_case<float>(tree, contexts), in_batches<float>(tree, contexts))
              << set.name << " set, seed " << seed << ", " << count << " contexts, tree " << index;
        }
      }
    }
  }
}

// Evaluates a tree whose root returns bool and whose inner values are a struct, so the batch path
// has to carry columns of three types of different sizes: bool, interval and float.
TEST(BatchTest, BoolRootsAndUserStructs) {
  // A value type of the user's own travels through columns as it does
  // through stacks.
  struct interval {
    float low, high;
  };
  const operation_t make([](const context& c) { return interval{c.x - 1, c.x + 1}; }, "make");
  const operation_t widen([](interval i, float by) { return interval{i.low - by, i.high + by}; }, "widen");
  // Special inputs have definite answers here. A NaN x fails both comparisons and gives false. For
  // x = +infinity the interval and the square are all +infinity, which gives true; for -infinity
  // the square lies above the interval, which gives false.
  const operation_t inside([](const context& c, interval i) { return i.low <= c.x * c.x && c.x * c.x <= i.high; },
                           "inside");
  const operation_t two([]() { return 2.0f; }, "two");
  type_provider types;
  types.register_type<bool>();
  types.register_type<interval>();
  types.register_type<float>();
  operator_builder<context> builder(types);
  // The order of these calls fixes the ids that make_tree takes: inside 0, widen 1, make 2, two 3.
  // Adding an operator in between would change the meaning of the list below.
  builder.add_operator(inside).add_operator(widen).add_operator(make).add_operator(two);
  gp_program program(types, 1, prog_config_t().set_thread_count(1));
  program.set_operations(builder.build());

  // inside(c, widen(make(c), two)): the list holds the node, then its last
  // argument's subtree first.
  const tree_t tree = make_tree(program, {0, 1, 3, 2});
  for (const std::size_t count : COUNTS) {
    auto contexts = contexts_for(count, count);
    ASSERT_EQ(case_by_case<bool>(tree, contexts), in_batches<bool>(tree, contexts)) << count << " contexts";
  }
  // x = 1.5: 2.25 lies within [-1.5, 4.5]; x = 3: 9 lies above [0, 6];
  // x = -0.5: 0.25 lies within [-3.5, 2.5].
  const std::vector<context> contexts{{1.5f, 0}, {3.0f, 0}, {-0.5f, 0}};
  EXPECT_EQ((std::vector<std::uint8_t>{1, 0, 1}), in_batches<bool>(tree, contexts));
}

TEST(BatchTest, InstructionSetsGiveTheSameBits) {
  // The chosen instruction set stays in force after the call, so the one found here is kept to be
  // put back for later tests.
  const detail::batch_isa before = detail::active_batch_isa();
  // set_batch_isa returns the set that is in force after the request, so another answer than AVX2
  // means that the request was not met.
  if (detail::set_batch_isa(detail::batch_isa::AVX2) != detail::batch_isa::AVX2) {
    // Must come before GTEST_SKIP, which returns from the test.
    detail::set_batch_isa(before);
    GTEST_SKIP() << "this processor has no AVX2";
  }
  for (const auto& set : SETS) {
    SCOPED_TRACE(set.name);
    program_fixture f(7, set.operators);
    const population_t trees = ramped_half_initializer_t().generate({*f.program, 0, 200, 2, 8});
    const auto contexts = contexts_for(1000, 7);
    for (const auto& ind : trees) {
      // Both evaluations use the same tree and contexts, so the instruction set is the only thing
      // that differs between the two byte vectors.
      detail::set_batch_isa(detail::batch_isa::BASELINE);
      const auto baseline = in_batches<float>(ind.tree, contexts);
      detail::set_batch_isa(detail::batch_isa::AVX2);
      ASSERT_EQ(baseline, in_batches<float>(ind.tree, contexts));
    }
  }
  detail::set_batch_isa(before);
}

// Counts its calls: an operator with a side effect.
std::atomic<int> counted_calls = 0;
// The result depends only on the argument, so both ways of evaluating must agree on it, while the
// counter shows how often the function really ran.
const operation_t counted([](float a) {
  counted_calls.fetch_add(1);
  return a + 1;
});

TEST(BatchTest, ImpureOperatorsAreEvaluatedCaseByCase) {
  type_provider types;
  types.register_type<float>();
  operator_builder<context> builder(types);
  // Ids by order of adding: counted 0, op_x 1, lit 2. The literal's value, 2.0f, comes from
  // make_tree's trailing argument.
  builder.add_operator(counted, false, purity::IMPURE).add_operator(op_x).add_operator(lit, true);
  gp_program program(types, 1, prog_config_t().set_thread_count(1));
  program.set_operations(builder.build());

  // counted(counted(2)): on the batch path a pure operator of literals would
  // be called once; this one is called twice per case.
  const tree_t tree = make_tree(program, {0, 0, 2}, 2.0f);
  auto contexts = contexts_for(300, 3);
  // Reset directly before the batch, since the counter is shared by everything that calls the
  // operator.
  counted_calls = 0;
  const auto batch = in_batches<float>(tree, contexts);
  // 300 cases times two nodes. This has to be read before case_by_case runs below, which calls the
  // operator again.
  EXPECT_EQ(600, counted_calls.load());
  EXPECT_EQ(case_by_case<float>(tree, contexts), batch);
  const float four = 4.0f;
  // 2 + 1 + 1 = 4, compared with the first case's four bytes.
  EXPECT_EQ(bytes_of(&four, 1), std::vector<std::uint8_t>(batch.begin(), batch.begin() + 4));
}

// A hand-written column function, used in place of the derived one.
std::atomic<std::size_t> kernel_rows = 0;
// The shape of a kernel for one float argument: the number of rows, the result column, then the
// argument's column. kernel_rows adds up the rows over all calls, however they are divided into
// chunks.
void square_columns(std::size_t n, float* out, const float* in) {
  kernel_rows.fetch_add(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = in[i] * in[i];
}
// The lambda still serves case-by-case evaluation and does not touch kernel_rows, so the count
// below comes from the column function alone.
const operation_t square = operation_t([](float a) { return a * a; }, "square").with_kernel(&square_columns);

TEST(BatchTest, AHandWrittenKernelReplacesTheDerivedOne) {
  type_provider types;
  types.register_type<float>();
  operator_builder<context> builder(types);
  builder.add_operator(square).add_operator(op_x);
  gp_program program(types, 1, prog_config_t().set_thread_count(1));
  program.set_operations(builder.build());
  // square(square(x)), with square as id 0 and op_x as id 1.
  const tree_t tree = make_tree(program, {0, 0, 1});
  auto contexts = contexts_for(BATCH_CHUNK + 3, 4);
  kernel_rows = 0;
  EXPECT_EQ(case_by_case<float>(tree, contexts), in_batches<float>(tree, contexts));
  // Two square nodes, each given all the rows once. The exact sum also shows that the last chunk
  // is passed with its 3 rows, not padded to a full one.
  EXPECT_EQ(2 * (BATCH_CHUNK + 3), kernel_rows.load());
}

// x and y of the context, bound to columns 1 and 0 of a table, beside an
// operator that reads the context without a column.
const operation_t column_x = operation_t([](const context& c) { return c.x; }, "x").with_column(1);
// The indices run against the order in which the two operators are added, so confusing an
// operator's position with its column would swap x and y.
const operation_t column_y = operation_t([](const context& c) { return c.y; }, "y").with_column(0);
// Without with_column it can only be evaluated where contexts are at hand, so a table for trees
// that use it has to carry them.
const operation_t x_plus_y([](const context& c) { return c.x + c.y; }, "xy");

// The order of adding gives the ids 0 to 9: add, sub, mul, pro_div, op_sin, op_cos, lit, column_x,
// column_y, x_plus_y. The enums in the tests below repeat this order by hand and must change with
// it.
operator_storage column_operators(type_provider& types) {
  operator_builder<context> builder(types);
  builder.add_operator(add).add_operator(sub).add_operator(mul).add_operator(pro_div);
  builder.add_operator(op_sin).add_operator(op_cos).add_operator(lit, true);
  builder.add_operator(column_x).add_operator(column_y).add_operator(x_plus_y);
  return builder.build();
}

// The contexts' values as the table's columns.
struct context_columns {
  explicit context_columns(const std::vector<context>& contexts) {
    for (const context& c : contexts) {
      xs.push_back(c.x);
      ys.push_back(c.y);
    }
    // Made once both vectors are full. ys comes first because column_y is bound to column 0 and
    // column_x to column 1.
    columns = {table_column::of<float>(ys), table_column::of<float>(xs)};
  }
  std::vector<float> xs, ys;
  std::vector<table_column> columns;
};

// Trees mix operators bound to columns with x_plus_y, which reads the context, so the table is
// given both. The same rows are then read again through a slice.
TEST(BatchTest, ColumnTablesGiveTheCaseByCaseResults) {
  for (const std::uint64_t seed : {3, 4}) {
    program_fixture f(seed, &column_operators);
    const population_t trees = ramped_half_initializer_t().generate({*f.program, 0, 100, 1, 7});
    for (const std::size_t count : COUNTS) {
      auto contexts = contexts_for(count, seed + count);
      // contexts_for leaves y at 0; this spreads it over -3.5 to 2.5 in steps of one. It has to
      // happen before context_columns copies the values, or the columns and the contexts would
      // disagree.
      for (std::size_t i = 0; i < count; ++i) contexts[i].y = static_cast<float>(i % 7) - 3.5f;
      const context_columns data(contexts);
      const column_table<context> with_contexts(data.columns, count, contexts);
      const std::size_t tree_count = count > 1000 ? 8 : trees.get_individuals().size();
      for (std::size_t index = 0; index < tree_count; ++index) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << count << " rows, tree " << index);
        const tree_t& tree = trees.get_individuals()[index].tree;
        const auto expected = case_by_case<float>(tree, contexts);
        std::vector<float> results(count);
        tree.evaluate_batch<float>(with_contexts, std::span<float>(results));
        ASSERT_EQ(expected, bytes_of(results.data(), count));
        // A slice reads its own rows of the columns and contexts.
        if (count > 2) {
          // The slice drops rows at both ends: for 10000 rows it starts at 3333 and holds 6666, so
          // row 9999 is left out. Without the check on count, an empty table would make the
          // unsigned size below wrap round.
          const std::size_t start = count / 3;
          std::vector<float> part(count - start - 1);
          tree.evaluate_batch<float>(with_contexts.slice(start, part.size()), std::span<float>(part));
          // The expected values are bytes, so the offset is rows times sizeof(float), and one
          // float is taken off the end.
          ASSERT_EQ(std::vector<std::uint8_t>(expected.begin() + static_cast<std::ptrdiff_t>(start * sizeof(float)),
                                              expected.end() - sizeof(float)),
                    bytes_of(part.data(), part.size()));
        }
      }
    }
  }
}

TEST(BatchTest, ColumnTablesNeedNoContextsForTreesOfColumnsAlone) {
  program_fixture f(5, &column_operators);
  // Two full chunks and a remainder of nine rows.
  auto contexts = contexts_for(BATCH_CHUNK * 2 + 9, 5);
  const context_columns data(contexts);
  // Built without contexts, which is enough as long as no node reads one. x_plus_y is therefore
  // left out of the enum and the trees.
  const column_table<context> columns_alone(data.columns, contexts.size());
  enum { ADD_, SUB_, MUL_, DIV_, SIN_, COS_, LIT_, X_, Y_ };
  // A bare column, a column under operators, and literals alone.
  const tree_t trees[] = {make_tree(*f.program, {X_}), make_tree(*f.program, {SIN_, MUL_, X_, Y_}),
                          make_tree(*f.program, {ADD_, LIT_, LIT_}, 1.5f, 2.0f)};
  for (const tree_t& tree : trees) {
    std::vector<float> results(contexts.size());
    tree.evaluate_batch<float>(columns_alone, std::span<float>(results));
    EXPECT_EQ(case_by_case<float>(tree, contexts), bytes_of(results.data(), results.size()));
  }
}

// Chunk by chunk, in case order, the values evaluate_batch gives: for trees
// of every shape, a bare column and literals alone among them, and for an
// impure tree, evaluated case by case.
TEST(BatchTest, ChunksAreHandedOverInOrderWithTheBatchResults) {
  // A second operator set with an impure operator. It uses the same two column operators, so the
  // same kind of table serves both sets.
  const auto with_impure = [](type_provider& types) {
    operator_builder<context> builder(types);
    builder.add_operator(add).add_operator(mul).add_operator(counted, false, purity::IMPURE);
    builder.add_operator(lit, true).add_operator(column_x).add_operator(column_y);
    return builder.build();
  };
  // The plus signs turn the function and the captureless lambda into plain function pointers,
  // giving the list's elements one common type.
  for (const program_fixture::operator_set set : {+column_operators, +with_impure}) {
    program_fixture f(8, set);
    const population_t trees = ramped_half_initializer_t().generate({*f.program, 0, 60, 1, 6});
    // A single partial chunk, one full chunk, and three full chunks followed by one of seven rows.
    for (const std::size_t count : {std::size_t{1}, BATCH_CHUNK, 3 * BATCH_CHUNK + 7}) {
      const auto contexts = contexts_for(count, count);
      const context_columns data(contexts);
      const column_table<context> table(data.columns, count, contexts);
      for (std::size_t index = 0; index < trees.get_individuals().size(); ++index) {
        const tree_t& tree = trees.get_individuals()[index].tree;
        std::vector<float> expected(count);
        tree.evaluate_batch<float>(table, std::span<float>(expected));
        std::vector<float> got;
        // The callback gets the index of the chunk's first row and the chunk's values. Comparing
        // that index with the number of rows gathered so far rules out gaps, overlaps and
        // reordering. A failed ASSERT leaves only the lambda, not the test; that chunk is then not
        // appended.
        tree.evaluate_chunks<float>(table, [&](std::size_t first, std::span<const float> values) {
          ASSERT_EQ(got.size(), first);
          ASSERT_LE(values.size(), BATCH_CHUNK);
          got.insert(got.end(), values.begin(), values.end());
        });
        // The byte vectors' lengths are compared too, so rows missing at the end would show.
        ASSERT_EQ(bytes_of(expected.data(), count), bytes_of(got.data(), got.size()))
            << count << " rows, tree " << index;
      }
    }
  }
}

// GoogleTest runs suites whose names end in DeathTest before the others.
TEST(BatchDeathTest, ColumnTableMisuseFailsAnAssertion) {
  program_fixture f(6, &column_operators);
  enum { ADD_, SUB_, MUL_, DIV_, SIN_, COS_, LIT_, X_, Y_, XY_ };
  const std::vector<context> contexts(4);
  const std::vector<float> four(4);
  const std::vector<int> integers(4);
  std::vector<float> results(4);
  // Holds column 0 only, while X_ reads column 1.
  const std::vector<table_column> one_column = {table_column::of<float>(four)};
  // Two columns, so that column 1 exists and the mismatch of int and float is what gets reported.
  const std::vector<table_column> of_ints = {table_column::of<int>(integers), table_column::of<int>(integers)};
  const std::vector<table_column> two_columns = {table_column::of<float>(four), table_column::of<float>(four)};
  EXPECT_REPORT_EXIT(make_tree(*f.program, {X_})
                         .evaluate_batch<float>(column_table<context>(one_column, 4), std::span<float>(results)),
                     "A tree reads a column that the column table lacks!");
  EXPECT_REPORT_EXIT(
      make_tree(*f.program, {X_}).evaluate_batch<float>(column_table<context>(of_ints, 4), std::span<float>(results)),
      "A column of the column table holds another type than its operator returns!");
  EXPECT_REPORT_EXIT(make_tree(*f.program, {XY_})
                         .evaluate_batch<float>(column_table<context>(two_columns, 4), std::span<float>(results)),
                     "A tree evaluated on a column table reads contexts that the table does not hold!");
  // Three rows against four contexts: too many are refused as well as too few.
  EXPECT_REPORT_EXIT((column_table<context>(two_columns, 3, contexts)),
                     "A column table needs one context for every row!");
  // Rows 2 to 4 are asked for, but the last row is 3.
  EXPECT_REPORT_EXIT((void)column_table<context>(two_columns, 4).slice(2, 3),
                     "A slice of a column table must lie within the table!");
}

TEST(BatchDeathTest, MisuseFailsAnAssertion) {
  program_fixture f(1);
  const tree_t tree = make_tree(*f.program, {ADD, X, X});
  const std::vector<context> contexts(4);
  std::vector<float> three(3);
  std::vector<double> doubles(4);
  std::vector<float> four(4);
  // The outer parentheses keep the comma between the template arguments from splitting the macro's
  // argument. Three results are offered for four contexts.
  EXPECT_REPORT_EXIT((tree.evaluate_batch<float, context>(contexts, three)),
                     "evaluate_batch needs one result for every context!");
  // Four results this time, so the length is right and only the type is wrong.
  EXPECT_REPORT_EXIT((tree.evaluate_batch<double, context>(contexts, doubles)),
                     "evaluate_batch was asked for results of another type than the tree's root returns!");
  EXPECT_REPORT_EXIT((tree_t().evaluate_batch<float, context>(contexts, four)),
                     "evaluate_batch needs a tree that is not empty!");
  const std::vector<float> not_contexts(4);
  EXPECT_REPORT_EXIT((tree.evaluate_batch<float, float>(not_contexts, four)),
                     "evaluate_batch was given contexts of another type than the tree's operators read!");
}

#if MOX_HAVE_SLEEF
// The floats between `a` and `b`, counted by their bit patterns.
std::int64_t float_steps(float a, float b) {
  // Maps a float to an integer that grows with its value. Negative floats have the sign bit set,
  // so their bits are INT32_MIN plus a magnitude, and the subtraction gives minus that magnitude.
  // Both zeros map to 0, and the smallest negative and positive subnormals, -1 and 1, are two
  // steps apart. 64 bits hold the difference of any two such values.
  const auto ordered = [](float f) {
    std::int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits < 0 ? std::int64_t{INT32_MIN} - bits : std::int64_t{bits};
  };
  return std::abs(ordered(a) - ordered(b));
}

// Within their accuracy of the exact value (taken in double precision): the
// 1.0-ULP functions within one float of it rounded, the 3.5-ULP ones within
// four; and the special values where they must be.
TEST(SleefOperatorsTest, AccurateToTheirUlpsWithTheirSpecialValues) {
  // steps is the greatest distance allowed between the result and the exact value rounded to
  // float, as float_steps counts it.
  struct {
    const char* name;
    float (*one)(float);
    double (*exact)(double);
    std::int64_t steps;
  } functions[] = {
      {"sin", sleef::sin_one, [](double a) { return std::sin(a); }, 1},
      {"cos", sleef::cos_one, [](double a) { return std::cos(a); }, 1},
      {"exp", sleef::exp_one, [](double a) { return std::exp(a); }, 1},
      {"tanh", sleef::tanh_one, [](double a) { return std::tanh(a); }, 1},
      {"log", sleef::protected_log_one, [](double a) { return a == 0 ? 0.0 : std::log(a); }, 1},
      {"fast sin", sleef::fast::sin_one, [](double a) { return std::sin(a); }, 4},
      {"fast cos", sleef::fast::cos_one, [](double a) { return std::cos(a); }, 4},
      {"fast tanh", sleef::fast::tanh_one, [](double a) { return std::tanh(a); }, 4},
      {"fast log", sleef::fast::protected_log_one, [](double a) { return a == 0 ? 0.0 : std::log(a); }, 4},
  };
  random_t random(5);
  for (const bool fma : {false, true}) {
    // The answer is the setting in force, which may differ from the request, so the trace reports
    // that and not what was asked for.
    const bool with_fma = sleef::set_fma(fma);
    for (const auto& f : functions) {
      SCOPED_TRACE(testing::Message() << f.name << (with_fma ? " with FMA" : ""));
      for (int i = 0; i < 20000; ++i) {
        // Half of the inputs span a wide range and half lie close above zero.
        const float a = i % 2 == 0 ? random.get_float(-100, 100) : random.get_float(0, 1e-3f);
        const double exact = f.exact(a);
        // Leaves out values that a float cannot hold with full precision, where counting steps
        // would say little. exp(100) is about 2.7e43 and overflows; exp(-100) is about 3.7e-44 and
        // is subnormal. The logarithm of a negative input is NaN and is skipped here too.
        if (!std::isfinite(exact) || std::abs(exact) > 1e38 || std::abs(exact) < 1e-37) continue;
        const float got = f.one(a);
        ASSERT_LE(float_steps(got, static_cast<float>(exact)), f.steps)
            << f.name << "(" << a << ") = " << got << ", exact " << exact;
      }
      EXPECT_TRUE(std::isnan(f.one(NAN)));
    }
  }
  // The special values below are checked without FMA.
  sleef::set_fma(false);
  EXPECT_EQ(0.0f, sleef::exp_one(-INFINITY));
  EXPECT_EQ(INFINITY, sleef::exp_one(INFINITY));
  for (const auto tanh : {sleef::tanh_one, sleef::fast::tanh_one}) EXPECT_EQ(1.0f, tanh(INFINITY));
  for (const auto log : {sleef::protected_log_one, sleef::fast::protected_log_one}) {
    // Floats are compared by value here, so a zero of either sign would pass.
    EXPECT_EQ(0.0f, log(0.0f));
    EXPECT_EQ(0.0f, log(-0.0f));
    EXPECT_TRUE(std::isnan(log(-1.0f)));
  }
}

// A column whose values lie in every range of SLEEF's sine and cosine, side
// by side, gives each value what it gives alone, at every width of both
// families: the bounds that the column functions separate are SLEEF's.
TEST(SleefOperatorsTest, ColumnsGiveEveryValueWhatItGivesAlone) {
  struct {
    const char* name;
    void (*columns)(std::size_t, float*, const float*);
    float (*one)(float);
  } functions[] = {
      {"sin", sleef::sin_columns, sleef::sin_one},
      {"cos", sleef::cos_columns, sleef::cos_one},
      {"fast sin", sleef::fast::sin_columns, sleef::fast::sin_one},
      {"fast cos", sleef::fast::cos_columns, sleef::fast::cos_one},
  };
  const float near_bounds[] = {124.99999f, 125.0f, -125.0f, 38999.996f, 39000.0f, -39000.0f, 1e7f, INFINITY, NAN};
  random_t random(9);
  // 1000 values are 62 vectors of 16 and a remainder of 8, so the widest setting also has a tail
  // that does not fill a vector.
  std::vector<float> in(1000);
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Neighbours take turns between the three scales, and every tenth value is one of near_bounds,
    // so a single vector holds values from different ranges.
    const float scale = i % 3 == 0 ? 100.0f : i % 3 == 1 ? 40000.0f : 1e6f;
    in[i] = i % 10 == 9 ? near_bounds[random.get_index(std::size(near_bounds))] : random.get_float(-scale, scale);
  }
  std::vector<float> out(in.size());
  for (const bool fma : {false, true}) {
    // A setting that the call does not confirm is skipped; otherwise the same configuration would
    // be tested again under a wrong label.
    if (sleef::set_fma(fma) != fma) continue;
    for (const std::size_t width : {4, 8, 16}) {
      if (sleef::set_vector_width(width) != width) continue;
      for (const auto& f : functions) {
        f.columns(in.size(), out.data(), in.data());
        for (std::size_t i = 0; i < in.size(); ++i) {
          const float alone = f.one(in[i]);
          // Bytes are compared, so NaN results have to match in their bits and zeros in their
          // sign.
          ASSERT_EQ(bytes_of(&alone, 1), bytes_of(&out[i], 1))
              << f.name << "(" << in[i] << "), fma " << fma << ", width " << width;
        }
      }
    }
  }
  sleef::set_fma(false);
}

// Without FMA, every operator gives what SLEEF's scalar function of its
// accuracy gives (the exports call those), at every width: on values of every
// range and where the 3.5-ULP cosine's vectors and scalar function part.
TEST(SleefOperatorsTest, WithoutFmaTheyGiveTheScalarFunctionsBits) {
  // scalar calls SLEEF's own function directly. The two logarithms add the protection for zero by
  // hand, because the operators return 0 there.
  struct {
    const char* name;
    void (*columns)(std::size_t, float*, const float*);
    float (*scalar)(float);
  } functions[] = {
      {"sin", sleef::sin_columns, [](float a) { return Sleef_sinf1_u10purec(a); }},
      {"cos", sleef::cos_columns, [](float a) { return Sleef_cosf1_u10purec(a); }},
      {"exp", sleef::exp_columns, [](float a) { return Sleef_expf1_u10purec(a); }},
      {"tanh", sleef::tanh_columns, [](float a) { return Sleef_tanhf1_u10purec(a); }},
      {"log", sleef::protected_log_columns, [](float a) { return a == 0 ? 0.0f : Sleef_logf1_u10purec(a); }},
      {"fast sin", sleef::fast::sin_columns, [](float a) { return Sleef_sinf1_u35purec(a); }},
      {"fast cos", sleef::fast::cos_columns, [](float a) { return Sleef_cosf1_u35purec(a); }},
      {"fast tanh", sleef::fast::tanh_columns, [](float a) { return Sleef_tanhf1_u35purec(a); }},
      {"fast log", sleef::fast::protected_log_columns, [](float a) { return a == 0 ? 0.0f : Sleef_logf1_u35purec(a); }},
  };
  random_t random(13);
  std::vector<float> in(4000);
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Five magnitudes in rotation, so tiny and huge arguments stand side by side in the column.
    const float scales[] = {3e-7f, 2.0f, 100.0f, 40000.0f, 1e7f};
    const float scale = scales[i % std::size(scales)];
    in[i] = random.get_float(-scale, scale);
  }
  // Where SLEEF's vector and scalar functions part, and beside.
  for (const float special : {0.0f, -0.0f, 1e-8f, 1.79e-7f, -2.8e-7f, 0x1.921fb8p+0f, -0x1.921fb8p+0f, 0x1.921fbap+0f,
                              0x1.62e432p-3f, -0x1.62e432p-3f, INFINITY, -INFINITY, NAN})
    in.push_back(special);
  std::vector<float> out(in.size());
  // The equality with the scalar functions is claimed only without FMA, so the test stops here if
  // it is still on.
  ASSERT_FALSE(sleef::set_fma(false));
  for (const std::size_t width : {4, 8, 16}) {
    if (sleef::set_vector_width(width) != width) continue;
    for (const auto& f : functions) {
      f.columns(in.size(), out.data(), in.data());
      for (std::size_t i = 0; i < in.size(); ++i) {
        const float scalar = f.scalar(in[i]);
        // Any NaN matches any other, whatever its sign or payload. Everything else has to agree in
        // all bits, including the sign of zero.
        if (std::isnan(scalar) && std::isnan(out[i])) continue;
        ASSERT_EQ(bytes_of(&scalar, 1), bytes_of(&out[i], 1)) << f.name << "(" << in[i] << "), width " << width;
      }
    }
  }
  sleef::set_vector_width(16);
}

// Both sets of SLEEF operators, over columns of every width the processor
// runs, in both families: the same bits as case by case, and at every width
// of a family.
TEST(SleefOperatorsTest, EveryWidthOfAFamilyGivesTheSameBits) {
  const auto precise = [](type_provider& types) {
    operator_builder<context> builder(types);
    builder.add_operator(add).add_operator(mul).add_operator(sleef::sin).add_operator(sleef::cos);
    builder.add_operator(sleef::exp).add_operator(sleef::log).add_operator(sleef::tanh).add_operator(sleef::sqrt);
    builder.add_operator(lit, true).add_operator(op_x);
    return builder.build();
  };
  const auto fast = [](type_provider& types) {
    operator_builder<context> builder(types);
    builder.add_operator(add).add_operator(mul).add_operator(sleef::fast::sin).add_operator(sleef::fast::cos);
    builder.add_operator(sleef::fast::exp).add_operator(sleef::fast::log).add_operator(sleef::fast::tanh);
    builder.add_operator(sleef::fast::sqrt).add_operator(lit, true).add_operator(op_x);
    return builder.build();
  };
  // The plus signs make function pointers of the two lambdas, as program_fixture expects.
  for (const program_fixture::operator_set set : {+precise, +fast}) {
    program_fixture f(11, set);
    const population_t trees = ramped_half_initializer_t().generate({*f.program, 0, 200, 2, 8});
    auto contexts = contexts_for(2 * BATCH_CHUNK + 5, 11);
    for (const bool fma : {false, true}) {
      if (sleef::set_fma(fma) != fma) continue;
      // One batch result for each tree, from the first width that runs. It is declared inside the
      // FMA loop because equal bits are expected within a family, not between the two.
      std::vector<std::vector<std::uint8_t>> narrowest;
      for (const std::size_t width : {4, 8, 16}) {
        if (sleef::set_vector_width(width) != width) continue;
        std::size_t index = 0;
        for (const auto& ind : trees) {
          const auto batch = in_batches<float>(ind.tree, contexts);
          ASSERT_EQ(case_by_case<float>(ind.tree, contexts), batch)
              << "fma " << fma << ", width " << width << ", tree " << index;
          // True only during the first width, when the list grows along with index: tree 0 meets
          // an empty list, tree 1 a list of one. For later widths the list is already complete, so
          // each tree is compared with its entry.
          if (index == narrowest.size())
            narrowest.push_back(batch);
          else
            ASSERT_EQ(narrowest[index], batch) << "fma " << fma << ", width " << width << ", tree " << index;
          ++index;
        }
      }
    }
  }
  sleef::set_fma(false);
}
#endif

}  // namespace
}  // namespace mox::gp::batch_test
