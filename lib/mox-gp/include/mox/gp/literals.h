#ifndef MOX_GP_LITERALS_H
#define MOX_GP_LITERALS_H

// Access to the float literals of a tree: the literal nodes whose operator
// returns float, counted in list order (the order of tree_t's operation
// list). Their values live in the tree's value stack; these functions read
// and replace them there, leaving every other literal's bytes as they are.

#include <cstddef>
#include <span>

#include <mox/gp/fwdecl.h>
#include <mox/gp/tree.h>

namespace mox::gp {

// Whether operation `op` of a tree is a float literal.
[[nodiscard]] bool is_float_literal(const op_container_t& op) noexcept;

// The number of float literals of `tree`.
[[nodiscard]] std::size_t float_literal_count(const tree_t& tree) noexcept;

// read_float_literals()
//
// Writes the values of the float literals of `tree`, in list order, to
// `values`, whose size must be float_literal_count(tree).
void read_float_literals(const tree_t& tree, std::span<float> values);

// write_float_literals()
//
// Replaces the values of the float literals of `tree`, in list order, with
// `values`, whose size must be float_literal_count(tree). The operations
// and the other literals stay as they are. Allocates nothing once the
// calling thread has rewritten a tree of as many literal bytes.
void write_float_literals(tree_t& tree, std::span<const float> values);

}  // namespace mox::gp

#endif
