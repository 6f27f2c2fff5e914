#ifndef MOX_GP_DERIVATIVES_H
#define MOX_GP_DERIVATIVES_H

// Derivative rules of float operators, for forward-mode differentiation of
// trees (tangents.h). A rule belongs to one operation_t, found by its
// address: the batch entry of a tree node (`func.get().batch.operation`)
// leads to it. A derivative_table makes a set of rules findable; the
// ready-made operators (float_ops.h, sleef_ops.h) register theirs, and a
// client may give its own float operators rules the same way.

#include <cstddef>
#include <span>

namespace mox::gp {

// partials()
//
// For each of the n rows, the partial derivatives of an operator's result
// with respect to each of its float arguments: partials[j][i] = ∂f/∂a_j at
// row i, where arguments[j] is the column of argument j (declaration order,
// the context left out) and result the column of the operator's values.
using partials_t = void (*)(std::size_t n, const float* const* arguments, const float* result, float* const* partials);

struct derivative_rule {
  // The operation_t the rule belongs to (its address).
  const void* operation;
  partials_t partials;
};

// Makes its rules findable by find_derivative() from its construction on.
// Tables are meant to be objects of static storage duration (inline
// variables of a header, so that every program that uses the operators
// registers them); a table and its rules must stay alive to the end of the
// program, and a table is never registered twice.
class derivative_table {
 public:
  explicit derivative_table(std::span<const derivative_rule> rules) noexcept;
  derivative_table(const derivative_table&) = delete;
  derivative_table& operator=(const derivative_table&) = delete;

 private:
  friend const derivative_rule* find_derivative(const void* operation) noexcept;

  std::span<const derivative_rule> rules;
  const derivative_table* next;
};

// The rule registered for the operation_t at `operation`, or null when it
// has none. Safe to call from any thread.
[[nodiscard]] const derivative_rule* find_derivative(const void* operation) noexcept;

}  // namespace mox::gp

#endif
