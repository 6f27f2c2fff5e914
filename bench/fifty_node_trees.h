#ifndef MOX_BENCH_FIFTY_NODE_TREES_H
#define MOX_BENCH_FIFTY_NODE_TREES_H

// Populations of trees of about 50 nodes over the example's operators, for
// the benchmarks that move whole individuals (checkpoints, migration).

#include <cstddef>
#include <vector>

#include <mox/gp/generators.h>
#include <mox/gp/program.h>

#include "symreg.h"

namespace mox::gp::bench {

// Grown trees of 45 to 55 nodes, drawn until one fits.
class fifty_node_initializer : public population_initializer_t {
 public:
  population_t generate(const initializer_arguments& args) override {
    population_t population;
    while (population.get_individuals().size() < args.size) {
      tree_t tree = grow.generate({args.program, args.root_type, 4, 9});
      if (const std::size_t nodes = tree.get_operations().size(); nodes >= 45 && nodes <= 55)
        population.get_individuals().emplace_back(std::move(tree));
    }
    return population;
  }

 private:
  grow_generator_t grow;
};

// The error of the example's target at a few points: the records hold
// distinct values, as a real run's would.
struct quick_fitness {
  std::vector<symreg::context> cases{{-1, 0}, {0.5f, 0.9375f}, {2, 30}};
  void operator()(tree_t& tree, fitness_t& fitness, std::size_t) { symreg::score(cases, tree, fitness); }
};

// The mean nodes per tree of `program`'s current population.
inline double nodes_per_tree(gp_program& program) {
  std::size_t nodes = 0;
  for (const auto& ind : program.get_current_pop()) nodes += ind.tree.get_operations().size();
  return static_cast<double>(nodes) / static_cast<double>(program.get_current_pop().get_individuals().size());
}

}  // namespace mox::gp::bench

#endif
