/*
 * Builds random program trees and whole populations and checks their shape, typing, literals and
 * use of the random engine. Depth counts the root as 1, and arguments are passed as program, root
 * type, minimum depth and maximum depth, with the population size before the depths for
 * initializers. The tests mostly rest on replay: a fixture seeded with a number fixes the sequence
 * of draws, so two ways of building trees can be compared by operator ids, literals and final
 * engine state. An additional, missing or reordered draw in the generators therefore breaks
 * comparisons here even when the trees are still valid.
 */
#include <mox/gp/generators.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "example_ops.h"
#include "test_util.h"
#include "tree_checks.h"

namespace mox::gp::generators_test {
namespace {

using namespace examples;  // NOLINT: operator ids and checks read best unqualified

constexpr std::uint64_t SEEDS[] = {1, 2, 3, 42, 41912};

// Both helpers dereference the found iterator, so the vector must not be empty. The callers pass
// the leaf depths of a built tree or a list of a hundred depths.
std::size_t max_of(const std::vector<std::size_t>& values) { return *std::max_element(values.begin(), values.end()); }
std::size_t min_of(const std::vector<std::size_t>& values) { return *std::min_element(values.begin(), values.end()); }

TEST(GeneratorTest, FullWithDepthTwoIsARootAndOneTerminalPerArgument) {
  for (const auto seed : SEEDS) {
    program_fixture f(seed);
    full_generator_t full;
    for (int i = 0; i < 50; ++i) {
      const tree_t tree = full.generate({*f.program, 0, 1, 2});
      const auto& ops = tree.get_operations();
      const auto argc = f.program->get_operator_info(ops[0].id).argc.argc;
      // At maximum depth 2 the arguments of the root must be terminals, so a binary root gives 1 +
      // 2 = 3 operations and a unary root 1 + 1 = 2.
      ASSERT_EQ(argc == 2 ? 3u : 2u, ops.size()) << "seed " << seed << " tree " << i;
      ASSERT_TRUE(well_formed(*f.program, tree)) << "seed " << seed << " tree " << i;
    }
  }
}

TEST(GeneratorTest, DepthBoundsOfFullAndGrow) {
  struct {
    const char* name;
    bool full;
    std::size_t min_depth;
    std::size_t max_depth;
    // Lower bound for the depth of the shallowest leaf. For full it equals max_depth, whatever
    // min_depth says. For grow it is min_depth, but at least 2, because the root itself is a
    // non-terminal: "grow 1..4" expects 2, not 1.
    std::size_t shallowest_leaf;
  } cases[] = {
      {"full 2..5", true, 2, 5, 5},  {"full ignores min", true, 6, 4, 4},           {"grow 3..6", false, 3, 6, 3},
      {"grow 1..4", false, 1, 4, 2}, {"grow equal depths is full", false, 4, 4, 4},
  };
  for (const auto& c : cases) {
    for (const auto seed : SEEDS) {
      program_fixture f(seed);
      full_generator_t full;
      grow_generator_t grow;
      // The cast gives both branches the common base type. Without it the conditional has two
      // sibling classes and does not compile.
      tree_generator_t& generator = c.full ? static_cast<tree_generator_t&>(full) : grow;
      for (int i = 0; i < 40; ++i) {
        const tree_t tree = generator.generate({*f.program, 0, c.min_depth, c.max_depth});
        const auto leaves = leaf_depths(*f.program, tree);
        ASSERT_TRUE(well_formed(*f.program, tree)) << c.name << " seed " << seed << " tree " << i;
        ASSERT_LE(max_of(leaves), c.max_depth) << c.name << " seed " << seed << " tree " << i;
        ASSERT_GE(min_of(leaves), c.shallowest_leaf) << c.name << " seed " << seed << " tree " << i;
        // The depth reported by the tree must agree with the deepest leaf found by the separate
        // walk in leaf_depths.
        ASSERT_EQ(max_of(leaves), tree.get_depth(*f.program)) << c.name << " seed " << seed << " tree " << i;
      }
    }
  }
}

// The bounds alone would also hold for a grow that builds one shape only. Here a hundred trees
// from one seed must reach both extremes, 2 for a root with terminals below it and 6 for the
// limit.
TEST(GeneratorTest, GrowReachesDifferentShapes) {
  program_fixture f(3);
  grow_generator_t grow;
  std::vector<std::size_t> depths;
  for (int i = 0; i < 100; ++i) depths.push_back(grow.generate({*f.program, 0, 1, 6}).get_depth(*f.program));
  EXPECT_EQ(2u, min_of(depths));
  EXPECT_EQ(6u, max_of(depths));
}

TEST(GeneratorTest, SecondArgumentLiteralIsDrawnFirstAndLiesDeeper) {
  // Static, so that the lambda can change it without a capture. The first literal drawn is 1, the
  // second 2.
  static float next_literal = 0;
  const operation_t counter([]() { return next_literal += 1; }, "n");
  const operation_t minus([](float a, float b) { return a - b; }, "minus");
  custom_program<float> custom(1, minus, as_static(counter));
  gp_program& program = *custom.program;

  full_generator_t full;
  const tree_t tree = full.generate({program, 0, 1, 2});
  // List [minus, n(second argument), n(first argument)], literals in list order.
  EXPECT_EQ("(minus 1 2)\n", [&] {
    std::ostringstream out;
    tree.print(program, out);
    return out.str();
  }());
  // The first literal in the list, 1, belongs to the second argument, so the tree computes 2 - 1 =
  // 1 although it prints as (minus 1 2).
  EXPECT_EQ(2.0f - 1.0f, tree.get_evaluation_value<float>(nullptr));
  // Popping changes the value stack, so it is done on a copy. The literal drawn last lies on top
  // and comes off first.
  tree_t copy = tree;
  EXPECT_EQ(2.0f, copy.get_values().pop<float>());
  EXPECT_EQ(1.0f, copy.get_values().pop<float>());
}

TEST(GeneratorTest, TwoTypesAreWellFormed) {
  for (const auto seed : SEEDS) {
    program_fixture f(seed, true);
    full_generator_t full;
    grow_generator_t grow;
    for (int i = 0; i < 50; ++i) {
      for (const type_id root : {type_id(0), type_id(1)}) {
        const tree_t a = full.generate({*f.program, root, 2, 4});
        const tree_t b = grow.generate({*f.program, root, 2, 5});
        ASSERT_TRUE(well_formed(*f.program, a)) << "seed " << seed << " tree " << i;
        ASSERT_TRUE(well_formed(*f.program, b)) << "seed " << seed << " tree " << i;
        context c{1.5f, 0};
        // The type asked for must match the root: type 0 is float, type 1 is bool. Each root type
        // evaluates one of the two trees, full for float and grow for bool.
        if (root == type_id(0))
          (void)a.get_evaluation_value<float>(&c);
        else
          (void)b.get_evaluation_value<bool>(&c);
      }
    }
  }
}

TEST(GeneratorTest, TypeWithoutTerminalsGrowsPastMaxDepth) {
  // int has only non-terminals; it is closed through the one taking a float.
  const operation_t one([]() { return 1.0f; }, "one");
  const operation_t to_int([](float a) { return static_cast<int>(a); }, "to_int");
  const operation_t twice([](int a) { return a * 2; }, "twice");
  custom_program<float, int> custom(9, one, to_int, twice);
  gp_program& program = *custom.program;
  full_generator_t full;
  // Counts the trees that pass the limit. Without the check after the loop, the test would also
  // pass if twice were never drawn as root.
  int deeper = 0;
  for (int i = 0; i < 40; ++i) {
    const tree_t tree = full.generate({program, 1, 1, 2});
    ASSERT_TRUE(well_formed(program, tree));
    // With twice as root, the int argument at depth 2 has no terminal to take, so to_int is placed
    // there and its float terminal lands at depth 3, one past the maximum. With to_int as root the
    // tree closes at depth 2.
    if (tree.get_operations()[0].id == operator_id(2)) {
      EXPECT_EQ((std::vector<unsigned long>{2, 1, 0}), operation_ids(tree));  // (twice (to_int one))
      EXPECT_EQ(2, tree.get_evaluation_value<int>(nullptr));
      ++deeper;
    } else {
      EXPECT_EQ((std::vector<unsigned long>{1, 0}), operation_ids(tree));
    }
  }
  EXPECT_GT(deeper, 0);
}

TEST(GeneratorTest, RootTypeWithoutNonTerminalIsAConfigurationError) {
  program_fixture f(1);
  full_generator_t full;
  try {
    (void)full.generate({*f.program, 1, 1, 3});
    // Reached only if generate returns. An exception of another type is not caught below and fails
    // the test as well.
    FAIL() << "a tree of a type without non-terminals was built";
  } catch (const config_error& e) {
    EXPECT_STREQ("Type 'bool' (id 1) has no non-terminal operator to build a tree with", e.what());
  }
}

// The table forms, given an engine of their own, draw what the program forms
// draw from the thread's engine, literals included, and leave the thread's
// engine alone: a literal draws from the generator's engine, not a program's.
TEST(GeneratorTest, TableFormsDrawFromTheirOwnEngineWhatProgramFormsDraw) {
  grow_generator_t grow;
  full_generator_t full;
  struct {
    const char* name;
    tree_generator_t& program_form;
    tree_t (*table_form)(const operator_table&, random_t&, const tree_shape&);
  } rules[] = {{"grow", grow, &grow_tree}, {"full", full, &full_tree}};
  for (const auto& rule : rules) {
    for (const bool typed : {false, true}) {
      for (const auto seed : SEEDS) {
        SCOPED_TRACE(std::string(rule.name) + (typed ? " typed" : "") + " seed " + std::to_string(seed));
        program_fixture f(seed, typed);
        std::vector<tree_t> by_program;
        for (int i = 0; i < 20; ++i) by_program.push_back(rule.program_form.generate({*f.program, 0, 2, 5}));
        // Read after the program forms have drawn and before the table forms run, so it serves
        // both final checks: the separate engine must arrive at this state, and the thread's
        // engine must still be in it.
        const std::uint64_t thread_state = f.program->get_random().get_seed();

        random_t engine(seed);
        for (const tree_t& expected : by_program) {
          const tree_t tree = rule.table_form(f.program->operators(), engine, {0, 2, 5});
          ASSERT_EQ(operation_ids(expected), operation_ids(tree));
          ASSERT_EQ(literal_slots(expected), literal_slots(tree));
        }
        // Equal states show that both forms made the same draws in total, including any after the
        // last tree that the tree comparison cannot reveal.
        EXPECT_EQ(thread_state, engine.get_seed());
        EXPECT_EQ(thread_state, f.program->get_random().get_seed());
      }
    }
  }
}

TEST(GeneratorDeathTest, GenerationRandomOutsideGenerationIsAProgrammersError) {
  // The expected message is a regular expression, hence the escaped parentheses.
  EXPECT_REPORT_EXIT((void)generation_random(), "generation_random\\(\\) is called while no tree is generated!");
}

TEST(InitializerTest, EveryInitializerMakesSizeIndividualsWithZeroFitness) {
  grow_initializer_t grow;
  full_initializer_t full;
  half_half_initializer_t half;
  ramped_half_initializer_t ramped;
  struct {
    const char* name;
    population_initializer_t& initializer;
  } cases[] = {{"grow", grow}, {"full", full}, {"half", half}, {"ramped", ramped}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    program_fixture f(5);
    // 13 divides evenly neither by two nor by the four depths 2 to 5, so an initializer that loses
    // a remainder in its split would return too few individuals.
    population_t population = c.initializer.generate({*f.program, 0, 13, 2, 5});
    ASSERT_EQ(13u, population.get_individuals().size());
    for (const auto& ind : population) {
      EXPECT_TRUE(well_formed(*f.program, ind.tree));
      EXPECT_LE(ind.tree.get_depth(*f.program), 5u);
      // Generation does not evaluate anything, so the fitness must still hold its zero values.
      EXPECT_EQ(0.0, ind.fitness.adjusted_fitness);
      EXPECT_EQ(0, ind.fitness.hits);
    }
  }
}

// The ramped initializer is replayed step by step from the same engine
// state, which pins the maximum depth given to every tree.
std::vector<std::vector<unsigned long>> replay_ramped(gp_program& program, std::size_t min_depth,
                                                      const std::vector<std::size_t>& depths) {
  full_generator_t full;
  grow_generator_t grow;
  std::vector<std::vector<unsigned long>> trees;
  for (const std::size_t depth : depths) {
    const generator_arguments args{program, 0, min_depth, depth};
    // One choice() is drawn before each tree, true for full and false for grow. This order has to
    // match the initializer's, since one shifted draw changes the trees that follow. The caller
    // must reset the engine first.
    trees.push_back(operation_ids(program.get_random().choice() ? full.generate(args) : grow.generate(args)));
  }
  return trees;
}

TEST(InitializerTest, TableFormsMakeWhatTheInitializersMake) {
  grow_initializer_t grow;
  full_initializer_t full;
  half_half_initializer_t half;
  ramped_half_initializer_t ramped;
  using table_form = population_t (*)(const operator_table&, random_t&, const tree_shape&, std::size_t);
  struct {
    const char* name;
    population_initializer_t& initializer;
    table_form make;
  } cases[] = {{"grow", grow, &grow_population},
               {"full", full, &full_population},
               {"half", half, &half_half_population},
               {"ramped", ramped, &ramped_half_population}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    program_fixture f(17, true);
    const population_t expected = c.initializer.generate({*f.program, 0, 30, 2, 6});
    // Same seed as the fixture, so both forms start from the same state.
    random_t engine(17);
    const population_t made = c.make(f.program->operators(), engine, {0, 2, 6}, 30);
    ASSERT_EQ(expected.get_individuals().size(), made.get_individuals().size());
    for (std::size_t i = 0; i < made.get_individuals().size(); ++i) {
      ASSERT_EQ(operation_ids(expected.get_individuals()[i].tree), operation_ids(made.get_individuals()[i].tree));
      ASSERT_EQ(literal_slots(expected.get_individuals()[i].tree), literal_slots(made.get_individuals()[i].tree));
    }
    EXPECT_EQ(f.program->get_random().get_seed(), engine.get_seed());
  }
}

TEST(InitializerTest, RampedStepsOverMaximumDepths) {
  struct {
    const char* name;
    std::size_t min_depth;
    std::size_t max_depth;
    // Maximum depth expected for each of the ten trees. Four depths share ten trees in groups of
    // 10 / 4 rounded up, 3, so tree i gets 2 + i / 3: tree 8 gets 4 and tree 9 alone gets 5.
    std::vector<std::size_t> depths;
  } cases[] = {
      {"2 to 5", 2, 5, {2, 2, 2, 3, 3, 3, 4, 4, 4, 5}},
      {"equal depths", 3, 3, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    program_fixture f(17);
    // A copy, not a reference, because generating the population advances the program's engine. It
    // is put back before the replay.
    const random_t start = f.program->get_random();
    ramped_half_initializer_t ramped;
    population_t population = ramped.generate({*f.program, 0, 10, c.min_depth, c.max_depth});
    ASSERT_EQ(10u, population.get_individuals().size());

    f.program->get_random() = start;
    const auto expected = replay_ramped(*f.program, c.min_depth, c.depths);
    for (std::size_t i = 0; i < 10; ++i) {
      // Only an upper bound, as a tree made by grow may end above its maximum. The comparison of
      // operator ids is what ties the tree to its depth.
      EXPECT_LE(population.get_individuals()[i].tree.get_depth(*f.program), c.depths[i]) << "tree " << i;
      EXPECT_EQ(expected[i], operation_ids(population.get_individuals()[i].tree)) << "tree " << i;
    }
  }
}

TEST(InitializerTest, RampedMaximumBelowMinimumIsReportedAndRaised) {
  program_fixture f(3);
  ramped_half_initializer_t ramped;
  population_t population;
  const std::string log = test::capture_log([&] { population = ramped.generate({*f.program, 0, 6, 4, 2}); });
  EXPECT_EQ("[WARN] Ramped initializer: max_depth 2 is below min_depth 4; using 4 for both\n", log);
  ASSERT_EQ(6u, population.get_individuals().size());
  // With 4 as both minimum and maximum, grow builds full trees too, so whichever rule was chosen,
  // each leaf must lie at depth exactly 4.
  for (const auto& ind : population)
    EXPECT_EQ(std::vector<std::size_t>(leaf_depths(*f.program, ind.tree).size(), 4), leaf_depths(*f.program, ind.tree));
}

}  // namespace
}  // namespace mox::gp::generators_test
