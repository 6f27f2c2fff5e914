/*
 * Simplifies float expression trees: constant subtrees fold into literals, neutral operands such
 * as a factor of 1 drop out, and negations merge into additions and subtractions. simplify() first
 * asks is_simplified(), which scans the flat node list from its end. Only when that finds a
 * candidate is the tree unpacked into argument nodes, rewritten from the leaves up and packed
 * again. may_rewrite() and simplifier::step() hold the same conditions twice, so a new rewrite
 * must go into both, or simplify() can return before reaching it.
 */
#include <mox/gp/simplify.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include <mox/std/assert.h>

#include <mox/gp/tree_io.h>

namespace mox::gp {
namespace {

// The float type of a table, if it has one.
std::optional<type_id> float_type_of(const operator_table& table) {
  if (const type* t = table.find_type<float>()) return t->id();
  return std::nullopt;
}

// The first static float terminal: the operator folded literals are made of.
std::optional<operator_id> literal_op_of(const operator_table& table, const std::optional<type_id>& float_type) {
  if (float_type)
    for (const operator_id id : table.terminals(*float_type))
      if (table.is_static(id)) return id;
  return std::nullopt;
}

// What the conditions of simplifier::step() read of an argument.
struct argument_facts {
  bool literal = false;
  // A float literal's value.
  std::optional<float> value;
  bool neg = false;
};

// Whether simplifier::step() may rewrite a node of operator `id` with these
// arguments: its conditions, loosened where that is cheaper (a fold that
// may not be finite, a 0 that may not be removable).
bool may_rewrite(const operator_table& table, const float_arithmetic& ops, bool can_fold, operator_id id,
                 std::span<const argument_facts> args) {
  const auto& info = table.info(id);
  // all_of() holds for an empty list, so without the test for arguments a pure terminal would
  // count as a fold.
  if (can_fold && !args.empty() && info.function.batch.pure && info.argc.argc_context == info.argc.argc &&
      std::all_of(args.begin(), args.end(), [](const argument_facts& a) { return a.literal; }))
    return true;
  const auto non_positive = [](const argument_facts& a) {
    return a.value && (*a.value <= 0 || std::signbit(*a.value));
  };
  const auto one = [](const argument_facts& a) { return a.value && *a.value == 1.0f; };
  if (ops.add && id == *ops.add)
    return std::any_of(args.begin(), args.end(), [&](const argument_facts& a) { return non_positive(a) || a.neg; });
  // Only the second argument matters: x - 0 is x, but 0 - x is not.
  if (ops.sub && id == *ops.sub) return non_positive(args[1]) || args[1].neg;
  if (ops.mul && id == *ops.mul) return one(args[0]) || one(args[1]);
  if (ops.neg && id == *ops.neg) return args[0].neg;
  return false;
}

class simplifier {
 public:
  simplifier(const operator_table& table, const float_arithmetic& ops, std::vector<argument_node> nodes)
      : table(table),
        ops(ops),
        nodes(std::move(nodes)),
        float_type(float_type_of(table)),
        literal_op(literal_op_of(table, float_type)) {}

  [[nodiscard]] bool applies(std::size_t root) const {
    return float_type && table.info(nodes[root].id).return_type == *float_type;
  }

  // The node that `index` becomes once its arguments and itself are
  // simplified: an index into `nodes`, which only grows.
  std::size_t rewrite(std::size_t index) {
    // nodes[index] is looked up again after the call, since rewrite() can grow the vector and move
    // its elements.
    for (std::size_t a = 0; a < nodes[index].arguments.size(); ++a) {
      const std::size_t argument = rewrite(nodes[index].arguments[a]);
      nodes[index].arguments[a] = argument;
    }
    // One rewrite can open another: x - -0 becomes x + 0, and that becomes x if x is never -0.
    for (;;) {
      const std::optional<std::size_t> next = step(index);
      if (!next) return index;
      index = *next;
    }
  }

  [[nodiscard]] const std::vector<argument_node>& result() const noexcept { return nodes; }

 private:
  [[nodiscard]] bool is(std::size_t index, const std::optional<operator_id>& op) const {
    return op && nodes[index].id == *op && nodes[index].literal.empty();
  }

  [[nodiscard]] bool is_float(std::size_t index) const {
    return table.info(nodes[index].id).return_type == *float_type;
  }

  // The value of a float literal node.
  [[nodiscard]] std::optional<float> literal(std::size_t index) const {
    const argument_node& node = nodes[index];
    if (node.literal.empty() || !is_float(index)) return std::nullopt;
    float value;
    std::memcpy(&value, node.literal.data(), sizeof(float));
    return value;
  }

  [[nodiscard]] bool is_literal(std::size_t index, float value) const {
    const auto v = literal(index);
    // Compared by bytes, since == takes 0 and -0 for equal and step() treats them differently.
    return v && std::memcmp(&*v, &value, sizeof(float)) == 0;
  }

  // A literal whose value is negative (not -0), whose negation is exact.
  [[nodiscard]] bool negative_literal(std::size_t index) const {
    const auto v = literal(index);
    return v && *v < 0;
  }

  // Whether the node's value is never -0, for every input: x + y is -0 only
  // when both are, x - y only when x is -0.
  [[nodiscard]] bool never_negative_zero(std::size_t index) const {
    if (const auto v = literal(index)) return !(*v == 0 && std::signbit(*v));
    const argument_node& node = nodes[index];
    if (is(index, ops.add)) return never_negative_zero(node.arguments[0]) || never_negative_zero(node.arguments[1]);
    if (is(index, ops.sub)) return never_negative_zero(node.arguments[0]);
    // An operator that is not on the caller's list counts as possibly -0, which only holds a
    // rewrite back.
    return std::find(ops.never_negative_zero.begin(), ops.never_negative_zero.end(), node.id) !=
           ops.never_negative_zero.end();
  }

  std::size_t add_literal(float value) {
    // literal_op must be set here. The vector starts zeroed and spans a whole slot, so any padding
    // after the float is zero.
    argument_node node{*literal_op, {}, std::vector<std::byte>(stack_allocator::aligned_size(sizeof(float)))};
    std::memcpy(node.literal.data(), &value, sizeof(float));
    nodes.push_back(std::move(node));
    return nodes.size() - 1;
  }

  std::size_t add_node(operator_id id, std::vector<std::size_t> arguments) {
    nodes.push_back({id, std::move(arguments), {}});
    return nodes.size() - 1;
  }

  // The literal that a constant float subtree folds into, if it is one.
  std::optional<std::size_t> fold(std::size_t index) {
    const argument_node& node = nodes[index];
    if (!literal_op || node.arguments.empty() || !is_float(index)) return std::nullopt;
    const auto& info = table.info(node.id);
    if (!info.function.batch.pure || info.argc.argc_context != info.argc.argc) return std::nullopt;
    // Looking at the direct arguments is enough, because rewrite() has already handled them: in (2
    // * 3) + 4 the product is the literal 6 by now, and the sum folds to 10.
    for (const std::size_t argument : node.arguments)
      if (nodes[argument].literal.empty()) return std::nullopt;
    const float value = tree_from_arguments(table, nodes, index).get_evaluation_value<float>(nullptr);
    // A result that is infinite or NaN stays a subtree, as with 1e38 * 10, which overflows a
    // float.
    if (!std::isfinite(value)) return std::nullopt;
    return add_literal(value);
  }

  // One rewrite of the node, or none.
  std::optional<std::size_t> step(std::size_t index) {
    // Folding goes first, so that 3 + -2 becomes the literal 1 and not the subtraction 3 - 2.
    if (const auto folded = fold(index)) return folded;
    // A copy, because add_node() and add_literal() can reallocate nodes and leave a reference to
    // this list dangling.
    const std::vector<std::size_t> args = nodes[index].arguments;
    if (is(index, ops.add)) {
      // Both orders are tried, as addition commutes: x + -2 and -2 + x both become x - 2.
      for (const auto& [kept, other] : {std::pair{args[0], args[1]}, std::pair{args[1], args[0]}}) {
        // x + -0 is x for every x, but -0 + 0 is +0, so dropping a 0 needs a kept operand that is
        // never -0.
        if (is_literal(other, -0.0f) || (is_literal(other, 0.0f) && never_negative_zero(kept))) return kept;
        if (ops.sub && is(other, ops.neg)) return add_node(*ops.sub, {kept, nodes[other].arguments[0]});
        if (ops.sub && negative_literal(other)) return add_node(*ops.sub, {kept, add_literal(-*literal(other))});
      }
    }
    if (is(index, ops.sub)) {
      // This needs no condition on the kept operand: -0 - 0 is still -0.
      if (is_literal(args[1], 0.0f)) return args[0];
      if (ops.add && is(args[1], ops.neg)) return add_node(*ops.add, {args[0], nodes[args[1]].arguments[0]});
      if (ops.add && (negative_literal(args[1]) || is_literal(args[1], -0.0f)))
        return add_node(*ops.add, {args[0], add_literal(-*literal(args[1]))});
    }
    if (is(index, ops.mul)) {
      // A factor of 0 gets no such shortcut, since 0 * x is NaN for an infinite x and -0 for a
      // negative one.
      if (is_literal(args[1], 1.0f)) return args[0];
      if (is_literal(args[0], 1.0f)) return args[1];
    }
    if (is(index, ops.neg) && is(args[0], ops.neg)) return nodes[args[0]].arguments[0];
    return std::nullopt;
  }

  const operator_table& table;
  const float_arithmetic& ops;
  // Nodes are appended and never removed, so an index stays valid where a reference may not.
  // Replaced nodes stay behind.
  std::vector<argument_node> nodes;
  // Must stay declared before literal_op, whose initializer reads it: members are initialized in
  // the order of declaration.
  std::optional<type_id> float_type;
  std::optional<operator_id> literal_op;
};

}  // namespace

// False means only that a rewrite may apply, and a false alarm costs one needless pass. A tree
// whose root does not return float counts as simplified, whatever float subtrees lie below it.
bool is_simplified(const operator_table& table, const tree_t& tree, const float_arithmetic& ops) {
  const auto& operations = tree.get_operations();
  MOX_ASSERT(!operations.empty() && "An empty tree has no nodes!");
  const std::optional<type_id> float_type = float_type_of(table);
  if (!float_type || table.info(operations.front().id).return_type != *float_type) return true;
  const bool can_fold = literal_op_of(table, float_type).has_value();
  // The arguments after the current node, as argument_view() stacks them:
  // a node's last argument on top.
  thread_local std::vector<argument_facts> pending;
  // A return from the middle of an earlier scan leaves entries behind. Being thread_local, the
  // vector keeps its capacity between calls.
  pending.clear();
  stack_allocator::top_reader literals(tree.get_values());
  for (auto operation = operations.rbegin(); operation != operations.rend(); ++operation) {
    argument_facts facts;
    const bool is_float = table.info(operation->id).return_type == *float_type;
    if (operation->is_value) {
      // Taken for literals of every type, not only floats: skipping one would put the reader out
      // of step with the nodes.
      const std::byte* slot = literals.next(operation->type_size);
      facts.literal = true;
      if (is_float) {
        float value;
        std::memcpy(&value, slot, sizeof(float));
        facts.value = value;
      }
    } else {
      const std::size_t argc = table.info(operation->id).argc.argc;
      MOX_ASSERT(pending.size() >= argc && "The tree's list ends inside an operation!");
      // For a - b the list is the operator, b, a. Scanned backwards, a is pushed before b, so
      // args[0] is a and args[1] is b. The view must be used before pending is resized.
      const std::span<const argument_facts> args(pending.data() + pending.size() - argc, argc);
      if (is_float && may_rewrite(table, ops, can_fold, operation->id, args)) return false;
      pending.resize(pending.size() - argc);
      facts.neg = ops.neg && operation->id == *ops.neg;
    }
    pending.push_back(facts);
  }
  return true;
}

tree_t simplify(const operator_table& table, const tree_t& tree, const float_arithmetic& ops) {
  if (is_simplified(table, tree, ops)) return tree;
  simplifier rewriter(table, ops, argument_view(table, tree));
  if (!rewriter.applies(0)) return tree;
  // The root can end up at another index than 0, for example when the whole tree folds into one
  // new literal.
  const std::size_t root = rewriter.rewrite(0);
  return tree_from_arguments(table, rewriter.result(), root);
}

}  // namespace mox::gp
