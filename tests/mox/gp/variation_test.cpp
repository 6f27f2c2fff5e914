/*
 * Checks the tree edits and the crossover under limits on randomly grown and hand-made trees.
 * EDITS pairs each edit with a predicate for what it must keep of the parent, and two tests run
 * the whole table through the same steps: grow a parent, edit it, compare the two by operation ids
 * and literal slots. The comparisons rely on trees being stored in prefix order, root first, so
 * that a subtree is one contiguous range. The crossover tests then check limits and error codes,
 * and the mixed mutation tests check seeding, shares and refused settings.
 */
#include <mox/gp/variation.h>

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
#include <mox/gp/program.h>
#include <mox/gp/selection.h>

#include "example_ops.h"
#include "test_util.h"
#include "tree_checks.h"

namespace mox::gp {
namespace {

using namespace examples;  // NOLINT: operator ids and checks read best unqualified

constexpr std::uint64_t SEEDS[] = {1, 2, 3, 42};

using edit = std::function<tree_t(const operator_table&, random_t&, const tree_t&)>;

// The root is the first operation, so the tree must not be empty.
type_id root_type(gp_program& program, const tree_t& tree) {
  return program.get_operator_info(tree.get_operations().front().id).return_type;
}

// Whether `child` is `parent` with the subtree at some point replaced by the
// subtree at a later point inside it (what a hoist makes).
bool is_hoisted(gp_program& program, const tree_t& parent, const tree_t& child) {
  // In prefix order a hoist is three pieces of the parent: the ids before i, the inner subtree
  // from j up to inner_end, and the ids from end on. For add add x x x with i = 0, end is 5; j = 1
  // has inner_end 4, which leaves add x x. As j starts after i, each candidate is shorter than the
  // parent, so an unchanged tree is not a hoist. Literal values are not compared.
  const auto ids = operation_ids(parent);
  const auto got = operation_ids(child);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::size_t end = find_subtree_end(program, parent.get_operations(), i);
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

// Walks the length of a, so b must have at least as many nodes; the point check rules out a change
// of size before it calls this.
std::size_t differing_ids(const tree_t& a, const tree_t& b) {
  const auto x = operation_ids(a);
  const auto y = operation_ids(b);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < x.size(); ++i) differing += x[i] != y[i] ? 1 : 0;
  return differing;
}

// `make` is handed the engine to draw from, so a test can repeat an edit from engines it seeds
// itself. `name` only labels failures.
struct edit_case {
  const char* name;
  edit make;
  // What the edit does to the parent, checked on every mutant.
  std::function<testing::AssertionResult(gp_program&, const tree_t& parent, const tree_t& child)> keeps;
};

const edit_case EDITS[] = {
    {"point", point_mutation,
     [](gp_program&, const tree_t& parent, const tree_t& child) {
       if (child.get_operations().size() != parent.get_operations().size())
         return testing::AssertionFailure() << "the size changed";
       if (differing_ids(parent, child) > 1) return testing::AssertionFailure() << "more than one node changed";
       return testing::AssertionSuccess();
     }},
    {"insertion", insertion_mutation,
     [](gp_program& program, const tree_t& parent, const tree_t& child) {
       // The parent is the child with the inserted node's subtree hoisted back.
       if (child.get_operations().size() <= parent.get_operations().size())
         return testing::AssertionFailure() << "no node was inserted";
       // The arguments are swapped: the child takes the parent's place. If x became sin x, then i
       // = 0 and j = 1 in the child give back x.
       if (!is_hoisted(program, child, parent)) return testing::AssertionFailure() << "the parent is not kept whole";
       return testing::AssertionSuccess();
     }},
    {"hoist", hoist_mutation,
     [](gp_program& program, const tree_t& parent, const tree_t& child) {
       // A plain copy must be let through before is_hoisted, which accepts only shorter trees.
       if (child.get_operations().size() == parent.get_operations().size() &&
           operation_ids(child) == operation_ids(parent))
         return testing::AssertionSuccess();  // no node has a descendant of its type
       if (!is_hoisted(program, parent, child)) return testing::AssertionFailure() << "not a hoist of the parent";
       return testing::AssertionSuccess();
     }},
    {"literals",
     [](const operator_table&, random_t& random, const tree_t& p) { return perturb_literals(random, p, 0.1f); },
     [](gp_program&, const tree_t& parent, const tree_t& child) {
       // Equal operations come first: they give both trees the same literals in the same places,
       // and the loops below index both by one counter.
       if (operation_ids(child) != operation_ids(parent))
         return testing::AssertionFailure() << "the operations changed";
       std::vector<float> before(float_literal_count(parent));
       std::vector<float> after(float_literal_count(child));
       read_float_literals(parent, before);
       read_float_literals(child, after);
       // The allowed move is a tenth of the literal's size, but at least 0.1: a literal of 5 may
       // move by 0.5, one of 0.2 by 0.1. The factor 1.0001 leaves room for rounding. The negated
       // comparison also fails when the difference is NaN.
       for (std::size_t i = 0; i < before.size(); ++i)
         if (!(std::abs(after[i] - before[i]) <= 0.1f * std::max(std::abs(before[i]), 1.0f) * 1.0001f))
           return testing::AssertionFailure() << "literal " << i << " moved from " << before[i] << " to " << after[i];
       // Bool literals and every other byte stay.
       const auto slots_before = literal_slots(parent);
       const auto slots_after = literal_slots(child);
       // v counts value operations, the ones that own a slot. It must advance past float literals
       // too, or later slots would be matched with the wrong operation.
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
  // 4 edits, untyped and typed, 4 seeds and 150 trees make 4800 mutants. An ASSERT ends the whole
  // test at the first bad one, and the trace says which edit and seed made it.
  for (const auto& c : EDITS) {
    for (const bool typed : {false, true}) {
      for (const auto seed : SEEDS) {
        SCOPED_TRACE(std::string(c.name) + (typed ? " typed" : "") + " seed " + std::to_string(seed));
        program_fixture f(seed, typed);
        auto& program = *f.program;
        grow_generator_t grow;
        random_t random(seed);
        for (int i = 0; i < 150; ++i) {
          const tree_t parent = grow.generate({program, 0, 1 + static_cast<std::size_t>(i % 5), 6});
          const tree_t copy = parent;
          const tree_t child = c.make(program.operators(), random, parent);
          // Comes before the other checks, since finding subtree ends and evaluating both need a
          // tree whose operations have all their arguments.
          ASSERT_TRUE(well_formed(program, child)) << "tree " << i;
          ASSERT_EQ(root_type(program, child), root_type(program, parent)) << "tree " << i;
          ASSERT_TRUE(c.keeps(program, parent, child)) << "tree " << i;
          // The copy was taken before the edit, so a write into the parent shows up here.
          ASSERT_EQ(operation_ids(parent), operation_ids(copy)) << "the parent changed";
          ASSERT_EQ(literal_slots(parent), literal_slots(copy)) << "the parent's literals changed";
          // The value is dropped; the mutant only has to evaluate to the end.
          context x{1.5f, 0};
          (void)child.get_evaluation_value<float>(&x);
        }
      }
    }
  }
}

TEST(VariationTest, EditsChangeTreesAndDrawOnlyFromTheirEngine) {
  for (const auto& c : EDITS) {
    SCOPED_TRACE(c.name);
    program_fixture f(5);
    auto& program = *f.program;
    grow_generator_t grow;
    random_t random(9);
    // Both engines start from the same seed and see the same parents, so child and twin must agree
    // in every round. An edit that drew from another source, or from state kept between calls,
    // would make them drift apart.
    random_t again(9);
    int changed = 0;
    for (int i = 0; i < 100; ++i) {
      const tree_t parent = grow.generate({program, 0, 2, 5});
      const tree_t child = c.make(program.operators(), random, parent);
      const tree_t twin = c.make(program.operators(), again, parent);
      ASSERT_EQ(operation_ids(child), operation_ids(twin));
      ASSERT_EQ(literal_slots(child), literal_slots(twin));
      changed += operation_ids(child) != operation_ids(parent) || literal_slots(child) != literal_slots(parent) ? 1 : 0;
    }
    // An edit may return a copy, as a hoist does when no node has a descendant of its type, so not
    // all 100 have to differ.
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
  // Indexed by operator id, which holds only while no id in a mutant is greater than X.
  std::vector<int> seen(X + 1, 0);
  for (int i = 0; i < 300; ++i) {
    const tree_t child = point_mutation(program.operators(), random, parent);
    for (const auto id : operation_ids(child)) ++seen[id];
    const auto ids = operation_ids(child);
    ASSERT_TRUE(ids[0] == ADD || ids[0] == SUB || ids[0] == MUL || ids[0] == DIV);
    ASSERT_TRUE(ids[2] == SIN || ids[2] == COS || ids[2] == EXP || ids[2] == LOG);
  }
  // ADD, SIN and X are left out because the parent already has them; these ids can come only from
  // a mutation.
  for (const auto id : {SUB, MUL, DIV, COS, EXP, LOG, LIT}) EXPECT_GT(seen[id], 0) << "operator " << id;
}

TEST(VariationTest, HoistOfATreeWithoutAnInnerNodeOfItsTypeIsACopy) {
  // (lt x x): the root is bool and nothing below it is.
  program_fixture f(1, true);
  auto& program = *f.program;
  random_t random(1);
  const tree_t parent = make_tree(program, {LT, TX, TX});
  // The two leaves have nothing below them and the root has no bool descendant, so there is no
  // pair of nodes to hoist between.
  const tree_t child = hoist_mutation(program.operators(), random, parent);
  EXPECT_EQ(operation_ids(child), operation_ids(parent));
}

TEST(FittingCrossoverTest, ChildrenKeepTheLimits) {
  struct limits {
    std::size_t size;
    std::size_t depth;
  };
  // A limit of 0 means no limit: the cases are size alone, depth alone, and both together.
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
          // Only parents that keep the limits themselves are crossed.
          const bool fit =
              (l.size == 0 || (p1.get_operations().size() <= l.size && p2.get_operations().size() <= l.size)) &&
              (l.depth == 0 || (p1.get_depth(program) <= l.depth && p2.get_depth(program) <= l.depth));
          if (!fit) continue;
          const auto children =
              fitting_crossover(program.operators(), random, {5, false, false}, p1, p2, l.size, l.depth);
          // Finding no pair of points is a valid outcome, so it is skipped here; the count at the
          // end makes sure that enough pairs were really checked.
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
    const auto children = fitting_crossover(program.operators(), random, {5, false, false}, p1, p2, 8, 0);
    // A call may fail to find a fitting pair even though some exist, such as add x x against the
    // four nodes of mul sin x x, which gives children of 8 and 7. Only the error code is fixed.
    if (!children) {
      EXPECT_EQ(children.error(), crossover_t::error_t::NO_VALID_TYPE);
      continue;
    }
    EXPECT_LE(children->child1.get_operations().size(), 8u);
    EXPECT_LE(children->child2.get_operations().size(), 8u);
  }
  // The children share 15 nodes between them, and two trees of at most 6 hold 12, so no choice of
  // points can succeed.
  const auto none = fitting_crossover(program.operators(), random, {5, false, false}, p1, p2, 6, 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), crossover_t::error_t::NO_VALID_TYPE);
  // Both limits are off here, so the refusal comes from the three-node parent and not from a lack
  // of room.
  const auto small =
      fitting_crossover(program.operators(), random, {5, false, false}, make_tree(program, {ADD, X, X}), p2, 0, 0);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), crossover_t::error_t::TREE_TOO_SMALL);
}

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
    if (p1.get_operations().size() > 12 || p2.get_operations().size() > 12) continue;
    // No limits are passed: the strategy has to read 12 and 5 from the program's configuration.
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
    // The engine is set back before each call, so both mutations draw the same numbers. A single
    // extra draw in the mixed one, say to pick a kind when only one has a share, would shift the
    // rest and change the mutant.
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
    // A hoist replaces a subtree by a smaller one inside it, so the number of shrunken children is
    // the number of hoists that took effect.
    shrunk += child.get_operations().size() < parent.get_operations().size() ? 1 : 0;
  }
  // Hoists have 3 of 4 shares, so about 300 of 400 are expected. The standard deviation is about
  // 8.7, which puts both bounds more than four deviations away.
  EXPECT_GT(shrunk, 260);
  EXPECT_LT(shrunk, 340);
}

TEST(MixedMutationTest, RefusesSharesThatMakeNoMutant) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The constructor itself must throw. Shares of -1 and 2 add up to a positive 1, so a check of
  // the sum alone would miss the negative one; NaN compares false with everything, so a plain test
  // for a scale below 0 would let it pass.
  for (const mutation_shares shares : {mutation_shares{.subtree = 0}, mutation_shares{.subtree = -1, .point = 2},
                                       mutation_shares{.point = std::numeric_limits<double>::infinity()},
                                       mutation_shares{.literal_scale = nan}, mutation_shares{.literal_scale = -1}})
    EXPECT_THROW(mixed_mutation_t({}, shares), config_error);
}

}  // namespace
}  // namespace mox::gp
