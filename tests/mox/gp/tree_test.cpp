/*
 * Checks evaluation, printing, depth and copying of trees built by hand. The ids are given in list
 * order, each operator before its children and the last argument first, and the literals follow in
 * that same order. Printing keeps the list order, so arguments appear reversed in the printed
 * text, while evaluation hands them over in their proper order. Broken lists are covered too:
 * printing logs an error, and evaluation throws.
 */
#include <mox/gp/tree.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <mox/gp/program.h>

#include "example_ops.h"
#include "test_util.h"

namespace mox::gp::tree_test {
namespace {

using namespace examples;  // NOLINT: operator ids read best unqualified here

// By default literals show their values, everything is on one line and types are left out.
std::string printed(gp_program& program, const tree_t& tree, bool literals = true, bool pretty = false,
                    bool types = false) {
  std::ostringstream out;
  tree.print(program, out, literals, pretty, types);
  return out.str();
}

class TreeTest : public testing::Test {
 protected:
  // Declared before program, which refers into it.
  program_fixture f{5};
  gp_program& program = *f.program;
};

// The literal is the second argument, so x = 5 gives 5 - 2 = 3 although the text reads (sub 2 x).
// With literals switched off the operator's name, lit, takes the place of the value. Depth counts
// nodes, so a lone leaf has depth 1 and this tree 2.
TEST_F(TreeTest, XMinusTwo) {
  const tree_t tree = make_tree(program, {SUB, LIT, X}, 2.0f);
  context c{5.0f, 0};
  EXPECT_EQ(3.0f, tree.get_evaluation_value<float>(&c));
  EXPECT_EQ("(sub 2 x)\n", printed(program, tree));
  EXPECT_EQ("(sub lit x)\n", printed(program, tree, false));
  EXPECT_EQ(2u, tree.get_depth(program));
}

TEST_F(TreeTest, PrettyPrintIndentsByTabs) {
  const tree_t tree = make_tree(program, {SIN, ADD, X, X});
  // In pretty mode a closing parenthesis gets its own line at the indent of its operator, leaves
  // get none, and the output ends with an additional line break.
  EXPECT_EQ("(sin\n\t(add\n\t\tx\n\t\tx\n\t)\n)\n\n", printed(program, tree, true, true));
  EXPECT_EQ("(sin (add x x))\n", printed(program, tree));
  EXPECT_EQ(3u, tree.get_depth(program));
}

TEST_F(TreeTest, IncludeTypesNamesEveryReturnType) {
  const tree_t tree = make_tree(program, {ADD, X, X});
  EXPECT_EQ("(add(float) x(float) x(float))\n", printed(program, tree, true, false, true));
  EXPECT_EQ("(float)", get_return_type(program, 0, true));
  // Without types the result is an empty string, so it can be written out unconditionally.
  EXPECT_EQ("", get_return_type(program, 0, false));
}

TEST_F(TreeTest, SingleLiteral) {
  const tree_t tree = make_tree(program, {LIT}, 7.25f);
  // A null context will do here because no operator in the tree reads it.
  EXPECT_EQ(7.25f, tree.get_evaluation_value<float>(nullptr));
  EXPECT_EQ("7.25\n", printed(program, tree));
  EXPECT_EQ(1u, tree.get_depth(program));
}

TEST_F(TreeTest, LiteralsPrintInListOrder) {
  // (sub (mul 3 x) 4): the subtree of the second argument comes first.
  const tree_t tree = make_tree(program, {SUB, LIT, MUL, LIT, X}, 4.0f, 3.0f);
  context c{2.0f, 0};
  EXPECT_EQ(2.0f * 3.0f - 4.0f, tree.get_evaluation_value<float>(&c));
  EXPECT_EQ("(sub 4 (mul 3 x))\n", printed(program, tree));
  EXPECT_EQ(3u, tree.get_depth(program));
}

TEST_F(TreeTest, EvaluationLeavesTheTreeUnchanged) {
  const tree_t tree = make_tree(program, {ADD, LIT, MUL, LIT, X}, 1.5f, -2.0f);
  context c{3.0f, 0};
  const float first = tree.get_evaluation_value<float>(&c);
  EXPECT_EQ(first, tree.get_evaluation_value<float>(&c));
  EXPECT_EQ(-2.0f * 3.0f + 1.5f, first);
  EXPECT_EQ(5u, tree.get_operations().size());
  // Two float literals occupy 16 bytes, since each is rounded up to an eight-byte slot. The count
  // after two evaluations shows that neither took the literals off the tree's own stack.
  EXPECT_EQ(16u, tree.get_values().bytes_in_head());
  EXPECT_EQ("(add 1.5 (mul -2 x))\n", printed(program, tree));

  // The result arrives on a stack of its own. After one pop it must be empty, which shows that no
  // operand was left behind.
  evaluation_context result = tree.evaluate(&c);
  EXPECT_EQ(first, result.values.pop<float>());
  EXPECT_TRUE(result.values.empty());
}

TEST_F(TreeTest, UnnamedOperatorPrintsNull) {
  const operation_t unnamed([](float a) { return -a; });
  custom_program<float> custom(1, unnamed, op_x);
  gp_program& other = *custom.program;
  // Id 0 is the unnamed operator and 1 is x. The missing name only affects the printed text, not
  // the evaluation below.
  const tree_t tree = make_tree(other, {0, 1});
  EXPECT_EQ("(NULL x)\n", printed(other, tree));
  context c{2.0f, 0};
  EXPECT_EQ(-2.0f, tree.get_evaluation_value<float>(&c));
}

TEST_F(TreeTest, ListEndingInsideANodeLogsAnError) {
  // add expects two children and the list ends right after it. The text written up to that point
  // stays in the stream.
  const tree_t tree = make_tree(program, {ADD});
  std::ostringstream out;
  const std::string log = test::capture_log([&] { tree.print(program, out, false, false, false); });
  EXPECT_EQ("[ERROR] Failed to print tree correctly!\n", log);
  EXPECT_EQ("(add \n", out.str());
}

TEST_F(TreeTest, MalformedTreesFailAsTheStackDoes) {
  context c{1.0f, 0};
  // The list contains a literal operation, but no value was given for it, so evaluation finds the
  // value stack empty.
  const tree_t missing_literal = make_tree(program, {ADD, LIT, X});
  // The error is caught by hand so that its message can be compared, and FAIL covers the case
  // where nothing is thrown.
  try {
    (void)missing_literal.get_evaluation_value<float>(&c);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("This stack is empty!", e.what());
  }
  const tree_t empty;
  try {
    (void)empty.get_evaluation_value<float>(&c);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Silly boi the stack is empty!", e.what());
  }
  // A failed evaluation leaves the per-thread stack usable.
  EXPECT_EQ(3.0f, make_tree(program, {LIT}, 3.0f).get_evaluation_value<float>(&c));
}

TEST_F(TreeTest, OperatorsMayEvaluateTreesThemselves) {
  // Static, so that the lambda below can use it without a capture.
  static const tree_t* inner = nullptr;
  const tree_t inner_tree = make_tree(program, {MUL, X, X});
  inner = &inner_tree;
  const operation_t square_of_x(
      [](const context& c) { return inner->get_evaluation_value<float>(const_cast<context*>(&c)); }, "sq");
  custom_program<float> custom(1, add, square_of_x);
  gp_program& outer_program = *custom.program;
  // Both children evaluate the inner tree while the outer evaluation is under way. The second call
  // starts while the first result, 9, is still held, so a nested evaluation must leave the outer
  // one's values alone: 9 + 9 = 18.
  const tree_t outer = make_tree(outer_program, {0, 1, 1});
  context c{3.0f, 0};
  EXPECT_EQ(18.0f, outer.get_evaluation_value<float>(&c));
}

TEST_F(TreeTest, CopiesAreDeep) {
  tree_t original = make_tree(program, {SUB, LIT, X}, 2.0f);
  tree_t copy = original;
  // Overwrites the literal in the copy only: the copy then gives 5 - 10 = -5, while the original
  // still gives 5 - 2 = 3.
  copy.get_values().from<float>(0) = 10.0f;
  context c{5.0f, 0};
  EXPECT_EQ(3.0f, original.get_evaluation_value<float>(&c));
  EXPECT_EQ(-5.0f, copy.get_evaluation_value<float>(&c));
  tree_t moved = std::move(copy);
  EXPECT_TRUE(copy.get_operations().empty());  // NOLINT: a moved-from tree is left empty
  EXPECT_EQ(-5.0f, moved.get_evaluation_value<float>(&c));
}

TEST(TreeDeathTest, EmptyCallableAborts) {
  stack_allocator a;
  EXPECT_REPORT_EXIT(empty_callable(nullptr, a, a), "This should never be called!");
}

TEST(TypedTreeTest, ComparisonAndConditional) {
  program_fixture f(5, true);
  auto& program = *f.program;
  // (ifte (lt x 1) 10 20), children in reverse argument order.
  const tree_t tree = make_tree(program, {IFTE, FLIT, FLIT, LT, FLIT, TX}, 20.0f, 10.0f, 1.0f);
  context low{0.0f, 0};
  context high{5.0f, 0};
  // With x = 0 the test 0 < 1 holds and the second argument, 10, is chosen; with x = 5 it is the
  // third, 20.
  EXPECT_EQ(10.0f, tree.get_evaluation_value<float>(&low));
  EXPECT_EQ(20.0f, tree.get_evaluation_value<float>(&high));
  EXPECT_EQ("(ifte 20 10 (lt 1 x))\n", printed(program, tree));
  EXPECT_EQ("(ifte(float) 20(float) 10(float) (lt(bool) 1(float) x(float)))\n",
            printed(program, tree, true, false, true));
  EXPECT_EQ(3u, tree.get_depth(program));

  // Mixes a bool and a float literal on one value stack, so each has to be taken with its own
  // size. 0 < 3 makes the result true and 5 < 3 makes it false.
  const tree_t logic = make_tree(program, {AND, BLIT, LT, FLIT, TX}, true, 3.0f);
  EXPECT_TRUE(logic.get_evaluation_value<bool>(&low));
  EXPECT_FALSE(logic.get_evaluation_value<bool>(&high));
  EXPECT_EQ("(and 1 (lt 3 x))\n", printed(program, logic));
}

// A cleared object differs from a new one: worst_fitness starts at 1, but clear() sets it to 0.
TEST(PopulationStatsTest, InitialAndClearedValues) {
  population_stats stats;
  EXPECT_EQ(0.0, stats.overall_fitness.load());
  EXPECT_EQ(0.0, stats.average_fitness.load());
  EXPECT_EQ(0.0, stats.best_fitness.load());
  EXPECT_EQ(1.0, stats.worst_fitness.load());
  stats.normalized_fitness = {0.5, 1.0};
  stats.clear();
  EXPECT_EQ(0.0, stats.worst_fitness.load());
  EXPECT_TRUE(stats.normalized_fitness.empty());
}

TEST(IndentTest, TabsOnlyWhenPretty) {
  std::ostringstream out;
  // The stream is returned, so output can be chained, and without pretty nothing is written
  // whatever the depth.
  create_indent(out, 3, true) << '|';
  create_indent(out, 3, false) << '|';
  EXPECT_EQ("\t\t\t||", out.str());
  EXPECT_EQ("\n", end_indent(true));
  EXPECT_EQ("", end_indent(false));
}

}  // namespace
}  // namespace mox::gp::tree_test
