#include <mox/gp/generators.h>

#include <mox/std/assert.h>
#include <mox/std/logging.h>

namespace mox::gp {
namespace {

// A child at or past max_depth: a terminal, or for a type without terminals
// a non-terminal that closes the tree as soon as possible.
void push_closing(gp_program& program, std::vector<stack>& work, type_id type, std::size_t depth) {
  if (program.get_type_terminals(type).empty())
    work.push_back({program.select_non_terminal_too_deep(type), depth});
  else
    work.push_back({program.select_terminal(type), depth});
}

// One tree from full or grow, chosen by a coin.
void append_half_half(population_t& population, full_generator_t& full, grow_generator_t& grow,
                      const generator_arguments& args) {
  if (args.program.get_random().choice())
    population.get_individuals().emplace_back(full.generate(args));
  else
    population.get_individuals().emplace_back(grow.generate(args));
}

template <typename Generator>
void append_trees(population_t& population, Generator& generator, const generator_arguments& args, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) population.get_individuals().emplace_back(generator.generate(args));
}

}  // namespace

std::vector<stack> get_initial_stack(gp_program& program, type_id root_type) {
  return {{program.select_non_terminal(root_type), 1}};
}

tree_t grow_generator_t::generate(const generator_arguments& args) {
  return create_tree(
      [&args](gp_program& program, std::vector<stack>& work, type_id type, std::size_t depth) {
        if (depth >= args.max_depth) return push_closing(program, work, type, depth);
        // The coin is drawn for every child below max_depth, also where
        // min_depth alone decides.
        const bool grow_further = program.get_random().choice();
        if (grow_further || depth < args.min_depth)
          work.push_back({program.select_non_terminal(type), depth});
        else
          work.push_back({program.select_terminal(type), depth});
      },
      args);
}

tree_t full_generator_t::generate(const generator_arguments& args) {
  return create_tree(
      [&args](gp_program& program, std::vector<stack>& work, type_id type, std::size_t depth) {
        if (depth >= args.max_depth) return push_closing(program, work, type, depth);
        work.push_back({program.select_non_terminal(type), depth});
      },
      args);
}

population_t grow_initializer_t::generate(const initializer_arguments& args) {
  population_t population;
  append_trees(population, grow, args.to_gen_args(), args.size);
  return population;
}

population_t full_initializer_t::generate(const initializer_arguments& args) {
  population_t population;
  append_trees(population, full, args.to_gen_args(), args.size);
  return population;
}

population_t half_half_initializer_t::generate(const initializer_arguments& args) {
  population_t population;
  for (std::size_t i = 0; i < args.size; ++i) append_half_half(population, full, grow, args.to_gen_args());
  return population;
}

population_t ramped_half_initializer_t::generate(const initializer_arguments& args) {
  std::size_t max_depth = args.max_depth;
  if (max_depth < args.min_depth) {
    MOX_WARN("Ramped initializer: max_depth %zu is below min_depth %zu; using %zu for both", max_depth, args.min_depth,
             args.min_depth);
    max_depth = args.min_depth;
  }
  // Equal depths are one step at that depth.
  const std::size_t last_step = max_depth == args.min_depth ? max_depth + 1 : max_depth;
  const std::size_t steps = last_step - args.min_depth;
  const std::size_t per_step = args.size / steps;
  const std::size_t remainder = args.size % steps;

  population_t population;
  const auto generate_one = [&](std::size_t depth) {
    append_half_half(population, full, grow, {args.program, args.root_type, args.min_depth, depth});
  };
  for (std::size_t depth = args.min_depth; depth < last_step; ++depth)
    for (std::size_t i = 0; i < per_step; ++i) generate_one(depth);
  for (std::size_t i = 0; i < remainder; ++i) generate_one(max_depth);

  if (population.get_individuals().size() != args.size)
    b_assert_failed("pop.get_individuals().size() == args.size", nullptr, __FILE__, __LINE__);
  return population;
}

}  // namespace mox::gp
