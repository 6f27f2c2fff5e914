#include <mox/gp/program.h>

#include <mox/gp/generators.h>

#include <string>

namespace mox::gp {
namespace {

// Trees of a type cannot be built without candidates for it: a
// configuration error that is reported with the type's name.
[[noreturn]] void abort_without_candidates(gp_program& program, type_id t, const char* kind) {
  const std::string what = "Type '" + std::string(program.get_typesystem().get_type(t).name()) + "' (id " +
                           std::to_string(t) + ") has no " + kind + " operator to build a tree with";
  MOX_ABORT(what.c_str());
}

}  // namespace

// Constant-initialised, so that a client's own globals may refer to it.
constinit grow_generator_t grow_generator;

operator_id gp_program::select_terminal(type_id t) {
  auto& terminals = storage.terminals[t];
  if (terminals.empty()) return select_non_terminal_too_deep(t);
  return get_random().select(terminals);
}

operator_id gp_program::select_non_terminal(type_id t) {
  auto& non_terminals = storage.non_terminals[t];
  if (non_terminals.empty()) abort_without_candidates(*this, t, "non-terminal");
  return get_random().select(non_terminals);
}

operator_id gp_program::select_non_terminal_too_deep(type_id t) {
  auto& closing = storage.operators_ordered_terminals[t];
  if (closing.empty()) abort_without_candidates(*this, t, "terminal or non-terminal");
  return get_random().select(closing).first;
}

}  // namespace mox::gp
