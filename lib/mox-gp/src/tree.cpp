#include <mox/gp/tree.h>

#include "per_depth.h"

#include <mox/std/assert.h>
#include <mox/std/logging.h>

namespace mox::gp {

detail::callable_t empty_callable = [](void*, stack_allocator&, stack_allocator&) {
  MOX_ABORT("This should never be called!");
};

// The list is run from its end, so that every subtree is evaluated before
// the node above it: a node's first argument (last in the list) ends deepest
// on the stack. Operators read their arguments from the same stack they push
// their result onto; literals are copied from the tree's own stack, top first.
[[gnu::always_inline]] inline void tree_t::evaluate_onto(void* context, stack_allocator& stack) const {
  stack_allocator::top_reader literals(values);
  for (auto operation = operations.rbegin(); operation != operations.rend(); ++operation) {
    if (operation->is_value)
      stack.push_bytes(literals.next(operation->type_size), operation->type_size);
    else
      operation->func.get()(context, stack, stack);
  }
}

const std::byte* tree_t::evaluate_result(void* context, std::size_t type_size) const {
  // An empty tree leaves no value: fail as a stack that never held one.
  if (operations.empty()) return stack_allocator().pop_slot(type_size);
  const detail::per_depth_scope<stack_allocator> scope;
  scope.value.clear();
  evaluate_onto(context, scope.value);
  return scope.value.pop_slot(type_size);
}

evaluation_context tree_t::evaluate(void* context) const {
  evaluation_context results;
  evaluate_onto(context, results.values);
  return results;
}

void tree_t::print(const operator_table& table, std::ostream& out, bool print_literals, bool pretty_print,
                   bool include_types) const {
  std::vector<std::size_t> arguments_left;
  std::size_t indent = 0;

  // The literals with the first literal of the list on top.
  stack_allocator reversed;
  if (print_literals) {
    stack_allocator copy(values);
    for (auto operation = operations.rbegin(); operation != operations.rend(); ++operation)
      if (operation->is_value) copy.transfer_bytes(reversed, operation->type_size);
  }

  // Closes every node whose children are complete; false when the list ended
  // inside a node.
  const auto close = [&](bool at_end) {
    while (!arguments_left.empty()) {
      const std::size_t left = arguments_left.back();
      arguments_left.pop_back();
      if (left > 0) {
        if (at_end) return false;
        if (!pretty_print) out << ' ';
        arguments_left.push_back(left - 1);
        return true;
      }
      --indent;
      create_indent(out, indent, pretty_print) << ')' << end_indent(pretty_print);
    }
    return true;
  };

  for (const auto& operation : operations) {
    const auto& info = table.info(operation.id);
    const std::string_view name = table.print_name(operation.id);
    const std::string return_type = get_return_type(table, info.return_type, include_types);
    create_indent(out, indent, pretty_print);
    if (!info.argc.is_terminal()) {
      out << '(';
      ++indent;
      arguments_left.push_back(info.argc.argc);
      out << name;
    } else if (print_literals && table.is_static(operation.id)) {
      table.print_value(operation.id, out, reversed);
    } else {
      out << name;
    }
    out << return_type << end_indent(pretty_print);
    close(false);
  }
  if (!close(true)) MOX_ERROR("Failed to print tree correctly!");
  out << '\n';
}

std::size_t tree_t::get_depth(const operator_table& table) const {
  // Depths of the subtrees met so far, the latest on top, as in evaluation;
  // kept per thread, since the size and depth limits ask for every child's.
  thread_local std::vector<std::size_t> depths;
  depths.clear();
  std::size_t depth = 0;
  for (auto operation = operations.rbegin(); operation != operations.rend(); ++operation) {
    std::size_t local_depth = 0;
    if (!operation->is_value) {
      const std::size_t children = table.info(operation->id).argc.argc;
      for (std::size_t i = 0; i < children && !depths.empty(); ++i) {
        local_depth = std::max(local_depth, depths.back());
        depths.pop_back();
      }
    }
    depths.push_back(local_depth + 1);
    depth = std::max(depth, local_depth + 1);
  }
  return depth;
}

std::ostream& create_indent(std::ostream& out, std::size_t amount, bool pretty_print) {
  if (pretty_print)
    for (std::size_t i = 0; i < amount; ++i) out << '\t';
  return out;
}

std::string_view end_indent(bool pretty_print) { return pretty_print ? "\n" : ""; }

std::string get_return_type(const operator_table& table, type_id id, bool use_returns) {
  if (!use_returns) return {};
  return "(" + std::string(table.has_type(id) ? table.value_type(id).name() : "") + ")";
}

}  // namespace mox::gp
