#ifndef MOX_TESTS_GP_TREE_CHECKS_H
#define MOX_TESTS_GP_TREE_CHECKS_H

// Checks of the flat tree layout shared by the generator and variation tests.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mox/gp/program.h>
#include <mox/gp/tree.h>

namespace mox::gp::examples {

// Each operator is followed by exactly its child subtrees, last argument
// first, every child returns the type its parent expects, and the value
// stack holds one slot per value operation.
inline testing::AssertionResult well_formed(gp_program& program, const tree_t& tree) {
  const auto& operations = tree.get_operations();
  if (operations.empty()) return testing::AssertionFailure() << "empty tree";
  std::vector<type_id> expected{program.get_operator_info(operations[0].id).return_type};
  std::size_t value_bytes = 0;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const auto& operation = operations[i];
    const auto& info = program.get_operator_info(operation.id);
    if (expected.empty()) return testing::AssertionFailure() << "operation " << i << " is past the root's subtree";
    if (info.return_type != expected.back())
      return testing::AssertionFailure() << "operation " << i << " returns type " << info.return_type << ", expected "
                                         << expected.back();
    expected.pop_back();
    for (const type_id argument : info.argument_types) expected.push_back(argument);
    if (operation.is_value != program.is_static(operation.id))
      return testing::AssertionFailure() << "operation " << i << " has the wrong value flag";
    if (operation.type_size != program.get_typesystem().get_type(info.return_type).size())
      return testing::AssertionFailure() << "operation " << i << " has the wrong type size";
    if (&operation.func.get() != &info.function)
      return testing::AssertionFailure() << "operation " << i << " does not call its operator";
    if (operation.is_value) value_bytes += stack_allocator::aligned_size(operation.type_size);
  }
  if (!expected.empty()) return testing::AssertionFailure() << expected.size() << " children missing";
  const auto held = tree.get_values().size().total_used_bytes;
  if (held != value_bytes)
    return testing::AssertionFailure() << "value stack holds " << held << " bytes for " << value_bytes;
  return testing::AssertionSuccess();
}

// The bytes of every literal (its type's size, zero-padded), in list order.
inline std::vector<std::uint64_t> literal_slots(const tree_t& tree) {
  std::vector<std::uint64_t> slots;
  stack_allocator::top_reader reader(tree.get_values());
  const auto& operations = tree.get_operations();
  for (auto operation = operations.rbegin(); operation != operations.rend(); ++operation) {
    if (!operation->is_value) continue;
    std::uint64_t slot = 0;
    std::memcpy(&slot, reader.next(operation->type_size), operation->type_size);
    slots.push_back(slot);
  }
  return {slots.rbegin(), slots.rend()};
}

inline std::vector<unsigned long> operation_ids(const tree_t& tree) {
  std::vector<unsigned long> ids;
  for (const auto& operation : tree.get_operations()) ids.push_back(operation.id);
  return ids;
}

// Depth of every leaf, in list order (the root is at depth 1).
inline std::vector<std::size_t> leaf_depths(gp_program& program, const tree_t& tree) {
  std::vector<std::size_t> pending{1};
  std::vector<std::size_t> leaves;
  for (const auto& operation : tree.get_operations()) {
    const std::size_t depth = pending.back();
    pending.pop_back();
    const auto argc = program.get_operator_info(operation.id).argc.argc;
    if (argc == 0) leaves.push_back(depth);
    for (std::uint32_t i = 0; i < argc; ++i) pending.push_back(depth + 1);
  }
  return leaves;
}

// The tree made of operations [begin, end) of `tree` and their literals.
inline tree_t subtree(const tree_t& tree, std::size_t begin, std::size_t end) {
  tree_t part;
  const auto& operations = tree.get_operations();
  std::size_t literal = 0;
  const auto slots = literal_slots(tree);
  for (std::size_t i = 0; i < operations.size(); ++i) {
    if (i >= begin && i < end) {
      part.get_operations().push_back(operations[i]);
      if (operations[i].is_value) {
        std::byte bytes[8];
        std::memcpy(bytes, &slots[literal], sizeof(bytes));
        part.get_values().push_bytes(bytes, operations[i].type_size);
      }
    }
    if (operations[i].is_value) ++literal;
  }
  return part;
}

}  // namespace mox::gp::examples

#endif
