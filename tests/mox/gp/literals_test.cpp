/*
 * Checks counting, reading and overwriting the float literals of a tree. Literal values lie on the
 * tree's value stack, apart from its list of operations, so a write must find the float slots
 * among those of other types and leave the rest alone. The first tests build a small mixed tree
 * and compare raw slots, operation ids and values read back; the last does a write and a read on a
 * stack of several blocks.
 */
#include <mox/gp/literals.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <mox/gp/program.h>

#include "example_ops.h"
#include "tree_checks.h"

namespace mox::gp::literals_test {
namespace {

using namespace examples;  // NOLINT: operator ids read best unqualified here

// The upper four bytes stay zero, so the result can be compared with a whole entry of
// literal_slots bit for bit.
std::uint64_t float_slot(float value) {
  std::uint64_t slot = 0;
  std::memcpy(&slot, &value, sizeof(float));
  return slot;
}

// ifte(b0, f0 + x, ifte(b1, f1, f2)): float literals between bool ones, so
// that every float literal has a neighbour of another type in the stack.
enum mixed_id : unsigned long { M_ADD, M_IFTE, M_FLIT, M_BLIT, M_X };

// Ids follow the order of the add_operator calls, so this order must stay that of mixed_id.
operator_storage mixed_operators(type_provider& types) {
  operator_builder<context> builder(types);
  builder.add_operator(float_ops::add).add_operator(if_else);
  builder.add_operator(flit, true).add_operator(blit, true).add_operator(tx);
  return builder.build();
}

// The list is in prefix order with the last argument first: the inner ifte(true, -1, 2.5) comes
// before 7 + x, and the outer condition, false, ends it. The literal slots thus run 2.5, -1, true,
// 7, false, with the floats at 0, 1 and 3.
tree_t mixed_tree(gp_program& program) {
  return make_tree(program, {M_IFTE, M_IFTE, M_FLIT, M_FLIT, M_BLIT, M_ADD, M_X, M_FLIT, M_BLIT}, 2.5f, -1.0f, true,
                   7.0f, false);
}

TEST(float_literals, are_read_in_list_order_past_literals_of_other_types) {
  program_fixture fixture(3, &mixed_operators);
  const tree_t tree = mixed_tree(*fixture.program);
  ASSERT_EQ(float_literal_count(tree), 3u);
  std::vector<float> values(3);
  read_float_literals(tree, values);
  EXPECT_EQ(values, (std::vector<float>{2.5f, -1.0f, 7.0f}));
}

TEST(float_literals, are_written_alone_leaving_operations_and_other_literals) {
  program_fixture fixture(3, &mixed_operators);
  gp_program& program = *fixture.program;
  tree_t tree = mixed_tree(program);
  const auto ids = operation_ids(tree);
  auto expected = literal_slots(tree);
  const std::vector<float> values{0.125f, -3e7f, 1e-30f};
  write_float_literals(tree, values);
  expected[0] = float_slot(values[0]);
  expected[1] = float_slot(values[1]);
  // Slot 2 holds a bool, so the third float belongs in slot 3.
  expected[3] = float_slot(values[2]);
  EXPECT_EQ(literal_slots(tree), expected);
  EXPECT_EQ(operation_ids(tree), ids);
  EXPECT_TRUE(well_formed(program, tree));
  std::vector<float> read(3);
  read_float_literals(tree, read);
  EXPECT_EQ(read, values);

  // The same again, so that the rebuilt stack is rebuilt once more.
  write_float_literals(tree, values);
  EXPECT_EQ(literal_slots(tree), expected);
}

TEST(float_literals, of_a_tree_without_any_are_none) {
  program_fixture fixture(3, &mixed_operators);
  tree_t tree = make_tree(*fixture.program, {M_IFTE, M_X, M_X, M_BLIT}, true);
  const auto slots = literal_slots(tree);
  EXPECT_EQ(float_literal_count(tree), 0u);
  // With no float literal in the tree, an empty list of values is the matching input.
  write_float_literals(tree, {});
  EXPECT_EQ(literal_slots(tree), slots);
}

// A tree with more literal bytes than one block of its value stack holds:
// add(add(...add(lit, lit)..., lit), lit).
TEST(float_literals, are_written_across_the_blocks_of_a_large_stack) {
  program_fixture fixture(3, &float_ops_operators);
  gp_program& program = *fixture.program;
  // At 508 float slots to a block, the count the registry tests use, 1200 literals spread over
  // three blocks.
  constexpr std::size_t LITERALS = 1200;
  const tree_t sum = make_tree(program, {F_ADD, F_LIT, F_LIT}, 0.0f, 0.0f);
  tree_t tree;
  auto& operations = tree.get_operations();
  // Joining n literals takes n - 1 additions, and in prefix order all 1199 of them come before the
  // first literal.
  operations.assign(LITERALS - 1, sum.get_operations()[0]);
  operations.insert(operations.end(), LITERALS, sum.get_operations()[1]);
  std::vector<float> values;
  for (std::size_t i = 0; i < LITERALS; ++i) {
    tree.get_values().push(static_cast<float>(i));
    // From the second literal on, the new value differs in sign from the pushed one, so a slot
    // that was passed over shows up.
    values.push_back(-static_cast<float>(i));
  }
  ASSERT_GT(tree.get_values().size().blocks, 1u);
  ASSERT_TRUE(well_formed(program, tree));
  write_float_literals(tree, values);
  std::vector<float> read(LITERALS);
  read_float_literals(tree, read);
  EXPECT_EQ(read, values);
  EXPECT_TRUE(well_formed(program, tree));
}

}  // namespace
}  // namespace mox::gp::literals_test
