#include <mox/gp/transformers.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <mox/gp/generators.h>

#include "example_ops.h"
#include "test_util.h"
#include "tree_checks.h"

namespace mox::gp {
namespace {

using namespace examples;  // NOLINT: operator ids and checks read best unqualified

constexpr std::uint64_t SEEDS[] = {1, 2, 3, 42};

// Gives every literal of a float-only tree a distinct value (base, base + 1,
// ...) so that the test can follow each literal.
tree_t tag_literals(const tree_t& tree, float base) {
  tree_t tagged;
  tagged.get_operations() = tree.get_operations();
  float next = base;
  for (const auto& operation : tree.get_operations())
    if (operation.is_value) tagged.get_values().push(next++);
  return tagged;
}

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
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    if (values[i + 1] <= values[i]) return false;
    if (values[i + 1] != values[i] + 1 && gaps-- == 0) return false;
  }
  return true;
}

// A child's literals are its own parent's literals in order with one run
// taken out, and in its place one contiguous run of the other parent's.
template <typename IsOther>
testing::AssertionResult literals_travel(const std::vector<float>& child, IsOther is_other) {
  const auto first = std::find_if(child.begin(), child.end(), is_other);
  const auto last = std::find_if_not(first, child.end(), is_other);
  if (std::find_if(last, child.end(), is_other) != child.end())
    return testing::AssertionFailure() << "the other parent's literals are not one run";
  if (!counts_up({first, last}, 0)) return testing::AssertionFailure() << "the other parent's literals moved";
  std::vector<float> own(child.begin(), first);
  own.insert(own.end(), last, child.end());
  if (!counts_up(own, 1)) return testing::AssertionFailure() << "own literals moved";
  return testing::AssertionSuccess();
}

population_t initial_trees(gp_program& program, std::size_t count) {
  ramped_half_initializer_t ramped;
  return ramped.generate({program, 0, count, 3, 7});
}

TEST(CrossoverTest, ChildrenAreWellFormedAndKeepTheirLiterals) {
  const crossover_t crossover;
  for (const auto seed : SEEDS) {
    program_fixture f(seed);
    auto& program = *f.program;
    population_t trees = initial_trees(program, 100);
    int successes = 0;
    for (std::size_t i = 0; i + 1 < trees.get_individuals().size(); i += 2) {
      const tree_t p1 = tag_literals(trees.get_individuals()[i].tree, 1000);
      const tree_t p2 = tag_literals(trees.get_individuals()[i + 1].tree, 5000);
      const auto p1_ids = operation_ids(p1);
      const auto p2_ids = operation_ids(p2);
      const auto p1_values = literal_slots(p1);
      const auto p2_values = literal_slots(p2);

      auto result = crossover.apply(program, p1, p2);
      ASSERT_EQ(p1_ids, operation_ids(p1)) << "seed " << seed << " pair " << i;
      ASSERT_EQ(p1_values, literal_slots(p1)) << "seed " << seed << " pair " << i;
      ASSERT_EQ(p2_ids, operation_ids(p2)) << "seed " << seed << " pair " << i;
      ASSERT_EQ(p2_values, literal_slots(p2)) << "seed " << seed << " pair " << i;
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
      auto all_parents = literal_floats(p1);
      for (const float v : literal_floats(p2)) all_parents.push_back(v);
      auto all_children = literal_floats(c1);
      for (const float v : literal_floats(c2)) all_children.push_back(v);
      std::sort(all_parents.begin(), all_parents.end());
      std::sort(all_children.begin(), all_children.end());
      ASSERT_EQ(all_parents, all_children) << "seed " << seed << " pair " << i;
      const auto from_p2 = [](float v) { return v >= 5000; };
      const auto from_p1 = [](float v) { return v < 5000; };
      ASSERT_TRUE(literals_travel(literal_floats(c1), from_p2)) << "seed " << seed << " pair " << i;
      ASSERT_TRUE(literals_travel(literal_floats(c2), from_p1)) << "seed " << seed << " pair " << i;
    }
    EXPECT_GT(successes, 15) << "seed " << seed;
  }
}

TEST(CrossoverTest, TwoTypeChildrenAreWellFormed) {
  const crossover_t crossover(crossover_t::config_t{5, true, false});
  for (const auto seed : SEEDS) {
    program_fixture f(seed, true);
    auto& program = *f.program;
    grow_generator_t grow;
    for (int i = 0; i < 100; ++i) {
      const tree_t p1 = grow.generate({program, 0, 2, 5});
      const tree_t p2 = grow.generate({program, 0, 2, 5});
      auto result = crossover.apply(program, p1, p2);
      if (!result) continue;
      ASSERT_TRUE(well_formed(program, result->child1)) << "seed " << seed << " pair " << i;
      ASSERT_TRUE(well_formed(program, result->child2)) << "seed " << seed << " pair " << i;
      context c{2.0f, 0};
      (void)result->child1.get_evaluation_value<float>(&c);
    }
  }
}

TEST(CrossoverTest, SizeLimitsAndTries) {
  program_fixture f(4);
  auto& program = *f.program;
  const tree_t four = make_tree(program, {ADD, X, MUL, X});
  const tree_t five = make_tree(program, {ADD, X, MUL, X, X});
  const crossover_t crossover;
  EXPECT_EQ(crossover_t::error_t::TREE_TOO_SMALL, crossover.apply(program, four, five).error());
  EXPECT_EQ(crossover_t::error_t::TREE_TOO_SMALL, crossover.apply(program, five, four).error());
  EXPECT_TRUE(crossover.apply(program, five, five));

  const crossover_t no_tries(crossover_t::config_t{0, false, false});
  EXPECT_EQ(crossover_t::error_t::NO_VALID_TYPE, no_tries.apply(program, five, five).error());
}

TEST(CrossoverTest, ForwardScanTakesTheFirstMatchFromIndexOne) {
  program_fixture f(8);
  auto& program = *f.program;
  const tree_t p1 = make_tree(program, {ADD, X, MUL, X, X});
  // p2's subtree at index 1 is (sin x); the rest is (cos x).
  const tree_t p2 = make_tree(program, {SUB, SIN, X, COS, X});
  const crossover_t forward(crossover_t::config_t{0, true, false});
  auto result = forward.apply(program, p1, p2);
  ASSERT_TRUE(result);
  const auto c2 = operation_ids(result->child2);
  EXPECT_EQ(SUB, c2.front());
  EXPECT_EQ((std::vector<unsigned long>{COS, X}), std::vector<unsigned long>(c2.end() - 2, c2.end()));
  const auto c1 = operation_ids(result->child1);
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
      ASSERT_EQ(7u, result->child1.get_operations().size());  // swapped subtrees are both 3 long
    }
  }
}

TEST(CrossoverTest, AvoidingTerminalsWithoutAnyOtherPointFails) {
  const operation_t four([](float a, float b, float c, float d) { return a + b + c + d; }, "four");
  custom_program<float> custom(2, four, op_x);
  gp_program& program = *custom.program;
  const tree_t flat = make_tree(program, {0, 1, 1, 1, 1});
  const crossover_t avoid(crossover_t::config_t{5, true, true});
  EXPECT_EQ(crossover_t::error_t::NO_VALID_TYPE, avoid.apply(program, flat, flat).error());
}

TEST(SubtreeEndTest, CountsChildSlots) {
  program_fixture f(1);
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
        const random_t before = program.get_random();

        const tree_t mutant = mutation.apply(program, parent);
        ASSERT_EQ(parent_ids, operation_ids(parent));
        ASSERT_EQ(parent_values, literal_slots(parent));
        ASSERT_TRUE(well_formed(program, mutant)) << "seed " << seed << " tree " << i;

        // Replay the draws: the point, then the generated subtree.
        random_t after = program.get_random();
        program.get_random() = before;
        const std::size_t point = program.get_random().get_index(parent_ids.size());
        const type_id type = program.get_operator_info(parent.get_operations()[point].id).return_type;
        const tree_t generated = grow_generator.generate({program, type, 3, 7});
        ASSERT_EQ(after.get_double(), random_t(program.get_random()).get_double());

        const std::size_t old_end = find_subtree_end(program, parent.get_operations(), point);
        const std::size_t new_end = point + generated.get_operations().size();
        const tree_t inserted = subtree(mutant, point, new_end);
        ASSERT_EQ(operation_ids(generated), operation_ids(inserted)) << "seed " << seed << " tree " << i;
        ASSERT_EQ(literal_slots(generated), literal_slots(inserted)) << "seed " << seed << " tree " << i;
        if (type == type_id(0)) {
          context c{0.75f, 0};
          const float a = generated.get_evaluation_value<float>(&c);
          const float b = inserted.get_evaluation_value<float>(&c);
          ASSERT_TRUE(a == b || (a != a && b != b)) << "seed " << seed << " tree " << i;
        }
        // Everything around the subtree is unchanged.
        ASSERT_EQ(literal_slots(subtree(parent, 0, point)), literal_slots(subtree(mutant, 0, point)));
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

      random_t engine(start);
      const operator_table& table = program.operators();
      std::vector<tree_t> by_table;
      for (std::size_t i = 0; i + 1 < trees.size(); i += 2) {
        if (auto children = subtree_crossover(table, engine, crossover.config, trees[i].tree, trees[i + 1].tree)) {
          by_table.push_back(std::move(children->child1));
          by_table.push_back(std::move(children->child2));
        }
        by_table.push_back(subtree_mutation(table, engine, trees[i].tree, [&](type_id type) {
          return grow_tree(table, engine, {type, 3, 7});
        }));
      }
      ASSERT_EQ(by_program.size(), by_table.size());
      for (std::size_t i = 0; i < by_table.size(); ++i) {
        ASSERT_EQ(operation_ids(by_program[i]), operation_ids(by_table[i])) << "child " << i;
        ASSERT_EQ(literal_slots(by_program[i]), literal_slots(by_table[i])) << "child " << i;
      }
      EXPECT_EQ(thread_state, engine.get_seed());
      EXPECT_EQ(thread_state, program.get_random().get_seed());
    }
  }
}

TEST(MutationTest, SingleOperationIsReplacedWhole) {
  program_fixture f(6);
  auto& program = *f.program;
  const tree_t single = make_tree(program, {LIT}, 4.0f);
  const random_t before = program.get_random();
  const mutation_t mutation;
  const tree_t mutant = mutation.apply(program, single);
  program.get_random() = before;
  (void)program.get_random().get_index(1);
  const tree_t generated = grow_generator.generate({program, 0, 3, 7});
  EXPECT_EQ(operation_ids(generated), operation_ids(mutant));
  EXPECT_EQ(literal_slots(generated), literal_slots(mutant));
  EXPECT_GE(mutant.get_depth(program), 3u);
}

TEST(MutationTest, ConfiguredGeneratorAndDepths) {
  program_fixture f(6);
  auto& program = *f.program;
  full_generator_t full;
  mutation_t::config_t config(full);
  config.replacement_min_depth = 2;
  config.replacement_max_depth = 2;
  const mutation_t mutation(config);
  const tree_t single = make_tree(program, {X});
  for (int i = 0; i < 20; ++i) EXPECT_EQ(2u, mutation.apply(program, single).get_depth(program));
}

}  // namespace
}  // namespace mox::gp
