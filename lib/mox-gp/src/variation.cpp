/*
 * Makes new trees from existing ones: mutants of one parent, and a crossover of two that holds
 * both children to limits on size and depth. The structural mutations here share one path:
 * argument_view lists the parent as nodes that name their arguments by index, nodes are edited or
 * appended, and tree_from_arguments builds the child from a root index. mixed_mutation_t checks
 * its shares when constructed, then picks one kind per call. A mutation that finds nothing to
 * change returns the parent, whereas a crossover without a fitting pair of points returns an
 * error.
 */
#include <mox/gp/variation.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <mox/gp/config.h>
#include <mox/gp/generators.h>
#include <mox/gp/literals.h>
#include <mox/gp/program.h>
#include <mox/gp/stack.h>
#include <mox/gp/tree_io.h>

namespace mox::gp {
namespace {

// The bytes of a new value of literal operator `id`, drawn as tree
// generation draws it, zero-padded to whole stack slots.
std::vector<std::byte> new_literal(const operator_table& table, random_t& random, operator_id id) {
  const detail::generation_scope scope(random);
  stack_allocator values;
  table.info(id).function(nullptr, values, values);
  const std::size_t size = table.value_type(table.info(id).return_type).size();
  const std::byte* slot = values.pop_slot(size);
  // The vector starts zeroed and the copy fills only `size` bytes, so the padding up to the slot
  // boundary is zero rather than leftover stack contents.
  std::vector<std::byte> bytes(stack_allocator::aligned_size(size));
  std::memcpy(bytes.data(), slot, size);
  return bytes;
}

// Appends the nodes of `view` (argument_view's form) to `nodes`: the index of
// its root there.
std::size_t append_view(std::vector<argument_node>& nodes, std::vector<argument_node> view) {
  // Taken before anything is appended, because the view counts its indices from its own 0: with 7
  // nodes already present, its argument 2 becomes 9. The result is the root's index only because a
  // view has its root first.
  const std::size_t offset = nodes.size();
  for (auto& node : view) {
    for (auto& argument : node.arguments) argument += offset;
    nodes.push_back(std::move(node));
  }
  return offset;
}

// Appends a new terminal of type `t` to `nodes` (for a type without
// terminals, the smallest subtree that closes it): the index of its root.
std::size_t add_terminal(const operator_table& table, random_t& random, type_id t, std::vector<argument_node>& nodes) {
  const operator_id id = table.select_terminal(t, random);
  // For a type without terminals the drawn operator takes arguments. Its id is then dropped and a
  // whole subtree is grown, so one call may append several nodes.
  if (!table.info(id).argc.is_terminal())
    return append_view(nodes, argument_view(table, grow_tree(table, random, {t, 1, 1})));
  nodes.push_back({id, {}, table.is_static(id) ? new_literal(table, random, id) : std::vector<std::byte>{}});
  return nodes.size() - 1;
}

// The tree of `nodes` (rooted at node 0) with node `replacement` put in
// place of node `at`: as the argument of `at`'s parent, or as the root. The
// replacement may itself take `at` as an argument.
tree_t with_replacement(const operator_table& table, std::vector<argument_node>& nodes, std::size_t at,
                        std::size_t replacement) {
  // The root has no parent to redirect, so the tree is read from the replacement instead. In
  // either case the replaced node stays in `nodes`, where indices must not shift.
  if (at == 0) return tree_from_arguments(table, nodes, replacement);
  // The replacement is skipped because it may hold `at` as its own argument, as an inserted
  // operator does; redirecting that too would make it its own argument, a cycle.
  for (std::size_t n = 0; n < nodes.size(); ++n)
    if (n != replacement)
      for (auto& argument : nodes[n].arguments)
        if (argument == at) argument = replacement;
  return tree_from_arguments(table, nodes, 0);
}

// One of `candidates` drawn uniformly; it must not be empty.
template <typename T>
T draw_from(random_t& random, const std::vector<T>& candidates) {
  return candidates[random.get_index(candidates.size())];
}

// The size, depth (the root at 1) and height (a terminal's is 1) of the
// subtree at each operation of a tree.
struct point_shape {
  std::size_t size = 1;
  std::size_t depth = 1;
  std::size_t height = 1;
};

std::vector<point_shape> shapes_of(const operator_table& table, const std::vector<op_container_t>& operations) {
  std::vector<point_shape> shapes(operations.size());
  // Operations stand in prefix order, each parent before its arguments. For +(x, *(y, z)) the
  // depths come out as 1, 2, 2, 3, 3. Siblings share a depth, so the order in which they are
  // pushed does not matter.
  std::vector<std::size_t> pending{1};
  for (std::size_t i = 0; i < operations.size(); ++i) {
    shapes[i].depth = pending.back();
    pending.pop_back();
    for (std::uint32_t a = 0; a < table.info(operations[i].id).argc.argc; ++a) pending.push_back(shapes[i].depth + 1);
  }
  // Backwards, a node's children are on top of `done`, its first child last
  // pushed.
  std::vector<std::size_t> done;
  // Going backwards, the children's shapes are final before their parent adds them up. In +(x,
  // *(y, z)), * gets size 3 and height 2 from y and z, then + gets size 5 and height 3.
  for (std::size_t i = operations.size(); i-- > 0;) {
    for (std::uint32_t a = 0; a < table.info(operations[i].id).argc.argc; ++a) {
      const std::size_t child = done.back();
      done.pop_back();
      shapes[i].size += shapes[child].size;
      shapes[i].height = std::max(shapes[i].height, shapes[child].height + 1);
    }
    done.push_back(i);
  }
  return shapes;
}

void check_share(double share, const char* name) {
  // Written as a negated comparison so that NaN, for which every ordering is false, is refused as
  // well; infinity passes it and is caught by isfinite.
  if (!(share >= 0) || !std::isfinite(share))
    throw config_error(std::string("Invalid mutation shares: ") + name + " is " + std::to_string(share) +
                       "; a share must be a finite number of at least 0");
}

}  // namespace

// Redraws a single node, the root included. A terminal is replaced by a newly drawn one of its
// type, which may turn out the same; any other operator changes its id alone, so the arguments
// below it stay.
tree_t point_mutation(const operator_table& table, random_t& random, const tree_t& p) {
  std::vector<argument_node> nodes = argument_view(table, p);
  const std::size_t at = random.get_index(nodes.size());
  const operator_info& info = table.info(nodes[at].id);
  if (info.argc.is_terminal())
    return with_replacement(table, nodes, at, add_terminal(table, random, info.return_type, nodes));
  std::vector<operator_id> same;
  // The argument types must match exactly, in number and order, since the node keeps its argument
  // indices under the new operator.
  for (const operator_id other : table.non_terminals(info.return_type))
    if (other != nodes[at].id && table.info(other).argument_types == info.argument_types) same.push_back(other);
  if (same.empty()) return p;
  nodes[at].id = draw_from(random, same);
  return tree_from_arguments(table, nodes, 0);
}

// Puts a new operator between a drawn node and its parent: the operator returns the node's type
// and takes the node as one argument. Drawing x in x * y with + may give (x + c) * y.
tree_t insertion_mutation(const operator_table& table, random_t& random, const tree_t& p) {
  std::vector<argument_node> nodes = argument_view(table, p);
  const std::size_t at = random.get_index(nodes.size());
  const type_id type = table.info(nodes[at].id).return_type;
  std::vector<operator_id> taking;
  for (const operator_id id : table.non_terminals(type)) {
    const auto& arguments = table.info(id).argument_types;
    if (std::find(arguments.begin(), arguments.end(), type) != arguments.end()) taking.push_back(id);
  }
  if (taking.empty()) return p;
  const operator_id id = draw_from(random, taking);
  const auto& arguments = table.info(id).argument_types;
  std::vector<std::size_t> slots;
  for (std::size_t a = 0; a < arguments.size(); ++a)
    if (arguments[a] == type) slots.push_back(a);
  // An operator may take the type in several places, and the place matters where order does: with
  // -, x may become x - c or c - x.
  const std::size_t kept = draw_from(random, slots);
  // Kept outside `nodes` until its arguments are there, because add_terminal appends to that
  // vector and may move its elements. Pushed last, its index is simply the final one.
  argument_node inserted{id, {}, {}};
  for (std::size_t a = 0; a < arguments.size(); ++a)
    inserted.arguments.push_back(a == kept ? at : add_terminal(table, random, arguments[a], nodes));
  nodes.push_back(std::move(inserted));
  return with_replacement(table, nodes, at, nodes.size() - 1);
}

// Replaces a node by one of its own descendants of the same type, so the child has fewer nodes
// than the parent whenever a candidate exists.
tree_t hoist_mutation(const operator_table& table, random_t& random, const tree_t& p) {
  const auto& operations = p.get_operations();
  // For each node, the descendants of its own return type.
  std::vector<std::pair<std::size_t, std::vector<std::size_t>>> candidates;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const type_id type = table.info(operations[i].id).return_type;
    std::vector<std::size_t> below;
    const std::size_t end = find_subtree_end(table, operations, i);
    // In prefix order the descendants of `i` are the operations after it up to the subtree's end.
    // In +(x, *(y, z)) with one type throughout, node 0 has 1 to 4, node 2 has 3 and 4, and the
    // terminals have none.
    for (std::size_t j = i + 1; j < end; ++j)
      if (table.info(operations[j].id).return_type == type) below.push_back(j);
    if (!below.empty()) candidates.emplace_back(i, std::move(below));
  }
  if (candidates.empty()) return p;
  const auto& [at, below] = candidates[random.get_index(candidates.size())];
  // `at` and `below` index the operations but are used on these nodes, so this relies on
  // argument_view keeping the operations' order.
  std::vector<argument_node> nodes = argument_view(table, p);
  return with_replacement(table, nodes, at, draw_from(random, below));
}

tree_t perturb_literals(random_t& random, const tree_t& p, float scale) {
  const std::size_t count = float_literal_count(p);
  if (count == 0) return p;
  std::vector<float> values(count);
  read_float_literals(p, values);
  // The step is relative to large literals and absolute for small ones: at scale 0.1, 20 moves by
  // at most 2 and 0.01 by at most 0.1. The floor of 1 lets a literal of 0 move too.
  for (float& v : values) v += scale * std::max(std::abs(v), 1.0f) * random.get_float(-1, 1);
  tree_t child = p;
  write_float_literals(child, values);
  return child;
}

expected<crossover_t::result_t, crossover_t::error_t> fitting_crossover(const operator_table& table, random_t& random,
                                                                        const crossover_t::config_t& config,
                                                                        const tree_t& p1, const tree_t& p2,
                                                                        std::size_t max_size, std::size_t max_depth) {
  using error_t = crossover_t::error_t;
  const auto& ops1 = p1.get_operations();
  const auto& ops2 = p2.get_operations();
  if (ops1.size() < 5 || ops2.size() < 5) return unexpected(error_t::TREE_TOO_SMALL);
  const auto terminal = [&](const op_container_t& op) { return table.info(op.id).argc.is_terminal(); };
  const auto avoided = [&](const op_container_t& op) { return config.avoid_terminals && terminal(op); };
  // Roots are never crossover points, hence the start at 1. This check must come before the loops
  // below: if every point of the first parent were avoided, redrawing `first` would never end.
  if (std::all_of(ops1.begin() + 1, ops1.end(), avoided) || std::all_of(ops2.begin() + 1, ops2.end(), avoided))
    return unexpected(error_t::NO_VALID_TYPE);
  const std::vector<point_shape> shapes1 = shapes_of(table, ops1);
  const std::vector<point_shape> shapes2 = shapes_of(table, ops2);
  // Both children must fit. With 20 and 30 nodes, swapping 5 for 12 gives 27 and 23. Subtracting
  // first keeps the unsigned sizes from wrapping. For depth, a point at depth 4 that receives a
  // height of 3 reaches 3 + 3 = 6; the rest of each parent keeps its depth, so only the swapped
  // part is measured. A limit of 0 is no limit.
  const auto fits = [&](std::size_t i, std::size_t j) {
    const point_shape& a = shapes1[i];
    const point_shape& b = shapes2[j];
    if (max_size != 0 && (ops1.size() - a.size + b.size > max_size || ops2.size() - b.size + a.size > max_size))
      return false;
    return max_depth == 0 || (a.depth - 1 + b.height <= max_depth && b.depth - 1 + a.height <= max_depth);
  };
  std::vector<std::size_t> points;
  for (std::uint16_t tries = 0; tries < config.max_crossover_tries; ++tries) {
    std::size_t first = random.get_index(1, ops1.size());
    while (avoided(ops1[first])) first = random.get_index(1, ops1.size());
    const type_id type = table.info(ops1[first].id).return_type;
    points.clear();
    // Goes through all points of the second parent, so a try fails only when nothing there fits
    // `first`; the next try draws another `first`.
    for (std::size_t j = 1; j < ops2.size(); ++j)
      if (table.info(ops2[j].id).return_type == type && !avoided(ops2[j]) && fits(first, j)) points.push_back(j);
    if (!points.empty()) return swap_subtrees(table, p1, p2, first, draw_from(random, points));
  }
  return unexpected(error_t::NO_VALID_TYPE);
}

expected<crossover_t::result_t, crossover_t::error_t> fitting_crossover_t::apply(gp_program& program, const tree_t& p1,
                                                                                 const tree_t& p2) const {
  const prog_config_t& limits = program.get_config();
  return fitting_crossover(program.operators(), program.get_random(), config, p1, p2, limits.max_tree_size,
                           limits.max_tree_depth);
}

mixed_mutation_t::mixed_mutation_t(const config_t& config, const mutation_shares& shares)
    : mutation_t(config), mix(shares) {
  check_share(shares.subtree, "subtree");
  check_share(shares.point, "point");
  check_share(shares.insertion, "insertion");
  check_share(shares.hoist, "hoist");
  check_share(shares.literals, "literals");
  // The shares are known to be finite and not negative by now, so a sum of 0 means that each is 0.
  if (shares.subtree + shares.point + shares.insertion + shares.hoist + shares.literals <= 0)
    throw config_error("Invalid mutation shares: all are 0; at least one kind of mutant must have a share");
  if (!(shares.literal_scale >= 0) || !std::isfinite(shares.literal_scale))
    throw config_error("Invalid mutation shares: literal_scale is " + std::to_string(shares.literal_scale) +
                       "; it must be a finite number of at least 0");
}

tree_t mixed_mutation_t::apply(gp_program& program, const tree_t& p) const {
  const operator_table& table = program.operators();
  random_t& random = program.get_random();
  enum class kind { subtree, point, insertion, hoist, literals };
  const std::pair<double, kind> kinds[] = {{mix.subtree, kind::subtree},
                                           {mix.point, kind::point},
                                           {mix.insertion, kind::insertion},
                                           {mix.hoist, kind::hoist},
                                           {mix.literals, kind::literals}};
  double total = 0;
  std::size_t with_share = 0;
  for (const auto& [share, _] : kinds) {
    total += share;
    with_share += share > 0 ? 1 : 0;
  }
  // One kind alone takes no draw; a draw of exactly `total` falls to the
  // last kind with a share.
  const double u = with_share > 1 ? random.get_double() * total : 0;
  kind chosen = kind::subtree;
  double edge = 0;
  // Walks the running sum of the shares. With subtree 2, point 1 and hoist 1, a `u` of 2.5 passes
  // subtree's edge at 2 and stops at point's edge of 3. Kinds without a share are skipped before
  // `chosen` is set, so not even the fallback can pick one.
  for (const auto& [share, k] : kinds) {
    if (share <= 0) continue;
    chosen = k;
    edge += share;
    if (u < edge) break;
  }
  switch (chosen) {
    case kind::point:
      return point_mutation(table, random, p);
    case kind::insertion:
      return insertion_mutation(table, random, p);
    case kind::hoist:
      return hoist_mutation(table, random, p);
    case kind::literals:
      return perturb_literals(random, p, mix.literal_scale);
    case kind::subtree:
      break;
  }
  return mutation_t::apply(program, p);
}

}  // namespace mox::gp
