#include <mox/gp/derivatives.h>

#include <atomic>

namespace mox::gp {
namespace {

// The registered tables, newest first. Constant-initialised, so that tables
// registering during static initialisation find it ready in any order.
constinit std::atomic<const derivative_table*> registered{nullptr};

}  // namespace

derivative_table::derivative_table(std::span<const derivative_rule> rules) noexcept
    : rules(rules), next(registered.load(std::memory_order_relaxed)) {
  while (!registered.compare_exchange_weak(next, this, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

const derivative_rule* find_derivative(const void* operation) noexcept {
  for (const derivative_table* table = registered.load(std::memory_order_acquire); table != nullptr;
       table = table->next)
    for (const derivative_rule& rule : table->rules)
      if (rule.operation == operation) return &rule;
  return nullptr;
}

}  // namespace mox::gp
