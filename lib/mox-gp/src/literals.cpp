#include <mox/gp/literals.h>

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <vector>

#include <mox/std/assert.h>

namespace mox::gp {
namespace {

// Calls f(op, slot) for every literal of `tree`, from the last in list order
// to the first: the order in which the value stack holds them, top first.
template <typename F>
void each_literal_from_top(const tree_t& tree, F&& f) {
  stack_allocator::top_reader reader(tree.get_values());
  const auto& operations = tree.get_operations();
  for (auto op = operations.rbegin(); op != operations.rend(); ++op)
    if (op->is_value) f(*op, reader.next(op->type_size));
}

}  // namespace

bool is_float_literal(const op_container_t& op) noexcept {
  const auto* type = op.func.get().batch.result_type;
  return op.is_value && op.type_size == sizeof(float) && type != nullptr && *type == typeid(float);
}

std::size_t float_literal_count(const tree_t& tree) noexcept {
  const auto& operations = tree.get_operations();
  return static_cast<std::size_t>(std::count_if(operations.begin(), operations.end(), is_float_literal));
}

void read_float_literals(const tree_t& tree, std::span<float> values) {
  MOX_ASSERT(values.size() == float_literal_count(tree) && "read_float_literals needs one value per float literal!");
  std::size_t next = values.size();
  each_literal_from_top(tree, [&](const op_container_t& op, const std::byte* slot) {
    if (is_float_literal(op)) std::memcpy(&values[--next], slot, sizeof(float));
  });
}

void write_float_literals(tree_t& tree, std::span<const float> values) {
  MOX_ASSERT(values.size() == float_literal_count(tree) && "write_float_literals needs one value per float literal!");
  // Every literal's slot, top first, with the float ones replaced; then the
  // stack is rebuilt from the bottom, the first literal of the list.
  thread_local std::vector<std::byte> slots;
  thread_local std::vector<std::size_t> sizes;
  slots.clear();
  sizes.clear();
  std::size_t next = values.size();
  each_literal_from_top(tree, [&](const op_container_t& op, const std::byte* slot) {
    const std::size_t size = stack_allocator::aligned_size(op.type_size);
    const std::size_t offset = slots.size();
    slots.insert(slots.end(), slot, slot + size);
    if (is_float_literal(op)) std::memcpy(slots.data() + offset, &values[--next], sizeof(float));
    sizes.push_back(op.type_size);
  });
  stack_allocator& stack = tree.get_values();
  stack.clear();
  std::size_t end = slots.size();
  for (auto size = sizes.rbegin(); size != sizes.rend(); ++size) {
    end -= stack_allocator::aligned_size(*size);
    stack.push_bytes(slots.data() + end, *size);
  }
}

}  // namespace mox::gp
