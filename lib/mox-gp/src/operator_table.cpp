#include <mox/gp/operator_table.h>

#include <algorithm>
#include <string>

#include <mox/gp/config.h>

namespace mox::gp {
namespace {

// The slot of `t` in a per-type table, or nothing past its end.
template <typename T>
const T* slot(const expanding_buffer<T>& table, type_id t) noexcept {
  return t < table.size() ? table.data() + t : nullptr;
}

}  // namespace

operator_table::operator_table(const type_provider& registered, operator_storage&& operators)
    : storage(std::move(operators)) {
  for (type_id t = 0; const type* found = registered.find_type(t); t = t + 1) types.push_back(*found);
  // A per-type table grows when it is indexed past its end, as for the
  // terminals of a type without any: with a slot for every type of the
  // operators now, the program's specified queries only read, and threads
  // creating at once may make them.
  std::size_t last_type = types.empty() ? 0 : types.size() - 1;
  for (const auto& info : storage.operators) {
    last_type = std::max<std::size_t>(last_type, info.return_type);
    for (const type_id t : info.argument_types) last_type = std::max<std::size_t>(last_type, t);
  }
  (void)storage.terminals[last_type];
  (void)storage.non_terminals[last_type];
  (void)storage.operators_ordered_terminals[last_type];
}

std::span<const operator_id> operator_table::terminals(type_id t) const noexcept {
  const auto* found = slot(storage.terminals, t);
  return found ? std::span<const operator_id>(*found) : std::span<const operator_id>();
}

std::span<const operator_id> operator_table::non_terminals(type_id t) const noexcept {
  const auto* found = slot(storage.non_terminals, t);
  return found ? std::span<const operator_id>(*found) : std::span<const operator_id>();
}

namespace {

// An operator set that cannot build the trees of a type.
[[noreturn]] void refuse_without_candidates(const operator_table& table, type_id t, const char* kind) {
  const std::string type_name = table.has_type(t) ? std::string(table.value_type(t).name()) : "unregistered";
  throw config_error("Type '" + type_name + "' (id " + std::to_string(t) + ") has no " + kind +
                     " operator to build a tree with");
}

}  // namespace

operator_id operator_table::select_terminal(type_id t, random_t& random) const {
  const auto candidates = terminals(t);
  if (candidates.empty()) return select_non_terminal_too_deep(t, random);
  return random.select(candidates);
}

operator_id operator_table::select_non_terminal(type_id t, random_t& random) const {
  const auto candidates = non_terminals(t);
  if (candidates.empty()) refuse_without_candidates(*this, t, "non-terminal");
  return random.select(candidates);
}

operator_id operator_table::select_non_terminal_too_deep(type_id t, random_t& random) const {
  const auto* closing = slot(storage.operators_ordered_terminals, t);
  if (closing == nullptr || closing->empty()) refuse_without_candidates(*this, t, "terminal or non-terminal");
  return random.select(*closing).first;
}

}  // namespace mox::gp
