#ifndef MOX_GP_VARIATION_H
#define MOX_GP_VARIATION_H

// Variation beyond subtree crossover and subtree mutation: small edits of one
// parent (point mutation, insertion, hoist, literal perturbation), a crossover
// that draws its second point among those at which both children keep the
// size and depth limits, and the strategy classes that a configuration takes
// (mixed_mutation_t draws one edit per mutant by its share; fitting_crossover_t
// reads the program's limits). Every edit keeps each node's type, so a child
// is a whole tree of its parent's root type; the parent is not changed.
// Nothing here is used unless a configuration asks for it.

#include <cstddef>

#include <mox/gp/fwdecl.h>
#include <mox/gp/operator_table.h>
#include <mox/gp/random.h>
#include <mox/gp/transformers.h>
#include <mox/gp/tree.h>
#include <mox/std/expected.h>

namespace mox::gp {

// point_mutation()
//
// A copy of `p` (not empty) with one node, drawn uniformly, replaced by
// another operator of the same signature drawn from `random`: a non-terminal
// by one with the same return and argument types (its subtrees stay), a
// terminal by a terminal of its type (a literal with a value drawn as tree
// generation draws it). A node whose operator is the only one of its
// signature is left as it is.
[[nodiscard]] tree_t point_mutation(const operator_table& table, random_t& random, const tree_t& p);

// insertion_mutation()
//
// A copy of `p` (not empty) in which the subtree at a node drawn uniformly
// becomes one argument of a new node: a non-terminal of the subtree's return
// type that takes an argument of that type, drawn from `random`, whose other
// arguments are new terminals. A copy of `p` when no operator takes an
// argument of the drawn node's type.
[[nodiscard]] tree_t insertion_mutation(const operator_table& table, random_t& random, const tree_t& p);

// hoist_mutation()
//
// A copy of `p` (not empty) in which the subtree at a node drawn uniformly
// among those with a descendant of their own return type (the root too) is
// replaced by one such descendant, drawn uniformly: a smaller tree. A copy of
// `p` when no node has one.
[[nodiscard]] tree_t hoist_mutation(const operator_table& table, random_t& random, const tree_t& p);

// perturb_literals()
//
// A copy of `p` in which every float literal v becomes
// v + scale * max(|v|, 1) * g, each g drawn uniformly from [-1, 1] by `random`;
// the operations and any other literal stay. A copy of `p` when it has no
// float literal.
[[nodiscard]] tree_t perturb_literals(random_t& random, const tree_t& p, float scale);

// fitting_crossover()
//
// subtree_crossover() whose second point, for a first point drawn in p1
// (never the root, and not a terminal when config.avoid_terminals), is drawn
// uniformly among the points of p2 of the same return type at which child 1
// keeps at most `max_size` nodes and child 2 as well, and where the swapped
// subtrees reach no deeper than `max_depth` levels in either child (0: no
// limit). Up to config.max_crossover_tries first points are drawn; then
// NO_VALID_TYPE. TREE_TOO_SMALL as subtree_crossover(). Children of parents
// within the limits are within them.
[[nodiscard]] expected<crossover_t::result_t, crossover_t::error_t> fitting_crossover(
    const operator_table& table, random_t& random, const crossover_t::config_t& config, const tree_t& p1,
    const tree_t& p2, std::size_t max_size, std::size_t max_depth);

// fitting_crossover_t: the crossover strategy of fitting_crossover() with the
// program's size and depth limits (prog_config_t::max_tree_size and
// max_tree_depth), so that the driver need not make children again.
class fitting_crossover_t : public crossover_t {
 public:
  constexpr fitting_crossover_t() = default;
  constexpr explicit fitting_crossover_t(const config_t& config) : crossover_t(config) {}

  // fitting_crossover() with the program's table, engine and limits. Safe to
  // call concurrently for different individuals.
  [[nodiscard]] expected<result_t, error_t> apply(gp_program& program, const tree_t& p1,
                                                  const tree_t& p2) const override;
};

// The shares with which mixed_mutation_t makes each kind of mutant; they need
// not add up to 1.
struct mutation_shares {
  // subtree_mutation() with the configured generator and depths.
  double subtree = 1;
  double point = 0;
  double insertion = 0;
  double hoist = 0;
  double literals = 0;
  // perturb_literals()' scale.
  float literal_scale = 0.1f;
};

// mixed_mutation_t: a mutation strategy that makes each mutant by one of the
// edits above or subtree mutation, drawn by `shares`.
class mixed_mutation_t : public mutation_t {
 public:
  // Throws config_error for a negative or non-finite share, shares that are
  // all 0, or a literal scale that is negative or not finite.
  mixed_mutation_t(const config_t& config, const mutation_shares& shares);

  // The mutant of `p` (not empty), the kind and every point drawn from the
  // program's get_random(); when one kind alone has a share, no draw picks
  // it, so that subtree mutation alone makes the mutants mutation_t makes.
  // Safe to call concurrently for different individuals.
  [[nodiscard]] tree_t apply(gp_program& program, const tree_t& p) const override;

  [[nodiscard]] const mutation_shares& shares() const noexcept { return mix; }

 private:
  mutation_shares mix;
};

}  // namespace mox::gp

#endif
