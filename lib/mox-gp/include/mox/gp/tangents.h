#ifndef MOX_GP_TANGENTS_H
#define MOX_GP_TANGENTS_H

// Forward-mode (dual-number) evaluation of a tree over many cases: its
// result for every case together with the result's derivatives with respect
// to each of its float literals (literals.h). Like the batch path it runs
// one node at a time over columns of cases; each node carries its values and
// their tangents, and a node's tangents follow from its arguments' through
// its operator's derivative rule (derivatives.h).

#include <cstddef>
#include <span>
#include <typeinfo>

#include <mox/gp/batch.h>
#include <mox/gp/column_table.h>
#include <mox/gp/fwdecl.h>
#include <mox/gp/literals.h>
#include <mox/gp/tree.h>
#include <mox/std/assert.h>

namespace mox::gp {

// differentiable()
//
// Whether evaluate_tangents can differentiate `tree`: it is not empty, its
// root returns float, every operator is pure, and every node whose value
// depends on a float literal returns float and has a derivative rule. Nodes
// that depend on no float literal (the context, other literals, whole
// subtrees of them) need none.
[[nodiscard]] bool differentiable(const tree_t& tree);

namespace detail {

// evaluate_tangents() over `cases`.
bool evaluate_tangent_columns(const tree_t& tree, const batch_cases& cases, float* results, float* tangents);

}  // namespace detail

// evaluate_tangents()
//
// When differentiable(tree): writes the tree's result for every context to
// the result of the same index, with the bits of evaluate_batch, and the
// derivative of result i with respect to float literal k (list order) to
// tangents[k * contexts.size() + i]; returns true. Otherwise returns false
// and writes nothing. `results` must have one element per context and
// `tangents` one per context and float literal, or an assertion fails. An
// operator whose derivative is infinite or not a number at a case makes the
// tangents that pass through it so there. Allocates nothing once the calling
// thread has evaluated a tree as large.
template <typename Context>
bool evaluate_tangents(const tree_t& tree, std::span<const Context> contexts, std::span<float> results,
                       std::span<float> tangents) {
  MOX_ASSERT(contexts.size() == results.size() && "evaluate_tangents needs one result for every context!");
  MOX_ASSERT(tangents.size() == contexts.size() * float_literal_count(tree) &&
             "evaluate_tangents needs one tangent for every context and float literal!");
  return detail::evaluate_tangent_columns(tree, {contexts.data(), sizeof(Context), typeid(Context), contexts.size()},
                                          results.data(), tangents.data());
}

// evaluate_tangents() on columns
//
// The same for the cases of `table`, read as evaluate_batch reads them
// (column_table.h); tangents[k * table.rows() + i] for row i.
template <typename Context>
bool evaluate_tangents(const tree_t& tree, const column_table<Context>& table, std::span<float> results,
                       std::span<float> tangents) {
  MOX_ASSERT(table.rows() == results.size() && "evaluate_tangents needs one result for every row of the table!");
  MOX_ASSERT(tangents.size() == table.rows() * float_literal_count(tree) &&
             "evaluate_tangents needs one tangent for every row of the table and float literal!");
  return detail::evaluate_tangent_columns(tree, detail::batch_cases::of(table), results.data(), tangents.data());
}

}  // namespace mox::gp

#endif
