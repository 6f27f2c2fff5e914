/*
 * Checks the symbolic regression example: its fitness cases, its scoring, its operators' edge
 * cases and its whole report. Expressions are written as nested nodes, which make flattens into
 * the tree_t that is then scored, evaluated or printed. Random numbers come from an engine tied to
 * the thread, so each test either reseeds it or runs on a fresh thread, and exact comparisons rely
 * on that.
 */
#include "symreg.h"

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_util.h"

namespace symreg {
namespace {

using namespace mox::gp;

// Passed to get_operator_info as operator ids, so the order must agree with the ids that
// register_operators assigns.
enum id : unsigned long { ADD, SUB, MUL, DIV, SIN, COS, EXP, LOG, LIT, X };

// An expression node; a tree's list holds a node, then its children from
// the last argument to the first.
struct node {
  unsigned long op;
  std::vector<node> children;
  float literal = 0;
};

node leaf_x() { return {X, {}}; }
node literal(float value) { return {LIT, {}, value}; }
node apply(unsigned long op, std::vector<node> children) { return {op, std::move(children)}; }

// Literal values are pushed in the order of their LIT operations: DIV of 3 and 2 becomes DIV, LIT,
// LIT with values 2, 3, and evaluates to 1.5.
void append(gp_program& program, const node& n, tree_t& tree) {
  auto& info = program.get_operator_info(n.op);
  tree.get_operations().emplace_back(info.function, sizeof(float), operator_id(n.op), program.is_static(n.op));
  if (n.op == LIT) tree.get_values().push(n.literal);
  for (auto child = n.children.rbegin(); child != n.children.rend(); ++child) append(program, *child, tree);
}

tree_t make(gp_program& program, const node& root) {
  tree_t tree;
  append(program, root, tree);
  return tree;
}

// A single-threaded program over the example's operators with the example's
// fitness cases, built on the calling thread.
struct example_fixture {
  example_fixture() : program(types, SEED, example_config().set_thread_count(1)) {
    // Tests on one thread share its engine, so without reseeding the cases would depend on which
    // tests ran before.
    program.get_random().set_seed(SEED);
    fill_fitness_cases(program);
    register_operators(program, types);
  }

  // Must stay ahead of program, whose constructor takes it: members are initialised in declaration
  // order.
  type_provider types;
  gp_program program;
};

TEST(SymregTest, FitnessCasesFromTheSeed) {
  mox::test::on_fresh_thread([] {
    type_provider types;
    gp_program program(types, SEED, example_config().set_thread_count(1));
    fill_fitness_cases(program);
    EXPECT_EQ(2.9724249839782715f, fitness_cases[0].x);
    EXPECT_EQ(116.13274383544922f, fitness_cases[0].y);
    EXPECT_EQ(4.2178120613098145f, fitness_cases[1].x);
    for (const auto& c : fitness_cases) {
      EXPECT_GE(c.x, -5.0f);
      EXPECT_LE(c.x, 5.0f);
      EXPECT_EQ(example_function(c.x), c.y);
    }
  });
}

TEST(SymregTest, TargetTreeIsAPerfectFit) {
  example_fixture f;
  // ((x*x*x*x + x*x*x) + x*x) + x, multiplied from the left as the target is.
  const node square = apply(MUL, {leaf_x(), leaf_x()});
  const node cube = apply(MUL, {square, leaf_x()});
  const node fourth = apply(MUL, {cube, leaf_x()});
  const tree_t target = make(f.program, apply(ADD, {apply(ADD, {apply(ADD, {fourth, cube}), square}), leaf_x()}));
  fitness_t fitness;
  fitness_function(const_cast<tree_t&>(target), fitness, 0);
  EXPECT_EQ(200, fitness.hits);
  EXPECT_EQ(0.0, fitness.raw_fitness);
  EXPECT_EQ(0.0, fitness.standardized_fitness);
  EXPECT_EQ(1.0, fitness.adjusted_fitness);
}

TEST(SymregTest, NotANumberCostsTheCutoff) {
  example_fixture f;
  // log(x - 100) is not a number for every case.
  tree_t never = make(f.program, apply(LOG, {apply(SUB, {leaf_x(), literal(100)})}));
  fitness_t fitness;
  fitness_function(never, fitness, 0);
  EXPECT_EQ(0, fitness.hits);
  // Each case adds 1e15, 2e17 in all. That is beyond 2^53, but the sums stay exact in a double
  // because 1e15 is a multiple of 2^15.
  EXPECT_EQ(200 * 1e15, fitness.raw_fitness);
  EXPECT_EQ(1.0 / (1.0 + 200 * 1e15), fitness.adjusted_fitness);

  // log(x) only for the negative cases.
  tree_t sometimes = make(f.program, apply(LOG, {leaf_x()}));
  fitness_t partial;
  fitness_function(sometimes, partial, 0);
  int negative = 0;
  for (const auto& c : fitness_cases) negative += c.x < 0 ? 1 : 0;
  EXPECT_GT(negative, 0);
  // The other cases' errors together stay below one cutoff, so the sum shows how many cases were
  // not a number. A single one already brings the adjusted fitness to 1 / (1 + 1e15) or less, just
  // under 1e-15.
  EXPECT_GE(partial.raw_fitness, negative * 1e15);
  EXPECT_LT(partial.raw_fitness, (negative + 1) * 1e15);
  EXPECT_LT(partial.adjusted_fitness, 1e-15);
}

TEST(SymregTest, ProtectedOperators) {
  example_fixture f;
  struct {
    const char* name;
    node expression;
    float expect;
  } cases[] = {
      {"div by zero", apply(DIV, {literal(3), literal(0)}), 1.0f},
      {"div by minus zero", apply(DIV, {literal(3), literal(-0.0f)}), 1.0f},
      {"div", apply(DIV, {literal(3), literal(2)}), 1.5f},
      {"log of zero", apply(LOG, {literal(0)}), 0.0f},
      {"log", apply(LOG, {literal(1)}), 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expect, make(f.program, c.expression).get_evaluation_value<float>(nullptr));
  }
  // Only zero is protected in the logarithm. NaN compares unequal even to itself, so this case
  // cannot join the table above.
  EXPECT_TRUE(std::isnan(make(f.program, apply(LOG, {literal(-1)})).get_evaluation_value<float>(nullptr)));
  // Printing follows the stored order, last argument first, so x - 2.5 shows its literal in front.
  EXPECT_EQ("(sub 2.5 x)\n", [&] {
    std::ostringstream out;
    make(f.program, apply(SUB, {leaf_x(), literal(2.5f)})).print(f.program, out);
    return out.str();
  }());
}

// The report of a run without its time stamps, the line that names the kind
// of evaluation job and the profile table, whose figures are measured times.
std::vector<std::string> comparable_lines(const std::string& out) {
  std::vector<std::string> lines;
  for (std::string line : mox::test::split_lines(out)) {
    if (line.find("Starting ") != std::string::npos) continue;
    if (!line.empty() && (line.front() == '+' || line.front() == '|')) continue;
    const auto stamp = line.find("\x1b[94m[");
    // The search text accounts for 6 of the 15 characters; the other 9 are the rest of the stamp.
    if (stamp != std::string::npos) line.erase(stamp, 15);
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> comparable_report(std::size_t threads) {
  std::string out;
  // A new thread gives both runs the same random starting state, whatever ran earlier.
  mox::test::on_fresh_thread([&] {
    type_provider types;
    gp_program program(types, SEED, example_config().set_thread_count(threads));
    out = mox::test::capture_stdout([&] { EXPECT_EQ(0, run(program, types)); });
  });
  return comparable_lines(out);
}

TEST(SymregTest, ReportIsTheRecordedOneWhateverTheThreadCount) {
  const auto one = comparable_report(1);
  const auto several = comparable_report(6);
  EXPECT_EQ(one, several);
  const std::string recorded = mox::test::read_file(SYMREG_RECORDED_REPORT);
  // read_file returns an empty string when the file cannot be opened, so stop here and name the
  // path.
  ASSERT_FALSE(recorded.empty()) << SYMREG_RECORDED_REPORT;
  EXPECT_EQ(comparable_lines(recorded), one);

  std::string text;
  for (const auto& line : one) text += line + "\n";
  // The closing brace keeps generation 1 from being matched by 10.
  for (int generation = 0; generation < 50; ++generation)
    EXPECT_THAT(text, testing::HasSubstr("{Begin Generation " + std::to_string(generation) + "}"));
  EXPECT_THAT(text, testing::HasSubstr("Best approximations:"));
  EXPECT_THAT(text, testing::HasSubstr("Overall fitness: "));
}

}  // namespace
}  // namespace symreg
