#ifndef MOX_GP_OPERATOR_TABLE_H
#define MOX_GP_OPERATOR_TABLE_H

// operator_table: what the trees of a run are made of, as one value. It holds
// the operators that an operator_builder registered (their infos, names and
// print functions, by operator id), per return type the terminals and
// non-terminals, the value types that were registered when it was built, and
// the random picks among operators that tree generation makes. Everything
// beneath the program driver (trees, generators, crossover and mutation,
// serialisation, text and exports) reads it and nothing else of a program, so
// that a tree can be read, printed or evaluated with no program at all.

#include <cstddef>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <mox/gp/random.h>
#include <mox/gp/registry.h>
#include <mox/gp/stack.h>
#include <mox/gp/typesystem.h>
#include <mox/std/utility.h>

namespace mox::gp {

class operator_table {
 public:
  // A table without operators or types.
  operator_table() = default;
  // operator_table()
  //
  // Takes over the tables that `operators` holds (operator_builder::build()'s
  // result) and copies the value types registered in `types` now. Trees refer
  // to the table's callables from then on: a table moves without moving them,
  // and is never copied.
  operator_table(const type_provider& types, operator_storage&& operators);

  operator_table(operator_table&&) noexcept = default;
  operator_table& operator=(operator_table&&) noexcept = default;

  // The number of operators, whose ids run from 0.
  [[nodiscard]] std::size_t size() const noexcept { return storage.operators.size(); }
  // The registration of operator `id`, which must exist.
  [[nodiscard]] const operator_info& info(operator_id id) const { return storage.operators[id]; }
  // The callable of operator `id`, as a tree's operation list holds it (by a
  // non-const reference, though calling it changes nothing here).
  [[nodiscard]] detail::callable_t& callable(operator_id id) const {
    return const_cast<detail::callable_t&>(storage.operators[id].function);
  }
  // The display name of operator `id`; empty for an operator without one.
  [[nodiscard]] std::optional<std::string_view> name(operator_id id) const { return storage.names[id]; }
  // The name that trees are printed and written with: "NULL" for an operator
  // without one.
  [[nodiscard]] std::string_view print_name(operator_id id) const { return storage.names[id].value_or("NULL"); }
  // Whether operator `id` computes its value when a tree is generated.
  [[nodiscard]] bool is_static(operator_id id) const { return storage.static_types.contains(id); }
  // Pops one value of operator `id`'s return type from `values` and writes it.
  void print_value(operator_id id, std::ostream& out, stack_allocator& values) const {
    storage.print_funcs[id](out, values);
  }

  // The terminals, respectively non-terminals, that return `t`, in
  // registration order; empty for a type without any.
  [[nodiscard]] std::span<const operator_id> terminals(type_id t) const noexcept;
  [[nodiscard]] std::span<const operator_id> non_terminals(type_id t) const noexcept;

  // select_terminal()
  //
  // A terminal of type `t` drawn from `random`, or a closing non-terminal
  // (select_non_terminal_too_deep) when the type has no terminal.
  [[nodiscard]] operator_id select_terminal(type_id t, random_t& random) const;
  // A non-terminal of type `t` drawn from `random`. Throws config_error,
  // naming the type, when it has none: the operator set cannot build its trees.
  [[nodiscard]] operator_id select_non_terminal(type_id t, random_t& random) const;
  // select_non_terminal_too_deep()
  //
  // A non-terminal of type `t` drawn from `random` among those taking the most
  // arguments of types that have terminals, which close a tree soonest.
  // Throws config_error as select_non_terminal() does.
  [[nodiscard]] operator_id select_non_terminal_too_deep(type_id t, random_t& random) const;

  // The value types registered when the table was built, their ids from 0.
  [[nodiscard]] std::size_t type_count() const noexcept { return types.size(); }
  [[nodiscard]] bool has_type(type_id t) const noexcept { return t < types.size(); }
  // The registration of type `t`, which must be one of them.
  [[nodiscard]] const type& value_type(type_id t) const { return types[t]; }
  // The registration of T among them, or null: matched by the name and size
  // that the registry gave it.
  template <typename T>
  [[nodiscard]] const type* find_type() const {
    // Demangled once: simplify() and others ask for every tree.
    static const std::string name = type_string<T>();
    for (const type& registered : types)
      if (registered.size() == sizeof(T) && registered.name() == name) return &registered;
    return nullptr;
  }

 private:
  // The program's specified queries hand out the tables themselves.
  friend class gp_program;

  operator_storage storage;
  std::vector<type> types;
};

}  // namespace mox::gp

#endif
