/*
 * Checks subtree crossover and several kinds of mutation on trees kept in prefix order, a list of
 * operations beside a list of literal values. Most tests generate parents from a seeded program,
 * apply an operator, then inspect the result for well-formedness, origin of nodes and literals,
 * size and depth. Random draws come from the program's engine or from an engine passed in, so
 * tests that predict a result save or reseed that state and repeat the draws in the same order.
 * Crossover tests tag literals to trace where each one came from, and a table of edits pairs each
 * mutation with a check of what it must keep. Loops that may skip failed attempts often count
 * successes, so that a test cannot pass without checking anything.
 */
#include <mox/gp/transformers.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mox/gp/config.h>
#include <mox/gp/generators.h>
#include <mox/gp/literals.h>
#include <mox/gp/variation.h>

#include "example_ops.h"
#include "test_util.h"
#include "tree_checks.h"

namespace mox::gp::transformers_test {
namespace {

using namespace examples;  // NOLINT: operator ids and checks read best unqualified

// Seeds for the tests that repeat their checks on several random sequences; fixed values let a
// failure be reproduced from the seed in its message.
constexpr std::uint64_t SEEDS[] = {1, 2, 3, 42};

// Gives every literal of a float-only tree a distinct value (base, base + 1,
// ...) so that the test can follow each literal.
tree_t tag_literals(const tree_t& tree, float base) {
  // The operations are copied unchanged and one float is pushed for each literal operation, so the
  // value list stays in step with the operation list. A tree with bool literals would break this,
  // since each slot is filled as a float.
  tree_t tagged;
  tagged.get_operations() = tree.get_operations();
  float next = base;
  for (const auto& operation : tree.get_operations())
    if (operation.is_value) tagged.get_values().push(next++);
  return tagged;
}

// Reads the literals in prefix order. Each slot is copied into a float byte by byte rather than
// cast, which avoids reading one type through a pointer to another.
std::vector<float> literal_floats(const tree_t& tree) {
  std::vector<float> values;
  for (const auto slot : literal_slots(tree)) {
    float value;
    std::memcpy(&value, &slot, sizeof(value));
    values.push_back(value);
  }
  return values;
}

// Whether `values` count up by one, with at most `gaps` larger steps.
bool counts_up(const std::vector<float>& values, int gaps) {
  // Lists of zero or one value pass, because the loop compares neighbours only.
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    if (values[i + 1] <= values[i]) return false;
    // The decrement runs only on a step other than 1, so `gaps` is spent by real gaps alone.
    // {1000, 1001, 1004} passes with one gap allowed and fails with none; {1000, 1002, 1004} fails
    // with one.
    if (values[i + 1] != values[i] + 1 && gaps-- == 0) return false;
  }
  return true;
}

// A child's literals are its own parent's literals in order with one run
// taken out, and in its place one contiguous run of the other parent's.
template <typename IsOther>
testing::AssertionResult literals_travel(const std::vector<float>& child, IsOther is_other) {
  // Bounds the first run of foreign literals. If the swapped-in subtree had no literals, both
  // iterators are the end of the child and the whole list counts as its own.
  const auto first = std::find_if(child.begin(), child.end(), is_other);
  const auto last = std::find_if_not(first, child.end(), is_other);
  if (std::find_if(last, child.end(), is_other) != child.end())
    return testing::AssertionFailure() << "the other parent's literals are not one run";
  // A subtree is contiguous in prefix order, so the literals it brings must be consecutive tags
  // with no gap at all.
  if (!counts_up({first, last}, 0)) return testing::AssertionFailure() << "the other parent's literals moved";
  // Joining what lies before and after the foreign run leaves at most one gap, where the removed
  // subtree's literals were. For a child {1000, 5002, 5003, 1003}, the run is {5002, 5003} and the
  // own list is {1000, 1003}.
  std::vector<float> own(child.begin(), first);
  own.insert(own.end(), last, child.end());
  if (!counts_up(own, 1)) return testing::AssertionFailure() << "own literals moved";
  return testing::AssertionSuccess();
}

// The trees return type 0 and are asked for with depths from 3 to 7. They are drawn from the
// program's engine, so the calls that follow depend on this one having run.
population_t initial_trees(gp_program& program, std::size_t count) {
  ramped_half_initializer_t ramped;
  return ramped.generate({program, 0, count, 3, 7});
}

// Follows tagged literals through both children to show that crossover swaps one contiguous
// subtree each way and neither loses, copies nor reorders a literal.
TEST(CrossoverTest, ChildrenAreWellFormedAndKeepTheirLiterals) {
  const crossover_t crossover;
  for (const auto seed : SEEDS) {
    program_fixture f(seed);
    auto& program = *f.program;
    population_t trees = initial_trees(program, 100);
    int successes = 0;
    for (std::size_t i = 0; i + 1 < trees.get_individuals().size(); i += 2) {
      // The bases are 4000 apart, so a literal's parent can be told from its value as long as the
      // first parent has no more than 4000 literals.
      const tree_t p1 = tag_literals(trees.get_individuals()[i].tree, 1000);
      const tree_t p2 = tag_literals(trees.get_individuals()[i + 1].tree, 5000);
      // Snapshots taken before the call, to be compared afterwards with the parents, which
      // crossover must leave untouched.
      const auto p1_ids = operation_ids(p1);
      const auto p2_ids = operation_ids(p2);
      const auto p1_values = literal_slots(p1);
      const auto p2_values = literal_slots(p2);

      auto result = crossover.apply(program, p1, p2);
      ASSERT_EQ(p1_ids, operation_ids(p1)) << "seed " << seed << " pair " << i;
      ASSERT_EQ(p1_values, literal_slots(p1)) << "seed " << seed << " pair " << i;
      ASSERT_EQ(p2_ids, operation_ids(p2)) << "seed " << seed << " pair " << i;
      ASSERT_EQ(p2_values, literal_slots(p2)) << "seed " << seed << " pair " << i;
      // With the default configuration the only accepted failure is a parent of fewer than 5
      // nodes, so any failure on larger parents is an error here.
      if (!result) {
        ASSERT_EQ(crossover_t::error_t::TREE_TOO_SMALL, result.error());
        ASSERT_TRUE(p1_ids.size() < 5 || p2_ids.size() < 5);
        continue;
      }
      ++successes;
      const tree_t& c1 = result->child1;
      const tree_t& c2 = result->child2;
      ASSERT_TRUE(well_formed(program, c1)) << "seed " << seed << " pair " << i;
      ASSERT_TRUE(well_formed(program, c2)) << "seed " << seed << " pair " << i;
      ASSERT_EQ(p1_ids.size() + p2_ids.size(), c1.get_operations().size() + c2.get_operations().size());
      // Sorted lists compare the literals as multisets: a duplicated or lost literal shows up here
      // even if each child looks plausible alone. Their order is checked separately below.
      auto all_parents = literal_floats(p1);
      for (const float v : literal_floats(p2)) all_parents.push_back(v);
      auto all_children = literal_floats(c1);
      for (const float v : literal_floats(c2)) all_children.push_back(v);
      std::sort(all_parents.begin(), all_parents.end());
      std::sort(all_children.begin(), all_children.end());
      ASSERT_EQ(all_parents, all_children) << "seed " << seed << " pair " << i;
      // Each child is tested for the literals foreign to it: the first child starts from p1, so
      // those of p2 are foreign, and the other way round for the second.
      const auto from_p2 = [](float v) { return v >= 5000; };
      const auto from_p1 = [](float v) { return v < 5000; };
      ASSERT_TRUE(literals_travel(literal_floats(c1), from_p2)) << "seed " << seed << " pair " << i;
      ASSERT_TRUE(literals_travel(literal_floats(c2), from_p1)) << "seed " << seed << " pair " << i;
    }
    // 100 trees make 50 pairs; requiring more than 15 crossovers keeps the checks above from being
    // skipped by a run of small parents.
    EXPECT_GT(successes, 15) << "seed " << seed;
  }
}

TEST(CrossoverTest, TwoTypeChildrenAreWellFormed) {
  // The three settings are the number of random tries, whether to fall back on a forward scan, and
  // whether to avoid terminals as crossover points.
  const crossover_t crossover(crossover_t::config_t{5, true, false});
  for (const auto seed : SEEDS) {
    program_fixture f(seed, true);
    auto& program = *f.program;
    grow_generator_t grow;
    for (int i = 0; i < 100; ++i) {
      const tree_t p1 = grow.generate({program, 0, 2, 5});
      const tree_t p2 = grow.generate({program, 0, 2, 5});
      auto result = crossover.apply(program, p1, p2);
      // In a program with two types the chosen subtrees may have no partner of equal type, so a
      // failed pair is skipped rather than reported.
      if (!result) continue;
      ASSERT_TRUE(well_formed(program, result->child1)) << "seed " << seed << " pair " << i;
      ASSERT_TRUE(well_formed(program, result->child2)) << "seed " << seed << " pair " << i;
      // The result is discarded; evaluating merely shows that the child can be run as a float
      // tree, which a subtree of the wrong type could upset.
      context c{2.0f, 0};
      (void)result->child1.get_evaluation_value<float>(&c);
    }
  }
}

// Pins the smallest accepted parent at 5 nodes, for either position, and shows that the number of
// tries is a real limit.
TEST(CrossoverTest, SizeLimitsAndTries) {
  program_fixture f(4);
  auto& program = *f.program;
  const tree_t four = make_tree(program, {ADD, X, MUL, X});
  const tree_t five = make_tree(program, {ADD, X, MUL, X, X});
  const crossover_t crossover;
  EXPECT_EQ(crossover_t::error_t::TREE_TOO_SMALL, crossover.apply(program, four, five).error());
  EXPECT_EQ(crossover_t::error_t::TREE_TOO_SMALL, crossover.apply(program, five, four).error());
  EXPECT_TRUE(crossover.apply(program, five, five));

  // With zero tries and no forward scan there is no way to choose a point, so even two identical
  // parents of sufficient size give NO_VALID_TYPE.
  const crossover_t no_tries(crossover_t::config_t{0, false, false});
  EXPECT_EQ(crossover_t::error_t::NO_VALID_TYPE, no_tries.apply(program, five, five).error());
}

TEST(CrossoverTest, ForwardScanTakesTheFirstMatchFromIndexOne) {
  program_fixture f(8);
  auto& program = *f.program;
  const tree_t p1 = make_tree(program, {ADD, X, MUL, X, X});
  // p2's subtree at index 1 is (sin x); the rest is (cos x).
  const tree_t p2 = make_tree(program, {SUB, SIN, X, COS, X});
  // Zero tries sends the search straight to the forward scan, which makes the point in p2
  // predictable while the point in p1 stays random.
  const crossover_t forward(crossover_t::config_t{0, true, false});
  auto result = forward.apply(program, p1, p2);
  ASSERT_TRUE(result);
  // The program has one type, so the scan matches at index 1 and takes (sin x). What remains of p2
  // is its root in front and (cos x) at the end, with p1's subtree between them.
  const auto c2 = operation_ids(result->child2);
  EXPECT_EQ(SUB, c2.front());
  EXPECT_EQ((std::vector<unsigned long>{COS, X}), std::vector<unsigned long>(c2.end() - 2, c2.end()));
  const auto c1 = operation_ids(result->child1);
  // Where the subtree lands depends on the point drawn in p1, so it is searched for. p1 contains
  // no sin, hence finding it proves that it came from p2.
  const std::vector<unsigned long> taken{SIN, X};
  EXPECT_NE(std::search(c1.begin(), c1.end(), taken.begin(), taken.end()), c1.end());
}

TEST(CrossoverTest, ForwardScanFindsNothingOfAnotherType) {
  program_fixture f(8, true);
  auto& program = *f.program;
  // Every point after p1's root is a float; p2 holds bools only.
  const tree_t p1 = make_tree(program, {IFTE, FLIT, FLIT, LT, FLIT, TX}, 1.0f, 2.0f, 3.0f);
  const tree_t p2 = make_tree(program, {AND, BLIT, AND, BLIT, BLIT}, true, false, true);
  const crossover_t forward(crossover_t::config_t{3, true, false});
  // The outcome depends on the point drawn in p1. Index 3, lt, returns bool and can be swapped
  // with a subtree of p2; a float point has no partner there, and the scan must then report
  // NO_VALID_TYPE.
  for (int i = 0; i < 20; ++i) {
    auto result = forward.apply(program, p1, p2);
    if (result) {
      // Only lt in p1 returns bool; then a bool point of p2 was found.
      EXPECT_TRUE(well_formed(program, result->child1));
    } else {
      EXPECT_EQ(crossover_t::error_t::NO_VALID_TYPE, result.error());
    }
  }
}

// Shows that rejecting a terminal does not count as a try. Four of the six points below the root
// are terminals, so with a single try some of the 50 rounds would fail if it did.
TEST(CrossoverTest, AvoidingTerminalsDoesNotUseUpTries) {
  const crossover_t one_try(crossover_t::config_t{1, false, true});
  for (const auto seed : SEEDS) {
    program_fixture f(seed);
    auto& program = *f.program;
    // Mostly terminals: ((x + x) - (x * x)) with literal leaves.
    const tree_t tree = make_tree(program, {SUB, MUL, X, LIT, ADD, X, LIT}, 2.0f, 3.0f);
    for (int i = 0; i < 50; ++i) {
      auto result = one_try.apply(program, tree, tree);
      ASSERT_TRUE(result) << "seed " << seed << " try " << i;
      // The only inner nodes below the root are at indices 1 and 4, each heading 3 nodes, so a
      // swap gives 7 - 3 + 3 = 7.
      ASSERT_EQ(7u, result->child1.get_operations().size());  // swapped subtrees are both 3 long
    }
  }
}

// Guards against an endless search: if rejected terminals are not counted as tries, a tree with
// nothing but terminals below its root still has to end in an error.
TEST(CrossoverTest, AvoidingTerminalsWithoutAnyOtherPointFails) {
  const operation_t four([](float a, float b, float c, float d) { return a + b + c + d; }, "four");
  custom_program<float> custom(2, four, op_x);
  gp_program& program = *custom.program;
  // Ids are positions in the custom program's operator list, 0 for the four-argument sum and 1 for
  // x. The 5 nodes meet the size limit, so the failure comes from the lack of an inner point.
  const tree_t flat = make_tree(program, {0, 1, 1, 1, 1});
  const crossover_t avoid(crossover_t::config_t{5, true, true});
  EXPECT_EQ(crossover_t::error_t::NO_VALID_TYPE, avoid.apply(program, flat, flat).error());
}

TEST(SubtreeEndTest, CountsChildSlots) {
  program_fixture f(1);
  // The end is one past the subtree's last node. From sin at index 1, one slot is open; sin fills
  // it and opens one, x at index 2 fills that, and the end is 3. A terminal ends right after
  // itself, as 4 to 5 does.
  const tree_t tree = make_tree(*f.program, {SUB, SIN, X, ADD, LIT, X}, 1.0f);
  struct {
    std::size_t start;
    std::size_t end;
  } cases[] = {{0, 6}, {1, 3}, {2, 3}, {3, 6}, {4, 5}, {5, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(c.end, find_subtree_end(*f.program, tree.get_operations(), c.start));
  }
}

// Checks a mutant by replaying the random draws that made it, which gives the exact subtree that
// must appear in it at the drawn point.
TEST(MutationTest, MutantsAreWellFormedAndHoldTheGeneratedSubtree) {
  const mutation_t mutation;
  for (const auto seed : SEEDS) {
    for (const bool typed : {false, true}) {
      program_fixture f(seed, typed);
      auto& program = *f.program;
      grow_generator_t grow;
      for (int i = 0; i < 100; ++i) {
        const tree_t parent = grow.generate({program, 0, 2, 5});
        const auto parent_ids = operation_ids(parent);
        const auto parent_values = literal_slots(parent);
        // A copy of the engine, taken after the parent is generated and right before the mutation,
        // so the replay starts from the same state.
        const random_t before = program.get_random();

        const tree_t mutant = mutation.apply(program, parent);
        ASSERT_EQ(parent_ids, operation_ids(parent));
        ASSERT_EQ(parent_values, literal_slots(parent));
        ASSERT_TRUE(well_formed(program, mutant)) << "seed " << seed << " tree " << i;

        // Replay the draws: the point, then the generated subtree.
        random_t after = program.get_random();
        // Rewinds the engine. The next calls must keep the mutation's order, an index first and
        // the subtree second, or they would produce other values.
        program.get_random() = before;
        const std::size_t point = program.get_random().get_index(parent_ids.size());
        // The replacement must have the type returned at the chosen point, or the parent operation
        // above it would receive the wrong argument type.
        const type_id type = program.get_operator_info(parent.get_operations()[point].id).return_type;
        const tree_t generated = grow_generator.generate({program, type, 3, 7});
        // Equal next draws show that the replay used as many numbers as the mutation did. The
        // right side draws from a temporary copy, so the program's engine is not moved on by the
        // check.
        ASSERT_EQ(after.get_double(), random_t(program.get_random()).get_double());

        // The replaced and the new subtree start at the same point but may differ in length. If 3
        // nodes at point 2 give way to 9, the old end is 5 in the parent and the new end is 11 in
        // the mutant.
        const std::size_t old_end = find_subtree_end(program, parent.get_operations(), point);
        const std::size_t new_end = point + generated.get_operations().size();
        const tree_t inserted = subtree(mutant, point, new_end);
        ASSERT_EQ(operation_ids(generated), operation_ids(inserted)) << "seed " << seed << " tree " << i;
        ASSERT_EQ(literal_slots(generated), literal_slots(inserted)) << "seed " << seed << " tree " << i;
        // Only subtrees of type 0 can be read as float; bool subtrees of the typed program are
        // left to the comparisons above.
        if (type == type_id(0)) {
          context c{0.75f, 0};
          const float a = generated.get_evaluation_value<float>(&c);
          const float b = inserted.get_evaluation_value<float>(&c);
          // NaN differs from itself, so two NaN results are accepted as equal; generated
          // expressions can well produce them.
          ASSERT_TRUE(a == b || (a != a && b != b)) << "seed " << seed << " tree " << i;
        }
        // Everything around the subtree is unchanged.
        ASSERT_EQ(literal_slots(subtree(parent, 0, point)), literal_slots(subtree(mutant, 0, point)));
        // The two suffixes begin at different indices when the lengths differ, but must hold the
        // same literals up to the end of each tree.
        ASSERT_EQ(literal_slots(subtree(parent, old_end, parent_ids.size())),
                  literal_slots(subtree(mutant, new_end, mutant.get_operations().size())));
      }
    }
  }
}

// crossover_t and mutation_t draw from the thread's engine what
// subtree_crossover() and subtree_mutation() draw from an engine of their own.
TEST(VariationTest, TableFormsDrawFromTheirOwnEngineWhatProgramFormsDraw) {
  const crossover_t crossover;
  const mutation_t mutation;
  for (const auto seed : SEEDS) {
    for (const bool typed : {false, true}) {
      SCOPED_TRACE(std::string(typed ? "typed " : "") + "seed " + std::to_string(seed));
      program_fixture f(seed, typed);
      auto& program = *f.program;
      const population_t parents = initial_trees(program, 40);
      const auto& trees = parents.get_individuals();
      // The engine's state after the parents are made. Seeding another engine with it continues
      // the same sequence, which is what the comparison below rests on.
      const std::uint64_t start = program.get_random().get_seed();

      std::vector<tree_t> by_program;
      for (std::size_t i = 0; i + 1 < trees.size(); i += 2) {
        if (auto children = crossover.apply(program, trees[i].tree, trees[i + 1].tree)) {
          by_program.push_back(std::move(children->child1));
          by_program.push_back(std::move(children->child2));
        }
        by_program.push_back(mutation.apply(program, trees[i].tree));
      }
      const std::uint64_t thread_state = program.get_random().get_seed();

      // From here on the draws come from this separate engine, in the same sequence of calls as
      // above: a crossover for each pair, then a mutation of its first tree.
      random_t engine(start);
      const operator_table& table = program.operators();
      std::vector<tree_t> by_table;
      for (std::size_t i = 0; i + 1 < trees.size(); i += 2) {
        if (auto children = subtree_crossover(table, engine, crossover.config, trees[i].tree, trees[i + 1].tree)) {
          by_table.push_back(std::move(children->child1));
          by_table.push_back(std::move(children->child2));
        }
        // The callback supplies the replacement subtree. Its depths, 3 to 7, have to match those
        // of the default mutation, or the two lists would drift apart.
        by_table.push_back(subtree_mutation(table, engine, trees[i].tree, [&](type_id type) {
          return grow_tree(table, engine, {type, 3, 7});
        }));
      }
      // A failed crossover adds nothing to its list, so differing sizes reveal that one form
      // succeeded where the other failed.
      ASSERT_EQ(by_program.size(), by_table.size());
      for (std::size_t i = 0; i < by_table.size(); ++i) {
        ASSERT_EQ(operation_ids(by_program[i]), operation_ids(by_table[i])) << "child " << i;
        ASSERT_EQ(literal_slots(by_program[i]), literal_slots(by_table[i])) << "child " << i;
      }
      // The first check shows that both forms used the same draws; the second, that the table
      // forms left the program's engine where it was.
      EXPECT_EQ(thread_state, engine.get_seed());
      EXPECT_EQ(thread_state, program.get_random().get_seed());
    }
  }
}

TEST(MutationTest, SingleOperationIsReplacedWhole) {
  program_fixture f(6);
  auto& program = *f.program;
  const tree_t single = make_tree(program, {LIT}, 4.0f);
  // Saved so that the expected tree can be generated again from the same draws. With one node the
  // root is the only point, and the mutant must equal the generated tree.
  const random_t before = program.get_random();
  const mutation_t mutation;
  const tree_t mutant = mutation.apply(program, single);
  program.get_random() = before;
  (void)program.get_random().get_index(1);
  const tree_t generated = grow_generator.generate({program, 0, 3, 7});
  EXPECT_EQ(operation_ids(generated), operation_ids(mutant));
  EXPECT_EQ(literal_slots(generated), literal_slots(mutant));
  // The default replacement has a minimum depth of 3, and nothing of the parent is left to add to
  // it.
  EXPECT_GE(mutant.get_depth(program), 3u);
}

TEST(MutationTest, ConfiguredGeneratorAndDepths) {
  program_fixture f(6);
  auto& program = *f.program;
  full_generator_t full;
  mutation_t::config_t config(full);
  // Equal minimum and maximum depths leave the full generator one possible depth. As the parent is
  // a single node, the mutant's depth is that of the replacement.
  config.replacement_min_depth = 2;
  config.replacement_max_depth = 2;
  const mutation_t mutation(config);
  const tree_t single = make_tree(program, {X});
  for (int i = 0; i < 20; ++i) EXPECT_EQ(2u, mutation.apply(program, single).get_depth(program));
}

// The kinds of mutant and the crossover of mox/gp/variation.h.

using edit = std::function<tree_t(const operator_table&, random_t&, const tree_t&)>;

// In prefix order the first operation is the root, so its return type is the type of the whole
// tree. An empty tree is not allowed.
type_id root_type(gp_program& program, const tree_t& tree) {
  return program.get_operator_info(tree.get_operations().front().id).return_type;
}

// Whether `child` is `parent` with the subtree at some point replaced by the
// subtree at a later point inside it (what a hoist makes).
bool is_hoisted(gp_program& program, const tree_t& parent, const tree_t& child) {
  // Tries each pair of an outer point i and a point j inside its subtree, building ids[0, i) +
  // ids[j, inner_end) + ids[end, size). For {ADD, SIN, X, X} with i = 1 and j = 2 this gives {ADD,
  // X, X}. Only ids are compared, not literals or types.
  const auto ids = operation_ids(parent);
  const auto got = operation_ids(child);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::size_t end = find_subtree_end(program, parent.get_operations(), i);
    // Starting after i leaves out replacing a subtree by itself, so a candidate is shorter than
    // the parent and an unchanged tree gives false.
    for (std::size_t j = i + 1; j < end; ++j) {
      const std::size_t inner_end = find_subtree_end(program, parent.get_operations(), j);
      std::vector<unsigned long> made(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(i));
      made.insert(made.end(), ids.begin() + static_cast<std::ptrdiff_t>(j),
                  ids.begin() + static_cast<std::ptrdiff_t>(inner_end));
      made.insert(made.end(), ids.begin() + static_cast<std::ptrdiff_t>(end), ids.end());
      if (made == got) return true;
    }
  }
  return false;
}

// Compares position by position over the length of `a`, so `b` must be at least as long; callers
// check the sizes first.
std::size_t differing_ids(const tree_t& a, const tree_t& b) {
  const auto x = operation_ids(a);
  const auto y = operation_ids(b);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < x.size(); ++i) differing += x[i] != y[i] ? 1 : 0;
  return differing;
}

// One row of the table below: an edit with a uniform signature and the property that ties its
// mutant to the parent, so the same loops can test different edits.
struct edit_case {
  const char* name;
  edit make;
  // What the edit does to the parent, checked on every mutant.
  std::function<testing::AssertionResult(gp_program&, const tree_t& parent, const tree_t& child)> keeps;
};

const edit_case EDITS[] = {
    {"point", point_mutation,
     [](gp_program&, const tree_t& parent, const tree_t& child) {
       // Has to come before the count of differing ids, which indexes both trees by the parent's
       // length.
       if (child.get_operations().size() != parent.get_operations().size())
         return testing::AssertionFailure() << "the size changed";
       // Zero differences pass too, since an edit may leave the ids as they were.
       if (differing_ids(parent, child) > 1) return testing::AssertionFailure() << "more than one node changed";
       return testing::AssertionSuccess();
     }},
    {"insertion", insertion_mutation,
     [](gp_program& program, const tree_t& parent, const tree_t& child) {
       // The parent is the child with the inserted node's subtree hoisted back.
       if (child.get_operations().size() <= parent.get_operations().size())
         return testing::AssertionFailure() << "no node was inserted";
       // The arguments are swapped on purpose: insertion is the reverse of a hoist. If x becomes
       // (add x 1), hoisting index 1 over the root gives x back.
       if (!is_hoisted(program, child, parent)) return testing::AssertionFailure() << "the parent is not kept whole";
       return testing::AssertionSuccess();
     }},
    {"hoist", hoist_mutation,
     [](gp_program& program, const tree_t& parent, const tree_t& child) {
       if (child.get_operations().size() == parent.get_operations().size() &&
           operation_ids(child) == operation_ids(parent))
         return testing::AssertionSuccess();  // no node has a descendant of its type
       if (!is_hoisted(program, parent, child)) return testing::AssertionFailure() << "not a hoist of the parent";
       return testing::AssertionSuccess();
     }},
    {"literals",
     [](const operator_table&, random_t& random, const tree_t& p) { return perturb_literals(random, p, 0.1f); },
     [](gp_program&, const tree_t& parent, const tree_t& child) {
       if (operation_ids(child) != operation_ids(parent))
         return testing::AssertionFailure() << "the operations changed";
       // The reader fills buffers given by the caller, so each is sized by its tree's count of
       // float literals first.
       std::vector<float> before(float_literal_count(parent));
       std::vector<float> after(float_literal_count(child));
       read_float_literals(parent, before);
       read_float_literals(child, after);
       // The allowed step is 0.1 times the larger of the literal's magnitude and 1: a literal of 5
       // may move by 0.5, one of 0.2 by 0.1. The factor 1.0001 absorbs rounding, and the negated
       // comparison makes a NaN fail.
       for (std::size_t i = 0; i < before.size(); ++i)
         if (!(std::abs(after[i] - before[i]) <= 0.1f * std::max(std::abs(before[i]), 1.0f) * 1.0001f))
           return testing::AssertionFailure() << "literal " << i << " moved from " << before[i] << " to " << after[i];
       // Bool literals and every other byte stay.
       const auto slots_before = literal_slots(parent);
       const auto slots_after = literal_slots(child);
       // Counts literals, not operations: it moves on only at operations that carry a value, which
       // keeps it aligned with the slots.
       std::size_t v = 0;
       for (const auto& op : parent.get_operations()) {
         if (!op.is_value) continue;
         if (!is_float_literal(op) && slots_before[v] != slots_after[v])
           return testing::AssertionFailure() << "a literal of another type changed";
         ++v;
       }
       return testing::AssertionSuccess();
     }},
};

TEST(VariationTest, EditsMakeWellFormedTreesOfTheParentsType) {
  for (const auto& c : EDITS) {
    for (const bool typed : {false, true}) {
      for (const auto seed : SEEDS) {
        SCOPED_TRACE(std::string(c.name) + (typed ? " typed" : "") + " seed " + std::to_string(seed));
        program_fixture f(seed, typed);
        auto& program = *f.program;
        grow_generator_t grow;
        random_t random(seed);
        for (int i = 0; i < 150; ++i) {
          // The minimum depth cycles from 1 to 5 with a maximum of 6, so both tiny and larger
          // parents reach each edit.
          const tree_t parent = grow.generate({program, 0, 1 + static_cast<std::size_t>(i % 5), 6});
          // A separate copy to compare with the parent after the edit, which must work on a tree
          // of its own.
          const tree_t copy = parent;
          const tree_t child = c.make(program.operators(), random, parent);
          ASSERT_TRUE(well_formed(program, child)) << "tree " << i;
          ASSERT_EQ(root_type(program, child), root_type(program, parent)) << "tree " << i;
          ASSERT_TRUE(c.keeps(program, parent, child)) << "tree " << i;
          ASSERT_EQ(operation_ids(parent), operation_ids(copy)) << "the parent changed";
          ASSERT_EQ(literal_slots(parent), literal_slots(copy)) << "the parent's literals changed";
          context x{1.5f, 0};
          (void)child.get_evaluation_value<float>(&x);
        }
      }
    }
  }
}

// Runs each edit twice on two engines with equal seeds. A draw from the program's engine would
// usually make the twins differ, because that engine is shared by both calls.
TEST(VariationTest, EditsChangeTreesAndDrawOnlyFromTheirEngine) {
  for (const auto& c : EDITS) {
    SCOPED_TRACE(c.name);
    program_fixture f(5);
    auto& program = *f.program;
    grow_generator_t grow;
    random_t random(9);
    random_t again(9);
    int changed = 0;
    for (int i = 0; i < 100; ++i) {
      const tree_t parent = grow.generate({program, 0, 2, 5});
      const tree_t child = c.make(program.operators(), random, parent);
      const tree_t twin = c.make(program.operators(), again, parent);
      ASSERT_EQ(operation_ids(child), operation_ids(twin));
      ASSERT_EQ(literal_slots(child), literal_slots(twin));
      // Counts a mutant as changed if ids or literals differ, since perturbing literals leaves the
      // ids alone. Some edits may return a copy, so the limit is 60 of 100 rather than all.
      changed += operation_ids(child) != operation_ids(parent) || literal_slots(child) != literal_slots(parent) ? 1 : 0;
    }
    EXPECT_GT(changed, 60);
  }
}

TEST(VariationTest, PointMutationKeepsTheSignature) {
  program_fixture f(3);
  auto& program = *f.program;
  random_t random(3);
  // (add x (sin x)): add may become sub, mul or div; sin cos, exp or log;
  // x another terminal.
  const tree_t parent = make_tree(program, {ADD, X, SIN, X});
  // Indexed by operator id, so X must be the largest id that can occur in these trees.
  std::vector<int> seen(X + 1, 0);
  for (int i = 0; i < 300; ++i) {
    const tree_t child = point_mutation(program.operators(), random, parent);
    for (const auto id : operation_ids(child)) ++seen[id];
    const auto ids = operation_ids(child);
    // Operations are not added or removed, so indices 0 and 2 still hold the binary and the unary
    // operator, and each may change only to another with the same arguments.
    ASSERT_TRUE(ids[0] == ADD || ids[0] == SUB || ids[0] == MUL || ids[0] == DIV);
    ASSERT_TRUE(ids[2] == SIN || ids[2] == COS || ids[2] == EXP || ids[2] == LOG);
  }
  // Leaves out add, sin and x, which the parent holds already and which would be counted without
  // any mutation.
  for (const auto id : {SUB, MUL, DIV, COS, EXP, LOG, LIT}) EXPECT_GT(seen[id], 0) << "operator " << id;
}

TEST(VariationTest, HoistOfATreeWithoutAnInnerNodeOfItsTypeIsACopy) {
  // (lt x x): the root is bool and nothing below it is.
  program_fixture f(1, true);
  auto& program = *f.program;
  random_t random(1);
  const tree_t parent = make_tree(program, {LT, TX, TX});
  // The two x nodes have nothing below them and the root has no bool descendant, so no pair of
  // nodes can be hoisted and the edit must return the tree as it is.
  const tree_t child = hoist_mutation(program.operators(), random, parent);
  EXPECT_EQ(operation_ids(child), operation_ids(parent));
}

TEST(FittingCrossoverTest, ChildrenKeepTheLimits) {
  // Zero in either field turns that limit off, so the three cases below cover size alone, depth
  // alone and both together.
  struct limits {
    std::size_t size;
    std::size_t depth;
  };
  for (const limits l : {limits{15, 0}, limits{0, 5}, limits{25, 6}}) {
    for (const bool typed : {false, true}) {
      for (const auto seed : SEEDS) {
        SCOPED_TRACE(std::to_string(l.size) + " nodes, " + std::to_string(l.depth) + " levels" +
                     (typed ? " typed" : "") + " seed " + std::to_string(seed));
        program_fixture f(seed, typed);
        auto& program = *f.program;
        grow_generator_t grow;
        random_t random(seed);
        int made = 0;
        for (int i = 0; i < 200; ++i) {
          const tree_t p1 = grow.generate({program, 0, 2, 5});
          const tree_t p2 = grow.generate({program, 0, 2, 5});
          // Parents over a limit are skipped, so the test covers only pairs that start within the
          // limits.
          const bool fit =
              (l.size == 0 || (p1.get_operations().size() <= l.size && p2.get_operations().size() <= l.size)) &&
              (l.depth == 0 || (p1.get_depth(program) <= l.depth && p2.get_depth(program) <= l.depth));
          if (!fit) continue;
          // Five random tries without a forward scan can miss a fitting pair of points, so a
          // failure is skipped here and the number of successes is checked after the loop.
          const auto children =
              fitting_crossover(program.operators(), random, {5, false, false}, p1, p2, l.size, l.depth);
          if (!children) continue;
          ++made;
          for (const tree_t* child : {&children->child1, &children->child2}) {
            ASSERT_TRUE(well_formed(program, *child)) << "pair " << i;
            ASSERT_EQ(root_type(program, *child), type_id(0));
            if (l.size != 0) {
              ASSERT_LE(child->get_operations().size(), l.size) << "pair " << i;
            }
            if (l.depth != 0) {
              ASSERT_LE(child->get_depth(program), l.depth) << "pair " << i;
            }
          }
          // Nodes are swapped, not made or lost.
          ASSERT_EQ(children->child1.get_operations().size() + children->child2.get_operations().size(),
                    p1.get_operations().size() + p2.get_operations().size());
        }
        EXPECT_GT(made, 10);
      }
    }
  }
}

TEST(FittingCrossoverTest, NoFittingPointAndSmallTrees) {
  program_fixture f(2);
  auto& program = *f.program;
  random_t random(2);
  // Parents of 7 and 8 nodes: at most 8 nodes leaves swaps of subtrees as
  // large or one node larger in p2; at most 6, none (p2 would have to give
  // two nodes more than it takes, and p1 one more).
  const tree_t p1 = make_tree(program, {ADD, ADD, X, X, ADD, X, X});
  const tree_t p2 = make_tree(program, {MUL, MUL, SIN, X, X, MUL, X, X});
  for (int i = 0; i < 50; ++i) {
    // Swapping p1's (add x x), 3 nodes, for p2's (mul (sin x) x), 4 nodes, gives children of 8 and
    // 7 and fits. The reverse difference would give p2's child 9 nodes and has to be refused.
    const auto children = fitting_crossover(program.operators(), random, {5, false, false}, p1, p2, 8, 0);
    if (!children) {
      EXPECT_EQ(children.error(), crossover_t::error_t::NO_VALID_TYPE);
      continue;
    }
    EXPECT_LE(children->child1.get_operations().size(), 8u);
    EXPECT_LE(children->child2.get_operations().size(), 8u);
  }
  // The children share 15 nodes between them and two trees of at most 6 hold 12, so no choice of
  // points can fit, whatever is drawn.
  const auto none = fitting_crossover(program.operators(), random, {5, false, false}, p1, p2, 6, 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), crossover_t::error_t::NO_VALID_TYPE);
  // Both limits are off, so the 3-node parent is the sole reason to fail, and the size error must
  // be told apart from a search without a match.
  const auto small =
      fitting_crossover(program.operators(), random, {5, false, false}, make_tree(program, {ADD, X, X}), p2, 0, 0);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), crossover_t::error_t::TREE_TOO_SMALL);
}

// The strategy gets no limits in its own call; they come from the program's configuration, here 12
// nodes and depth 5.
TEST(FittingCrossoverTest, TheStrategyTakesTheProgramsLimits) {
  const fitting_crossover_t crossover;
  program_fixture f(8, &example_operators,
                    prog_config_t().set_thread_count(1).set_max_tree_size(12).set_max_tree_depth(5));
  auto& program = *f.program;
  grow_generator_t grow;
  int made = 0;
  for (int i = 0; i < 200; ++i) {
    const tree_t p1 = grow.generate({program, 0, 2, 4});
    const tree_t p2 = grow.generate({program, 0, 2, 4});
    // Only size needs a filter, because the parents are asked for with a depth of at most 4, below
    // the limit of 5.
    if (p1.get_operations().size() > 12 || p2.get_operations().size() > 12) continue;
    const auto children = crossover.apply(program, p1, p2);
    if (!children) continue;
    ++made;
    for (const tree_t* child : {&children->child1, &children->child2}) {
      ASSERT_LE(child->get_operations().size(), 12u);
      ASSERT_LE(child->get_depth(program), 5u);
    }
  }
  EXPECT_GT(made, 20);
}

TEST(MixedMutationTest, SubtreeAloneMakesTheMutantsOfMutation) {
  const mixed_mutation_t mixed({}, {});
  const mutation_t plain;
  for (const auto seed : SEEDS) {
    program_fixture f(seed);
    auto& program = *f.program;
    grow_generator_t grow;
    const tree_t parent = grow.generate({program, 0, 2, 5});
    // Both calls start from the same state, so equal mutants also require that the mixed form
    // spends no extra draw on choosing a kind when only subtree mutation has a share.
    program.get_random().set_seed(seed);
    const tree_t a = mixed.apply(program, parent);
    program.get_random().set_seed(seed);
    const tree_t b = plain.apply(program, parent);
    EXPECT_EQ(operation_ids(a), operation_ids(b));
    EXPECT_EQ(literal_slots(a), literal_slots(b));
  }
}

TEST(MixedMutationTest, KindsComeInTheirShares) {
  program_fixture f(4);
  auto& program = *f.program;
  // Hoists shrink a tree that has an inner add; point mutations keep its
  // size; none of them grows it.
  const mixed_mutation_t mixed({}, {.subtree = 0, .point = 1, .hoist = 3});
  const tree_t parent = make_tree(program, {ADD, ADD, X, X, X});
  int shrunk = 0;
  for (int i = 0; i < 400; ++i) {
    const tree_t child = mixed.apply(program, parent);
    ASSERT_LE(child.get_operations().size(), parent.get_operations().size());
    shrunk += child.get_operations().size() < parent.get_operations().size() ? 1 : 0;
  }
  // The bounds lie 40 either side of the expected 300, more than four standard deviations of about
  // 8.7, yet would catch shares that were swapped or taken as equal.
  EXPECT_GT(shrunk, 260);
  EXPECT_LT(shrunk, 340);
}

TEST(MixedMutationTest, RefusesSharesThatMakeNoMutant) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A positive sum is not enough: -1 and 2 add up to 1 but a negative share is refused, as are an
  // infinite share and a NaN or negative scale. The error comes from the constructor, before any
  // tree is mutated.
  for (const mutation_shares shares : {mutation_shares{.subtree = 0}, mutation_shares{.subtree = -1, .point = 2},
                                       mutation_shares{.point = std::numeric_limits<double>::infinity()},
                                       mutation_shares{.literal_scale = nan}, mutation_shares{.literal_scale = -1}})
    EXPECT_THROW(mixed_mutation_t({}, shares), config_error);
}

}  // namespace
}  // namespace mox::gp::transformers_test
