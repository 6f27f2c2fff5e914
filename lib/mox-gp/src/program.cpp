#include <mox/gp/program.h>

namespace mox::gp {

operator_id gp_program::select_terminal(type_id t) {
  auto& terminals = storage.terminals[t];
  if (terminals.empty()) return select_non_terminal_too_deep(t);
  return get_random().select(terminals);
}

operator_id gp_program::select_non_terminal(type_id t) { return get_random().select(storage.non_terminals[t]); }

operator_id gp_program::select_non_terminal_too_deep(type_id t) {
  return get_random().select(storage.operators_ordered_terminals[t]).first;
}

}  // namespace mox::gp
