#include <mox/gp/transformers.h>

#include <algorithm>

#include <mox/gp/stack.h>

namespace mox::gp {
namespace {

bool is_terminal(const operator_table& table, const op_container_t& operation) {
  return table.info(operation.id).argc.is_terminal();
}

// Whether a point other than the root exists when terminals are avoided.
bool has_non_terminal_after_root(const operator_table& table, const std::vector<op_container_t>& operations) {
  return std::any_of(operations.begin() + 1, operations.end(),
                     [&](const op_container_t& operation) { return !is_terminal(table, operation); });
}

// Moves the values of operations[begin, end) from `from` to `to`, walking
// the operations in the given direction; each move reverses their order.
void move_values_backward(const std::vector<op_container_t>& operations, std::size_t begin, std::size_t end,
                          stack_allocator& from, stack_allocator& to) {
  for (std::size_t i = end; i-- > begin;)
    if (operations[i].is_value) from.transfer_bytes(to, operations[i].type_size);
}

void move_values_forward(const std::vector<op_container_t>& operations, std::size_t begin, std::size_t end,
                         stack_allocator& from, stack_allocator& to) {
  for (std::size_t i = begin; i < end; ++i)
    if (operations[i].is_value) from.transfer_bytes(to, operations[i].type_size);
}

// Scratch stacks of the calling thread; every use leaves them empty again.
struct scratch_stacks {
  stack_allocator c1_stack_after_copy;
  stack_allocator c1_stack_for_copy;
  stack_allocator c2_stack_after_copy;
  stack_allocator c2_stack_for_copy;
};

scratch_stacks& scratch() {
  thread_local scratch_stacks stacks;
  return stacks;
}

}  // namespace

std::size_t find_subtree_end(const operator_table& table, const std::vector<op_container_t>& operations,
                             std::size_t start) {
  std::int64_t children_left = 0;
  std::size_t index = start;
  do {
    if (children_left != 0) --children_left;
    children_left += table.info(operations[index].id).argc.argc;
    ++index;
  } while (children_left > 0 && index < operations.size());
  return index;
}

expected<crossover_t::result_t, crossover_t::error_t> subtree_crossover(const operator_table& table, random_t& random,
                                                                        const crossover_t::config_t& config,
                                                                        const tree_t& p1, const tree_t& p2) {
  using error_t = crossover_t::error_t;
  if (p1.get_operations().size() < 5 || p2.get_operations().size() < 5) return unexpected(error_t::TREE_TOO_SMALL);
  if (config.avoid_terminals && (!has_non_terminal_after_root(table, p1.get_operations()) ||
                                 !has_non_terminal_after_root(table, p2.get_operations())))
    return unexpected(error_t::NO_VALID_TYPE);

  crossover_t::result_t result{p1, p2};
  auto& c1 = result.child1.get_operations();
  auto& c2 = result.child2.get_operations();

  std::size_t crossover_point = random.get_index(1, c1.size());
  while (config.avoid_terminals && is_terminal(table, c1[crossover_point]))
    crossover_point = random.get_index(1, c1.size());
  const type_id point_type = table.info(c1[crossover_point].id).return_type;

  // A point of the forward scan: the type matches, and it is not a terminal
  // to be avoided.
  const auto matches = [&](std::size_t point) {
    const auto& info = table.info(c2[point].id);
    return info.return_type == point_type && !(config.avoid_terminals && info.argc.is_terminal());
  };

  std::size_t attempted_point = 0;
  bool found = false;
  for (std::uint16_t counter = 0; counter < config.max_crossover_tries;) {
    attempted_point = random.get_index(1, c2.size());
    const auto& info = table.info(c2[attempted_point].id);
    // Draws on terminals that are to be avoided do not use up a try.
    if (config.avoid_terminals && info.argc.is_terminal()) continue;
    if (info.return_type == point_type) {
      found = true;
      break;
    }
    ++counter;
  }
  if (!found) {
    if (!config.should_crossover_try_forward) return unexpected(error_t::NO_VALID_TYPE);
    std::size_t point = attempted_point + 1;
    while (point < c2.size() && !matches(point)) ++point;
    if (point == c2.size()) return unexpected(error_t::NO_VALID_TYPE);
    attempted_point = point;
  }

  const std::size_t c1_begin = crossover_point;
  const std::size_t c1_end = find_subtree_end(table, c1, c1_begin);
  const std::size_t c2_begin = attempted_point;
  const std::size_t c2_end = find_subtree_end(table, c2, c2_begin);

  const std::vector<op_container_t> c1_operators(c1.begin() + c1_begin, c1.begin() + c1_end);
  const std::vector<op_container_t> c2_operators(c2.begin() + c2_begin, c2.begin() + c2_end);

  // This looks a little strange, but is correct: every temporary stack
  // reverses the values once and taking them back reverses them again, so
  // each value keeps list order in its new tree.
  auto& s = scratch();
  auto& c1_values = result.child1.get_values();
  auto& c2_values = result.child2.get_values();
  move_values_backward(c1, c1_end, c1.size(), c1_values, s.c1_stack_after_copy);
  move_values_backward(c1, c1_begin, c1_end, c1_values, s.c1_stack_for_copy);
  move_values_backward(c2, c2_end, c2.size(), c2_values, s.c2_stack_after_copy);
  move_values_backward(c2, c2_begin, c2_end, c2_values, s.c2_stack_for_copy);
  move_values_forward(c2, c2_begin, c2_end, s.c2_stack_for_copy, c1_values);
  move_values_forward(c1, c1_begin, c1_end, s.c1_stack_for_copy, c2_values);
  move_values_forward(c1, c1_end, c1.size(), s.c1_stack_after_copy, c1_values);
  move_values_forward(c2, c2_end, c2.size(), s.c2_stack_after_copy, c2_values);

  c1.erase(c1.begin() + c1_begin, c1.begin() + c1_end);
  c1.insert(c1.begin() + crossover_point, c2_operators.begin(), c2_operators.end());
  c2.erase(c2.begin() + c2_begin, c2.begin() + c2_end);
  c2.insert(c2.begin() + attempted_point, c1_operators.begin(), c1_operators.end());
  return result;
}

tree_t subtree_mutation(const operator_table& table, random_t& random, const tree_t& p,
                        absl::FunctionRef<tree_t(type_id)> replacement) {
  tree_t c = p;
  auto& ops = c.get_operations();
  auto& vals = c.get_values();

  const std::size_t point = random.get_index(ops.size());
  const type_id type = table.info(ops[point].id).return_type;
  const std::size_t end_p = find_subtree_end(table, ops, point);

  stack_allocator& after_stack = scratch().c1_stack_after_copy;
  move_values_backward(ops, end_p, ops.size(), vals, after_stack);
  for (std::size_t i = end_p; i-- > point;)
    if (ops[i].is_value) vals.pop_bytes(static_cast<std::ptrdiff_t>(ops[i].type_size));
  ops.erase(ops.begin() + point, ops.begin() + end_p);

  tree_t new_tree = replacement(type);
  const auto& new_ops = new_tree.get_operations();
  ops.insert(ops.begin() + point, new_ops.begin(), new_ops.end());

  // The new subtree's values in its own list order: reversed once onto a
  // scratch stack, then reversed back onto the tree.
  stack_allocator& new_values = scratch().c1_stack_for_copy;
  move_values_backward(new_ops, 0, new_ops.size(), new_tree.get_values(), new_values);
  move_values_forward(new_ops, 0, new_ops.size(), new_values, vals);

  move_values_forward(ops, point + new_ops.size(), ops.size(), after_stack, vals);
  return c;
}

}  // namespace mox::gp
