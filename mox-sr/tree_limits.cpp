/*
 * Trees are held to the limits in two ways: a seed formula over them is refused with an error,
 * while a generated tree over them is replaced until it fits. Both decisions rest on admit().
 */
#include "tree_limits.h"

#include <algorithm>

#include "errors.h"

namespace mox::sr {

bool tree_limits::admit(gp::gp_program& program, const gp::tree_t& tree) const {
  return (max_size == 0 || tree.get_operations().size() <= max_size) &&
         (max_depth == 0 || tree.get_depth(program) <= max_depth);
}

void tree_limits::check_seed(gp::gp_program& program, const gp::tree_t& tree, const std::string& what) const {
  if (admit(program, tree)) return;
  throw input_error(what + ": " + std::to_string(tree.get_operations().size()) + " nodes in " +
                    std::to_string(tree.get_depth(program)) + " levels, over the limits of --max-size " +
                    std::to_string(max_size) + " and --max-depth " + std::to_string(max_depth) + " (0 is none)");
}

gp::population_t bounded_initializer::generate(const gp::initializer_arguments& args) {
  gp::initializer_arguments bounded = args;
  if (limits.max_depth != 0) {
    bounded.max_depth = std::min(bounded.max_depth, limits.max_depth);
    // The least depth must not exceed the lowered greatest one: depths 4 to 8 under a limit of 3
    // become 3 to 3.
    bounded.min_depth = std::min(bounded.min_depth, bounded.max_depth);
  }
  gp::population_t population = ramped.generate(bounded);
  // Every few tries a level less, down to the least depth.
  constexpr std::size_t TRIES_PER_DEPTH = 4;
  for (auto& ind : population) {
    std::size_t depth = bounded.max_depth;
    // There is no cap on tries; the loop ends only once a tree fits. From a greatest depth of 6,
    // the fourth try grows at 5 and the eighth at 4, since shallower trees tend to be smaller.
    for (std::size_t tries = 1; !limits.admit(args.program, ind.tree); ++tries) {
      if (tries % TRIES_PER_DEPTH == 0 && depth > bounded.min_depth) --depth;
      ind.tree = grow.generate({args.program, args.root_type, bounded.min_depth, depth});
    }
  }
  return population;
}

}  // namespace mox::sr
