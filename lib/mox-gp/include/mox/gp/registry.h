#ifndef MOX_GP_REGISTRY_H
#define MOX_GP_REGISTRY_H

// The operator registry: operator_builder turns typed operations into uniform
// callables and sorts them by return type into the tables of an
// operator_storage, which a gp_program then answers its queries from.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <mox/gp/batch.h>
#include <mox/gp/operations.h>
#include <mox/gp/stack.h>
#include <mox/gp/typesystem.h>
#include <mox/std/assert.h>
#include <mox/std/hashmap.h>
#include <mox/std/memory.h>

namespace mox::gp {

struct argc_t {
  // Arguments read from the value stack: all but the context.
  std::uint32_t argc = 0;
  // All declared arguments, the context included.
  std::uint32_t argc_context = 0;

  // True for operators without child subtrees.
  [[nodiscard]] bool is_terminal() const noexcept { return argc == 0; }
};

struct operator_info {
  // Types of the stack arguments in declaration order; the context is left out.
  std::vector<type_id> argument_types;
  type_id return_type;
  argc_t argc;
  detail::callable_t function;
};

// The finished operator tables, indexed by type id or operator id.
struct operator_storage {
  // Per return type, terminals and non-terminals in registration order.
  expanding_buffer<std::vector<operator_id>> terminals;
  expanding_buffer<std::vector<operator_id>> non_terminals;
  // Per return type, the non-terminals taking the most arguments of types
  // that have terminals, with that count: they close trees of types without
  // terminals.
  expanding_buffer<std::vector<std::pair<operator_id, std::size_t>>> operators_ordered_terminals;
  // Operators whose value is computed when a tree is generated (literals).
  hashset_t<operator_id> static_types;
  std::vector<operator_info> operators;
  // Pop one value of the operator's return type and write it to the stream.
  std::vector<std::function<void(std::ostream&, stack_allocator&)>> print_funcs;
  std::vector<std::optional<std::string_view>> names;

  operator_storage() = default;
  operator_storage(operator_storage&&) noexcept = default;
  operator_storage& operator=(operator_storage&&) noexcept = default;
};

// Registers typed operations and builds the tables. `Context` is the client's
// evaluation context, the one argument type not read from a value stack; an
// operator takes it as its first argument or not at all.
template <typename Context>
class operator_builder {
 public:
  explicit operator_builder(type_provider& system) : system(system) {}

  // add_operator()
  //
  // Registers `op` under the next operator id; a static operator's value is
  // computed once when a tree is generated. An operator with side effects is
  // registered as purity::IMPURE, so that trees holding it are evaluated case
  // by case (batch.h). `op` must outlive every program built from these
  // tables. Its argument and result types must be registered: otherwise
  // std::out_of_range names the operator and the type, and nothing is
  // registered. A context argument anywhere but first, or more than one,
  // does not compile.
  template <typename Func, typename Return, typename... Args>
  operator_builder& add_operator(const operation_t<Func, Return(Args...)>& op, bool is_static = false,
                                 purity effects = purity::PURE) {
    constexpr std::uint32_t contexts = (0u + ... + (is_context<Args>() ? 1u : 0u));
    static_assert(contexts <= 1, "Cannot pass multiple context as arguments!");
    static_assert(contexts == 0 || is_context<typename detail::first_type<Args...>::type>(),
                  "The context must be the operator's first argument: it is the only place it is passed in");

    const type_id return_type_id = registered_type<Return>(op);
    const operator_id id = storage.operators.size();

    operator_info info;
    (add_non_context_argument<Args>(info.argument_types, op), ...);
    info.argc.argc_context = sizeof...(Args);
    info.argc.argc = sizeof...(Args) - contexts;
    info.return_type = return_type_id;

    if (info.argc.argc == 0)
      storage.terminals[return_type_id].push_back(id);
    else
      storage.non_terminals[return_type_id].push_back(id);

    info.function = op.template make_callable<Context>();
    info.function.batch.pure = effects == purity::PURE;
    storage.operators.push_back(std::move(info));
    storage.print_funcs.emplace_back(
        [](std::ostream& out, stack_allocator& stack) { print_value(out, stack.pop<Return>()); });
    storage.names.push_back(op.get_name());
    if (is_static) storage.static_types.insert(id);
    return *this;
  }

  // build()
  //
  // Completes the tables and hands them over; the builder must not be used
  // afterwards. Aborts, naming the type, when a return type's non-terminals
  // cannot close a tree.
  [[nodiscard]] operator_storage build() {
    hashset_t<type_id> has_terminals;
    for (std::size_t t = 0; t < storage.terminals.size(); ++t)
      if (!storage.terminals[t].empty()) has_terminals.insert(t);

    for (std::size_t return_type = 0; return_type < storage.non_terminals.size(); ++return_type) {
      const auto& candidates = storage.non_terminals[return_type];
      if (candidates.empty()) continue;

      std::vector<std::pair<operator_id, std::size_t>> ordered_terminals;
      for (const operator_id op : candidates) {
        const auto& types = storage.operators[op].argument_types;
        ordered_terminals.emplace_back(
            op, std::count_if(types.begin(), types.end(), [&](type_id t) { return has_terminals.contains(t); }));
      }

      bool found_terminal_inputs = false;
      bool matches_argc = false;
      for (const auto& [op, count] : ordered_terminals) {
        found_terminal_inputs |= count != 0;
        matches_argc |= count == storage.operators[op].argc.argc;
        if (found_terminal_inputs && matches_argc) break;
      }
      if (!found_terminal_inputs)
        abort_for_type("Failed to find function with terminal arguments for return type ", return_type);
      if (!matches_argc)
        abort_for_type(
            "Failed to find a function which purely translates types (that is all input types are terminals) for "
            "return type ",
            return_type);

      std::stable_sort(ordered_terminals.begin(), ordered_terminals.end(),
                       [](const auto& a, const auto& b) { return a.second > b.second; });
      const std::size_t most = ordered_terminals.front().second;
      const auto run_end = std::find_if(ordered_terminals.begin(), ordered_terminals.end(),
                                        [most](const auto& pair) { return pair.second != most; });
      ordered_terminals.erase(run_end, ordered_terminals.end());
      storage.operators_ordered_terminals[return_type] = std::move(ordered_terminals);
    }
    return std::move(storage);
  }

 private:
  // A value with the stream's own formatting; one of a type that streams
  // cannot write, as its bytes in hex: <2a000000>.
  template <typename T>
  static void print_value(std::ostream& out, const T& value) {
    if constexpr (requires { out << value; }) {
      out << value;
    } else {
      static constexpr char DIGITS[] = "0123456789abcdef";
      unsigned char bytes[sizeof(T)];
      std::memcpy(bytes, &value, sizeof(T));
      out << '<';
      for (const unsigned char byte : bytes) out << DIGITS[byte >> 4] << DIGITS[byte & 15];
      out << '>';
    }
  }

  template <typename T>
  [[nodiscard]] static constexpr bool is_context() {
    return std::is_same_v<std::remove_cvref_t<T>, Context>;
  }

  // The id of T, or std::out_of_range naming `op` and T.
  template <typename T, typename Op>
  [[nodiscard]] type_id registered_type(const Op& op) const {
    if (const type* t = system.template find_type<std::remove_cvref_t<T>>()) return t->id();
    throw std::out_of_range("Operator '" + std::string(op.get_name().value_or("NULL")) + "' uses the type '" +
                            type_string<std::remove_cvref_t<T>>() + "', which is not registered");
  }

  template <typename T, typename Op>
  void add_non_context_argument(std::vector<type_id>& types, const Op& op) const {
    if constexpr (!is_context<T>()) types.push_back(registered_type<T>(op));
  }

  // Aborts with `what`, the type id and the type's name.
  [[noreturn]] void abort_for_type(const char* what, std::size_t t) {
    const std::string message =
        what + std::to_string(t) + " ('" + std::string(system.get_type(type_id(t)).name()) + "')";
    MOX_ABORT(message.c_str());
  }

  type_provider& system;
  operator_storage storage;
};

}  // namespace mox::gp

#endif
