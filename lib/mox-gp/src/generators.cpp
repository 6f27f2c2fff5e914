/*
 * Generates random trees and the populations made of them. grow_tree() and full_tree() hand
 * create_tree() a callback that picks the operator for a child of a given type and depth and
 * pushes it on the work stack; at max_depth both leave the choice to push_closing(). The
 * population functions repeat these two, with a coin between them for the mixed kinds. The draws
 * come from the caller's random_t, so a change to their number or order changes the trees that a
 * seed yields.
 */
#include <mox/gp/generators.h>

#include <mox/std/assert.h>
#include <mox/std/logging.h>

namespace mox::gp {
namespace {

// A child at or past max_depth: a terminal, or for a type without terminals
// a non-terminal that closes the tree as soon as possible.
void push_closing(const operator_table& table, random_t& random, std::vector<stack>& work, type_id type,
                  std::size_t depth) {
  // A type without terminals lets a tree grow past max_depth, as its child still needs children of
  // its own.
  if (table.terminals(type).empty())
    work.push_back({table.select_non_terminal_too_deep(type, random), depth});
  else
    work.push_back({table.select_terminal(type, random), depth});
}

// One tree from full or grow, chosen by a coin.
void append_half_half(population_t& population, const operator_table& table, random_t& random,
                      const tree_shape& shape) {
  if (random.choice())
    population.get_individuals().emplace_back(full_tree(table, random, shape));
  else
    population.get_individuals().emplace_back(grow_tree(table, random, shape));
}

template <typename Make>
population_t population_of(std::size_t size, Make&& make) {
  population_t population;
  for (std::size_t i = 0; i < size; ++i) population.get_individuals().emplace_back(make());
  return population;
}

}  // namespace

// Constant-initialised, as the strategies that refer to it are.
constinit grow_generator_t grow_generator;

// Usable only during a generation: detail::generating is null otherwise.
random_t& generation_random() {
  MOX_ASSERT(detail::generating != nullptr && "generation_random() is called while no tree is generated!");
  return *detail::generating;
}

// Depth counts from 1 at the root. No depth limit is consulted here, so the root is a
// non-terminal.
std::vector<stack> get_initial_stack(const operator_table& table, random_t& random, type_id root_type) {
  return {{table.select_non_terminal(root_type, random), 1}};
}

// With min_depth 3 and max_depth 5, a child at depth 2 is a non-terminal whatever the coin says,
// at 3 and 4 the coin decides, and at 5 push_closing() takes over.
tree_t grow_tree(const operator_table& table, random_t& random, const tree_shape& shape) {
  return create_tree(table, random, shape.root_type, [&](std::vector<stack>& work, type_id type, std::size_t depth) {
    if (depth >= shape.max_depth) return push_closing(table, random, work, type, depth);
    // The coin is drawn for every child below max_depth, also where
    // min_depth alone decides.
    const bool grow_further = random.choice();
    if (grow_further || depth < shape.min_depth)
      work.push_back({table.select_non_terminal(type, random), depth});
    else
      work.push_back({table.select_terminal(type, random), depth});
  });
}

// Non-terminals at every depth below max_depth; min_depth plays no part.
tree_t full_tree(const operator_table& table, random_t& random, const tree_shape& shape) {
  return create_tree(table, random, shape.root_type, [&](std::vector<stack>& work, type_id type, std::size_t depth) {
    if (depth >= shape.max_depth) return push_closing(table, random, work, type, depth);
    work.push_back({table.select_non_terminal(type, random), depth});
  });
}

population_t grow_population(const operator_table& table, random_t& random, const tree_shape& shape, std::size_t size) {
  return population_of(size, [&] { return grow_tree(table, random, shape); });
}

population_t full_population(const operator_table& table, random_t& random, const tree_shape& shape, std::size_t size) {
  return population_of(size, [&] { return full_tree(table, random, shape); });
}

// The coin is tossed per tree, so the two kinds come out near half each, not exactly.
population_t half_half_population(const operator_table& table, random_t& random, const tree_shape& shape,
                                  std::size_t size) {
  population_t population;
  for (std::size_t i = 0; i < size; ++i) append_half_half(population, table, random, shape);
  return population;
}

// Spreads the trees evenly over the depth limits from min_depth up to, but not including,
// max_depth, and gives the remainder to max_depth. With depths 2 to 6 and size 50 there are 4
// steps of 12 trees, at 2, 3, 4 and 5, and the 2 left over are made at 6.
population_t ramped_half_population(const operator_table& table, random_t& random, const tree_shape& shape,
                                    std::size_t size) {
  std::size_t max_depth = shape.max_depth;
  if (max_depth < shape.min_depth) {
    MOX_WARN("Ramped initializer: max_depth %zu is below min_depth %zu; using %zu for both", max_depth, shape.min_depth,
             shape.min_depth);
    // Without this the unsigned subtraction for steps would wrap around.
    max_depth = shape.min_depth;
  }
  // Equal depths are one step at that depth.
  const std::size_t last_step = max_depth == shape.min_depth ? max_depth + 1 : max_depth;
  // At least 1 in both cases, so the divisions below are defined.
  const std::size_t steps = last_step - shape.min_depth;
  const std::size_t per_step = size / steps;
  const std::size_t remainder = size % steps;

  population_t population;
  const auto generate_one = [&](std::size_t depth) {
    append_half_half(population, table, random, {shape.root_type, shape.min_depth, depth});
  };
  for (std::size_t depth = shape.min_depth; depth < last_step; ++depth)
    for (std::size_t i = 0; i < per_step; ++i) generate_one(depth);
  // When size is smaller than steps, per_step is 0 and all trees are made here.
  for (std::size_t i = 0; i < remainder; ++i) generate_one(max_depth);

  if (population.get_individuals().size() != size)
    b_assert_failed("pop.get_individuals().size() == args.size", nullptr, __FILE__, __LINE__);
  return population;
}

}  // namespace mox::gp
