#ifndef MOX_GP_SIMPLIFY_H
#define MOX_GP_SIMPLIFY_H

// simplify(): rewrites a float tree into one of at most its size that
// computes the same bits for every context, so that the formulas a user reads
// and the sizes they are ranked by carry no dead weight. float_arithmetic
// names the operators whose algebra the rewrites use.

#include <optional>
#include <vector>

#include <mox/gp/fwdecl.h>
#include <mox/gp/operator_table.h>
#include <mox/gp/tree.h>
#include <mox/gp/typesystem.h>

namespace mox::gp {

// The operators of a table that compute IEEE single-precision arithmetic
// on their arguments, as add(a, b) = a + b, sub(a, b) = a - b,
// mul(a, b) = a * b and neg(a) = -a; any may be absent, and the rewrites that
// need it are then left out. `never_negative_zero` lists operators whose
// result is never -0 (as |a|, e^a, a²), which lets an addition of +0 go.
struct float_arithmetic {
  std::optional<operator_id> add;
  std::optional<operator_id> sub;
  std::optional<operator_id> mul;
  std::optional<operator_id> neg;
  std::vector<operator_id> never_negative_zero;
};

// simplify()
//
// `tree` with these rewrites, bottom up until none applies:
//  - a subtree of pure operators over literals alone (no context, no impure
//    operator) whose float value is finite becomes one literal of the first
//    static operator of float, with the bits that evaluating it gives;
//  - a + 0 and 0 + a become a (for +0 only where a cannot be -0, as
//    -0 + +0 is +0), a - 0 becomes a, a * 1 and 1 * a become a;
//  - neg(neg(a)) becomes a;
//  - a + neg(b), neg(b) + a and a + (-c) become a - b and a - c, and a - neg(b)
//    and a - (-c) become a + b and a + c, for literals c > 0.
// Each keeps the value bit for bit for every input (a NaN may change its
// sign), so the tree keeps its fitness. Trees of other root types and nodes
// of other types are left alone. A malformed tree fails an assertion, as in
// argument_view().
[[nodiscard]] tree_t simplify(const operator_table& table, const tree_t& tree, const float_arithmetic& ops);
// simplify() with the program's operator table.
[[nodiscard]] tree_t simplify(gp_program& program, const tree_t& tree, const float_arithmetic& ops);

// is_simplified()
//
// Whether no rewrite of simplify() applies to any node of `tree`, so that
// simplify() gives it back as it is; false when one may (a fold whose value
// might not be finite, an addition of 0 that might stay). Allocates nothing
// after the first few calls on a thread, unlike simplify().
[[nodiscard]] bool is_simplified(const operator_table& table, const tree_t& tree, const float_arithmetic& ops);

}  // namespace mox::gp

#endif
